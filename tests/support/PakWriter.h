// Package fixtures: zip packages written through minizip's zip API (with
// symlink members, damaged CRCs and lying sizes on request) and directory
// packages on disk.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

struct ZipEntry {
    enum class Kind { FILE, SYMLINK, DIRECTORY };
    std::string name;
    // File data, or the target of a symbolic link.
    std::string content;
    Kind kind = Kind::FILE;
    // Store without compression.
    bool stored = false;
    // Record a CRC that does not match the data.
    bool badCrc = false;
    // When non-zero, the uncompressed size recorded in place of the real one.
    uint64_t declaredSize = 0;
};

ZipEntry ZipFile(std::string name, std::string content);
ZipEntry ZipLink(std::string name, std::string target);
ZipEntry ZipDir(std::string name);

// Writes a zip archive with the entries in central-directory order, creating
// parent directories. Throws std::runtime_error on failure.
void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries);
// The bytes such an archive holds.
std::string ZipBytes(const std::vector<ZipEntry>& entries);

// A directory package: each (relative path, content) written below path.
void WriteDirPak(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files);

// The package checksum of the entries as the loader must compute it: CRC-32
// over the little-endian CRC of every counted member (symlinks with the top
// bit flipped), counting members below the prefix or named "DEPS".
uint32_t PakChecksum(const std::vector<ZipEntry>& entries, const std::string& prefix = "");

uint32_t Crc32(const std::string& data);

} // namespace TestSupport
