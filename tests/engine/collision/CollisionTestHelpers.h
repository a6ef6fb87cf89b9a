// Shared fixture of the collision tests: loads generated maps from memory
// and turns drops into their messages.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "engine/collision/CollisionModel.h"
#include "engine/core/Errors.h"
#include "support/BspWriter.h"

namespace CollisionTest {

inline int64_t& FakeNow() {
    static int64_t now = 0;
    return now;
}
// Every drop far from the one before, so the quick-drop rule never turns fatal.
inline int64_t SpacedClock() {
    FakeNow() += 1000000000LL;
    return FakeNow();
}

class CollisionFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Sys::SetDropClock(&SpacedClock);
        CM_GetSettings() = CollisionSettings();
    }
    void TearDown() override {
        Sys::SetDropClock(nullptr);
        CM_GetSettings() = CollisionSettings();
    }

    static void Load(const std::string& bytes, const char* name = "test") { CM_LoadMapFromMemory(name, bytes); }

    // The message of the drop that the call raises, or "" when it raises none.
    template <typename F> static std::string DropOf(F f) {
        try {
            f();
        } catch (const Sys::DropErr& err) {
            EXPECT_TRUE(err.error);
            return err.message;
        }
        return "";
    }
    static std::string LoadDrop(const std::string& bytes, const char* name = "test") {
        return DropOf([&] { Load(bytes, name); });
    }

    // Runs f with stderr captured and returns what was logged.
    template <typename F> static std::string Logged(F f) {
        testing::internal::CaptureStderr();
        f();
        return testing::internal::GetCapturedStderr();
    }
};

inline void Point(vec3_t out, float x, float y, float z) {
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

} // namespace CollisionTest
