// The file system's cvars reach its settings.
#include "engine/filesystem/FileSystem.h"

#include <gtest/gtest.h>

#include "engine/core/CvarSystem.h"

namespace {

TEST(FileSystemSettings, CvarsFeedTheSettings) {
    EXPECT_EQ(Cvar::GetValue("fs_legacypaks"), "off");
    EXPECT_EQ(Cvar::GetValue("fs_maxSymlinkDepth"), "1");
    Cvar::SetValue("fs_legacypaks", "on");
    Cvar::SetValue("fs_maxSymlinkDepth", "3");
    EXPECT_TRUE(FS::GetSettings().legacyPaks);
    EXPECT_EQ(FS::GetSettings().maxSymlinkDepth, 3);
    // A value of the wrong type is refused and changes nothing.
    Cvar::SetValue("fs_maxSymlinkDepth", "deep");
    EXPECT_EQ(FS::GetSettings().maxSymlinkDepth, 3);
    Cvar::SetValue("fs_legacypaks", "off");
    Cvar::SetValue("fs_maxSymlinkDepth", "1");
    EXPECT_FALSE(FS::GetSettings().legacyPaks);
    EXPECT_EQ(FS::GetSettings().maxSymlinkDepth, 1);
}

} // namespace
