// Logger and settings of the virtual file system.
#include "engine/filesystem/FileSystem.h"

#include "engine/core/Log.h"

namespace FS {

Log::Logger& Logger() {
    static Log::Logger logger("fs", "[FS]", Log::Level::NOTICE);
    return logger;
}

Settings& GetSettings() {
    static Settings settings;
    return settings;
}

} // namespace FS
