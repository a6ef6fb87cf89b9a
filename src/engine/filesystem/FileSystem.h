// Shared state of the virtual file system: its logger, its limits and the
// settings that come from cvars. Main thread only unless said otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Log { class Logger; }

namespace FS {

// The "fs" logger, prefix "[FS]". Callable from any thread.
Log::Logger& Logger();

// Largest file the engine reads whole into memory, whatever a package claims.
constexpr uint64_t MAX_READ_SIZE = 1000000000;
// Bytes of a symbolic-link member taken as its target.
constexpr uint64_t MAX_SYMLINK_TARGET = 65536;
// Chunk size of file copies.
constexpr size_t COPY_CHUNK_SIZE = 65536;
// Size of a package zip stream's read cache.
constexpr size_t ZIP_CACHE_SIZE = 1024;

// Values the file system reads from its cvars: "fs_legacypaks" (also load
// pk3s, ignoring version) and "fs_maxSymlinkDepth" (max depth of symlinks in
// zip paks, 0 means disabled). The cvars' owner keeps this up to date.
struct Settings {
    bool legacyPaks = false;
    int maxSymlinkDepth = 1;
};

// The current settings; main thread only.
Settings& GetSettings();

} // namespace FS
