// Logger and settings of the virtual file system.
#include "engine/filesystem/FileSystem.h"

#include "engine/core/Cvar.h"
#include "engine/core/Log.h"

namespace FS {

// Keeps the file system's logger and settings as function-local statics, built on first call, and
// defines the two cvars whose callbacks copy each new value into those settings. A callback can
// therefore run during static initialisation and still find the settings built.
Log::Logger& Logger() {
    static Log::Logger logger("fs", "[FS]", Log::Level::NOTICE);
    return logger;
}

Settings& GetSettings() {
    static Settings settings;
    return settings;
}

namespace {

Cvar::Callback<Cvar::Cvar<bool>> fs_legacypaks("fs_legacypaks", "also load pk3s, ignoring version", 0, false,
                                                [](bool value) { GetSettings().legacyPaks = value; });
// The default of 1 matches the initial value in Settings.
Cvar::Callback<Cvar::Cvar<int>> fs_maxSymlinkDepth("fs_maxSymlinkDepth",
                                                   "max depth of symlinks in zip paks (0 means disabled)", 0, 1,
                                                   [](int value) { GetSettings().maxSymlinkDepth = value; });

} // namespace

} // namespace FS
