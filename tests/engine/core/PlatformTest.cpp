// System wrappers.
#include "engine/core/Platform.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(Platform, RandomBytesFillTheBuffer) {
    // 64 bytes all zero after a fill has odds of 2^-512.
    unsigned char buffer[64] = {};
    Sys::FillRandomBytes(buffer, sizeof(buffer));
    bool anySet = false;
    for (unsigned char b : buffer) anySet |= b != 0;
    EXPECT_TRUE(anySet);
}

TEST(Platform, AlignedAlloc) {
    void* block = Sys::AlignedAlloc(1000);
    ASSERT_NE(block, nullptr);
    // The size 1000 is no multiple of 64, so the alignment cannot follow from the size.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
    Sys::AlignedFree(block);
}

TEST(Platform, FormatErrno) {
    char text[256];
    // Set directly before the call, because the wrapper reads errno and any library call between
    // could change it.
    errno = ENOENT;
    EXPECT_EQ(Sys::FormatErrno(text), 0);
    EXPECT_STREQ(text, "No such file or directory");
}

TEST(Platform, RealPath) {
    std::string error;
    Util::optional<std::string> root = Sys::RealPath("/tmp/../tmp", error);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(*root, "/tmp");
    Util::optional<std::string> missing = Sys::RealPath("/no/such/path/here", error);
    // A failed lookup returns no value and leaves the reason in error.
    EXPECT_FALSE(missing.has_value());
    EXPECT_EQ(error, "No such file or directory");
}

TEST(Platform, SharedLibraryClose) {
    Sys::SharedLibrary lib;
    lib.Close(); // nothing open: no effect
    // A null name gives a handle to the running program itself, so no library file is needed.
    lib.handle = dlopen(nullptr, RTLD_NOW);
    ASSERT_NE(lib.handle, nullptr);
    lib.Close();
    // Close must clear the handle, so that a second Close finds nothing open.
    EXPECT_EQ(lib.handle, nullptr);
}

} // namespace
