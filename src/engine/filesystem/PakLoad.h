// Loading packages into the loaded-file map, with checksums, dependencies
// and path prefixes; unloading them; the list of available maps.
// Main thread only.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <minizip/unzip.h>

#include "common/Optional.h"
#include "engine/filesystem/ErrorCategory.h"
#include "engine/filesystem/PakInfo.h"

namespace FS {

struct LoadedPakInfo {
    std::string name;
    std::string version;
    Util::optional<uint32_t> checksum;
    PakType type = PakType::PAK_ZIP;
    std::string path;
    // Computed while indexing; present for zip packages only.
    Util::optional<uint32_t> realChecksum;
    // Of the zip file, in nanoseconds; 0 for a directory package.
    int64_t timestamp = 0;
    // Read-only, close-on-exec; -1 for directories.
    int fd = -1;
    std::string pathPrefix;
};

// Where a loaded file comes from.
struct LoadedFileEntry {
    uint32_t pakIndex;
    // Central-directory position of a zip member; 0 in a directory package.
    uint64_t position;
};

using LoadedFileMap = std::unordered_map<std::string, LoadedFileEntry>;

const std::vector<LoadedPakInfo>& GetLoadedPaks();
const LoadedFileMap& GetLoadedFiles();

// The open archive of a loaded zip package, kept from the first read until
// the package is unloaded; null with err set when it cannot be opened. No
// member is left open in it between calls.
unzFile GetPakArchive(uint32_t pakIndex, std::error_code& err = ThrowingErrorCode);

// Loads the package unless a covering prefix of it is already loaded (then
// nothing happens and err is left alone). On failure nothing of this load
// stays behind: not its record, not its files, not the dependencies it
// brought in, so that loading it again fails again with the same error.
void LoadPak(const PakInfo& pak, Util::optional<uint32_t> expectedChecksum = Util::optional<uint32_t>(),
             Str::StringRef pathPrefix = "", std::error_code& err = ThrowingErrorCode);
void UnloadAllPaks();

// Indexing state of one zip load, for IndexZipPak.
struct ZipLoadState {
    uint32_t pakIndex;
    const std::string& pathPrefix;
    bool legacy;
    uint32_t checksum = 0;
    bool hasDeps = false;
    uint64_t depsPosition = 0;
};
// Walks the central directory of an open archive into the loaded-file map.
void IndexZipPak(unzFile archive, ZipLoadState& state, std::error_code& err = ThrowingErrorCode);

// Every package named "map-..." (every package with legacy packages on).
std::vector<PakInfo> GetAvailableMapPaks();
// Names of the maps in the "maps" directories of the loaded map packages.
std::set<std::string> GetAvailableMaps();

} // namespace FS
