// Shared set-up of the file-system tests that need a home directory and a
// package search path.
#pragma once

#include <string>
#include <gtest/gtest.h>

#include "engine/core/Errors.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/FileSystem.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"
#include "support/TempDir.h"

namespace FsTest {

// The message of the drop error f raises, or "" when it raises none.
template <typename F> std::string DropMessage(F&& f) {
    try {
        f();
    } catch (const Sys::DropErr& e) {
        return e.message;
    }
    return "";
}

// Each drop a second after the one before, so that tests raising many drops
// never meet the quick-drop rule.
inline int64_t SlowDropClock() {
    static int64_t now = 0;
    return now += 1000000000;
}

// A home directory and a package directory, both temporary.
class HomeAndPaks : public ::testing::Test {
protected:
    void SetUp() override {
        Sys::SetDropClock(&SlowDropClock);
        oldHome_ = FS::GetHomePath();
        FS::SetHomePath(home_.Path());
        FS::SetPakSearchPaths({paks_.Path()});
        FS::GetSettings() = FS::Settings();
        FS::RefreshPaks();
    }
    void TearDown() override {
        FS::UnloadAllPaks();
        FS::SetPakSearchPaths({});
        FS::RefreshPaks();
        FS::SetHomePath(oldHome_);
        Sys::SetDropClock(nullptr);
    }
    void LoadLatest(const char* name) {
        FS::RefreshPaks();
        const FS::PakInfo* pak = FS::FindPakLatest(name);
        ASSERT_TRUE(pak) << name;
        FS::LoadPak(*pak);
    }

    TestSupport::TempDir home_;
    TestSupport::TempDir paks_;
    std::string oldHome_;
};

} // namespace FsTest
