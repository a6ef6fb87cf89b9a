// Zip and directory package writers for tests, fuzz seeds and benchmarks.
#include "support/PakWriter.h"
#include "support/TempDir.h"

#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace TestSupport {

namespace {
// Makes package fixtures, either as zip archives or as directory trees. ZipFile, ZipLink and
// ZipDir build entries, WriteZip sends them through minizip in the given order, and ZipBytes does
// the same through a temporary file and returns its content. PakChecksum works out the expected
// checksum from the same entries without opening an archive, so it has to treat damaged CRCs just
// as WriteZip does. Failures of the zip library surface as exceptions through Check.
void Check(int result, const std::string& what) {
    if (result != ZIP_OK) throw std::runtime_error("zip writer: " + what + " failed");
}

bool IsPathValidForChecksum(const std::string& name) {
    if (name.empty() || name.back() == '/') return false;
    // Starting as if after a slash makes a leading '/' or '.' fail the neighbour test below, which
    // also turns down "a..b", "a//b" and "a/.b".
    char previous = '/';
    for (char c : name) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '+' || c == '.' || c == '_' || c == '~' || c == '/';
        if (!allowed) return false;
        if ((c == '.' || c == '/') && (previous == '.' || previous == '/')) return false;
        previous = c;
    }
    return previous != '.';
}
} // namespace

ZipEntry ZipFile(std::string name, std::string content) {
    ZipEntry e;
    e.name = std::move(name);
    e.content = std::move(content);
    return e;
}

ZipEntry ZipLink(std::string name, std::string target) {
    ZipEntry e = ZipFile(std::move(name), std::move(target));
    e.kind = ZipEntry::Kind::SYMLINK;
    return e;
}

ZipEntry ZipDir(std::string name) {
    ZipEntry e = ZipFile(std::move(name), "");
    e.kind = ZipEntry::Kind::DIRECTORY;
    return e;
}

uint32_t Crc32(const std::string& data) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    MakeParents(path);
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf) throw std::runtime_error("zip writer: cannot create " + path);
    for (const ZipEntry& e : entries) {
        zip_fileinfo info = {};
        switch (e.kind) {
        // The upper 16 bits hold the Unix mode, file type included; for directories the low 0x10
        // is the DOS directory attribute.
        case ZipEntry::Kind::FILE: info.external_fa = 0100644u << 16; break;
        case ZipEntry::Kind::SYMLINK: info.external_fa = 0120777u << 16; break;
        case ZipEntry::Kind::DIRECTORY: info.external_fa = (040755u << 16) | 0x10; break;
        }
        // Minizip works out the CRC and size itself on a normal close. Raw mode lets the caller
        // supply them, and the bytes then go in as they are, hence method 0.
        bool raw = e.badCrc || e.declaredSize != 0;
        int method = (e.stored || raw) ? 0 : Z_DEFLATED;
        // The high byte 3 names Unix as the creating system, which tells readers to look for a
        // mode in the external attributes.
        const uLong unixMadeBy = (3u << 8) | 20;
        Check(zipOpenNewFileInZip4_64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                      Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                                      nullptr, 0, unixMadeBy, 0, 0),
              "open " + e.name);
        if (!e.content.empty()) {
            Check(zipWriteInFileInZip(zf, e.content.data(), static_cast<unsigned>(e.content.size())), "write " + e.name);
        }
        if (raw) {
            // Flipping a fixed, non-zero set of bits is certain to give a different CRC.
            uint32_t crc = Crc32(e.content) ^ (e.badCrc ? 0x5a5a5a5au : 0u);
            uint64_t size = e.declaredSize ? e.declaredSize : e.content.size();
            Check(zipCloseFileInZipRaw64(zf, size, crc), "close " + e.name);
        } else {
            Check(zipCloseFileInZip(zf), "close " + e.name);
        }
    }
    Check(zipClose(zf, nullptr), "close archive");
}

std::string ZipBytes(const std::vector<ZipEntry>& entries) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvane-zip-XXXXXX";
    // Creates the file and replaces the X's in the pattern, so the name is reserved before
    // WriteZip opens the same path again.
    int fd = mkstemp(&pattern[0]);
    if (fd == -1) throw std::runtime_error("mkstemp failed");
    close(fd);
    WriteZip(pattern, entries);
    std::ifstream in(pattern, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    unlink(pattern.c_str());
    return out.str();
}

void WriteDirPak(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files) {
    mkdir(path.c_str(), 0755);
    MakeParents(path + "/");
    for (const auto& f : files) {
        std::string full = path + "/" + f.first;
        MakeParents(full);
        std::ofstream out(full, std::ios::binary | std::ios::trunc);
        out.write(f.second.data(), static_cast<std::streamsize>(f.second.size()));
        // A stream that failed to open stays failed through the write, so this one test covers
        // both.
        if (!out) throw std::runtime_error("cannot write " + full);
    }
}

uint32_t PakChecksum(const std::vector<ZipEntry>& entries, const std::string& prefix) {
    uLong sum = crc32(0, nullptr, 0);
    for (const ZipEntry& e : entries) {
        // An empty prefix matches every name. "DEPS" counts whatever the prefix is.
        if (e.name != "DEPS" && e.name.compare(0, prefix.size(), prefix) != 0) continue;
        if (!IsPathValidForChecksum(e.name)) continue;
        uint32_t crc = Crc32(e.content) ^ (e.badCrc ? 0x5a5a5a5au : 0u);
        if (e.kind == ZipEntry::Kind::SYMLINK) crc ^= 0x80000000u;
        unsigned char bytes[4] = {static_cast<unsigned char>(crc), static_cast<unsigned char>(crc >> 8),
                                  static_cast<unsigned char>(crc >> 16), static_cast<unsigned char>(crc >> 24)};
        // The sum runs on from member to member, so the order of the entries changes the result.
        sum = crc32(sum, bytes, 4);
    }
    return static_cast<uint32_t>(sum);
}

} // namespace TestSupport
