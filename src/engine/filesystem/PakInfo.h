// Package names, versions and their order; the list of available packages,
// its lookups and the discovery that fills it from the search paths.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/Optional.h"
#include "common/String.h"

namespace FS {

enum class PakType : uint32_t {
    PAK_ZIP = 0,
    PAK_DIR = 1,
};

// One available package.
struct PakInfo {
    // Includes the subdirectory of the search path it was found in.
    std::string name;
    // Empty for a legacy package.
    std::string version;
    // The checksum written in the file name, if any.
    Util::optional<uint32_t> checksum;
    PakType type = PakType::PAK_ZIP;
    // Search path + "/" + name as found; a directory keeps its trailing "/".
    std::string path;
};

// Splits a file name relative to a search path ("sub/foo_1.0_0000abcd.dpk",
// "foo_1.0.dpkdir/", "old.pk3"). False when it is not a package name; the
// outputs are then not to be used.
bool ParsePakName(const char* begin, const char* end, std::string& name, std::string& version,
                  Util::optional<uint32_t>& checksum);
// Always a zip file name: a reference in package lists, not a path.
std::string MakePakName(Str::StringRef name, Str::StringRef version,
                        Util::optional<uint32_t> checksum = Util::optional<uint32_t>());

// Sign of the Debian version order of a and b ("1.0~rc1" < "1.0" < "1.0a").
int VersionCompare(Str::StringRef a, Str::StringRef b);

// Package order: name, version, checksummed before not (larger checksum
// first), directory before zip.
bool PakOrderLess(const PakInfo& a, const PakInfo& b);

// Lookups into the available list; pointers stay valid until the next refresh.
const PakInfo* FindPakByChecksum(Str::StringRef name, Str::StringRef version, uint32_t checksum);
const PakInfo* FindPakByVersion(Str::StringRef name, Str::StringRef version);
const PakInfo* FindPakLatest(Str::StringRef name);

// The available list in package order.
const std::vector<PakInfo>& GetAvailablePaks();

// Canonical absolute directories, in search order, without duplicates.
void SetPakSearchPaths(std::vector<std::string> paths);
const std::vector<std::string>& GetPakSearchPaths();

// Rebuilds the available list from every search path.
void RefreshPaks();
// Scans searchPath/subdir at any depth, appending what it finds. Unreadable
// directories are skipped silently, and a directory is never entered twice on
// one descent (symlink loops).
void FindPaksInPath(Str::StringRef searchPath, Str::StringRef subdir);
// Validates one candidate (name relative to the search path) and appends it.
void AddPak(PakType type, Str::StringRef relativeName, Str::StringRef searchPath);

} // namespace FS
