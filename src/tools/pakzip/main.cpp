// Zips a directory package into the zip package a released game ships:
// every file below the directory (symbolic links followed), in name order,
// deflated, with one fixed time stamp, so that the same files always make
// the same bytes. The package is replaced only when its bytes change. Run at
// build time.
#include <dirent.h>
#include <sys/stat.h>

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Builds a zip beside its final place and moves it there only if it differs from the one already
// present. main has ListFiles gather relative paths, sorts them, passes them to WriteZip, then
// compares the closed result through SameBytes before renaming it. Errors travel as a thrown
// Failure carrying the message; main catches it, removes the temporary file and returns 1, leaving
// the old package as it was.
struct Failure {
    std::string what;
};

// The files below dir, relative to root, "/" separated. Names starting with
// "." and files being written ("*.tmp") are left out.
void ListFiles(const std::string& root, const std::string& dir, std::vector<std::string>& out, int depth = 0) {
    // stat follows links, so a link to a parent directory would recurse without end; the root is
    // depth 0 and depth 33 throws.
    if (depth > 32) throw Failure{"directories nested too deep (a loop of links?) at " + root + "/" + dir};
    std::string full = dir.empty() ? root : root + "/" + dir;
    DIR* d = opendir(full.c_str());
    if (!d) throw Failure{"cannot list " + full + ": " + std::strerror(errno)};
    // Names are collected first so that the directory is closed before recursing, which keeps one
    // handle open at a time.
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.') continue;
        names.push_back(name);
    }
    closedir(d);
    for (const std::string& name : names) {
        std::string rel = dir.empty() ? name : dir + "/" + name;
        struct stat st;
        if (stat((root + "/" + rel).c_str(), &st) != 0)
            throw Failure{"cannot read " + root + "/" + rel + ": " + std::strerror(errno)};
        // A directory named "*.tmp" is still entered, since the suffix is tested on regular files
        // alone. Sockets, pipes and devices are passed over silently.
        if (S_ISDIR(st.st_mode))
            ListFiles(root, rel, out, depth + 1);
        else if (S_ISREG(st.st_mode) && !(rel.size() > 4 && rel.compare(rel.size() - 4, 4, ".tmp") == 0))
            out.push_back(rel);
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure{"cannot read " + path};
    std::ostringstream bytes;
    // An empty file sets the fail bit on bytes, not on in, so it comes back as an empty string
    // without an error.
    bytes << in.rdbuf();
    if (in.bad()) throw Failure{"cannot read " + path};
    return bytes.str();
}

void Check(int result, const std::string& what) {
    if (result != ZIP_OK) throw Failure{what + " failed (zip error " + std::to_string(result) + ")"};
}

void WriteZip(const std::string& root, const std::vector<std::string>& files, const std::string& path) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf) throw Failure{"cannot create " + path + ": " + std::strerror(errno)};
    try {
        for (const std::string& name : files) {
            std::string content = ReadFile(root + "/" + name);
            // The month stays 0, which is January, so each entry is dated 1 January 1980,
            // midnight.
            zip_fileinfo info = {};
            info.tmz_date.tm_mday = 1;
            info.tmz_date.tm_year = 1980;
            // The upper 16 bits hold a Unix mode: a regular file, rw-r--r--. The file's real mode
            // is not used, so it cannot change the package's bytes.
            info.external_fa = 0100644u << 16;
            const uLong unixMadeBy = (3u << 8) | 20;
            // Sizes from 0xffffffff up do not fit the plain 32-bit fields, where that value marks
            // a zip64 entry.
            int zip64 = content.size() >= 0xffffffffu ? 1 : 0;
            Check(zipOpenNewFileInZip4_64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                          Z_BEST_COMPRESSION, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0,
                                          unixMadeBy, 0, zip64),
                  "adding " + name);
            // The length parameter is an unsigned, so content goes in blocks of at most 1 GiB: 2.5
            // GiB takes three. An empty file writes none.
            for (size_t at = 0; at < content.size();) {
                unsigned block = static_cast<unsigned>(std::min<size_t>(content.size() - at, 1u << 30));
                Check(zipWriteInFileInZip(zf, content.data() + at, block), "writing " + name);
                at += block;
            }
            Check(zipCloseFileInZip(zf), "finishing " + name);
        }
    } catch (...) {
        zipClose(zf, nullptr);
        throw;
    }
    // Kept outside the try so that a failing close is not followed by a second close of the same
    // handle.
    Check(zipClose(zf, nullptr), "closing " + path);
}

bool SameBytes(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    // With both ends given, files of different length compare unequal even when one begins with
    // the other.
    return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <package directory> <zip package>\n", argv[0]);
        return 2;
    }
    std::string root = argv[1], out = argv[2];
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::string temp = out + ".tmp";
    try {
        std::vector<std::string> files;
        ListFiles(root, "", files);
        // readdir gives no fixed order, so the sort is what makes the entry order repeatable. It
        // compares whole paths by byte: "a-b" comes before "a/b".
        std::sort(files.begin(), files.end());
        WriteZip(root, files, temp);
        if (SameBytes(temp, out)) {
            std::remove(temp.c_str());
            return 0;
        }
        if (std::rename(temp.c_str(), out.c_str()) != 0)
            throw Failure{"cannot replace " + out + ": " + std::strerror(errno)};
    } catch (const Failure& f) {
        std::remove(temp.c_str());
        std::fprintf(stderr, "%s: %s\n", argv[0], f.what.c_str());
        return 1;
    }
    return 0;
}
