// Drop-rate rule, fatal errors and the exit path.
#include "engine/core/Errors.h"

#include <cstdint>
#include <gtest/gtest.h>

#include <new>
#include <thread>

#if defined(ORVANE_SANITIZED)
// Let a hopeless allocation fail with null, as malloc does, so that the
// engine's own out-of-memory path is what the test sees.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

int64_t fakeNow = 0;
int64_t FakeClock() { return fakeNow; }

class Drops : public ::testing::Test {
protected:
    void SetUp() override {
        Sys::SetDropClock(&FakeClock);
        // Far from every earlier drop, so the counter starts at zero.
        fakeNow += 1000000000000LL;
    }
    void TearDown() override { Sys::SetDropClock(nullptr); }

    static bool Drops_(const char* message) {
        try {
            Sys::ThrowDropError("%s", message);
        } catch (const Sys::DropErr& err) {
            EXPECT_TRUE(err.error);
            EXPECT_EQ(err.message, message);
            return true;
        }
        return false;
    }
};

TEST_F(Drops, SpacedDropsNeverAccumulate) {
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(Drops_("spaced"));
        fakeNow += 100000000; // exactly 100 ms: more than 99,999,999 ns
    }
}

TEST_F(Drops, APauseResetsTheRun) {
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(Drops_("quick"));
            fakeNow += 50000000;
        }
        fakeNow += 200000000;
    }
}

TEST_F(Drops, FifthQuickDropIsFatal) {
    EXPECT_EXIT(
        {
            for (int i = 0; i < 4; ++i) {
                Drops_("too many drops");
                fakeNow += 50000000;
            }
            Drops_("too many drops");
        },
        ::testing::ExitedWithCode(1), "too many drops");
}

// The render thread's drops are caught there and come back to the main
// thread as one drop each; counted where they happen they would race the
// main thread's count and add to it.
TEST_F(Drops, OtherThreadsDropsLeaveTheMainThreadsCount) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(Drops_("quick"));
        fakeNow += 50000000;
    }
    std::thread worker([] {
        for (int i = 0; i < 10; ++i) EXPECT_TRUE(Drops_("render thread"));
    });
    worker.join();
    EXPECT_TRUE(Drops_("quick"));
    fakeNow += 50000000;
    EXPECT_EXIT(Drops_("too many drops"), ::testing::ExitedWithCode(1), "too many drops");
}

TEST(FatalError, LogsRunsTheShutdownHookAndExitsWithOne) {
    EXPECT_EXIT(
        {
            Sys::SetShutdownHook([](bool error, Str::StringRef message) {
                fprintf(stderr, "shutdown error=%d message=%s\n", error, message.str().c_str());
            });
            Sys::FatalError("Testing %s %d", "fatal", 3);
        },
        ::testing::ExitedWithCode(1), "Testing fatal 3(.|\n)*shutdown error=1 message=Testing fatal 3");
}

TEST(FatalError, ASecondFatalErrorExitsAtOnceWith255) {
    EXPECT_EXIT(
        {
            Sys::SetShutdownHook([](bool, Str::StringRef) { Sys::FatalError("again"); });
            Sys::FatalError("first");
        },
        ::testing::ExitedWithCode(255), "");
}

TEST(Exit, SetsTheExitingFlagBeforeGlobalDestructorsRun) {
    EXPECT_FALSE(Sys::IsExiting());
    EXPECT_EXIT(
        {
            std::atexit([] {
                // Deleting after exit has started frees nothing; it must not crash.
                delete new std::string(100, 'x');
                _exit(Sys::IsExiting() ? 7 : 8);
            });
            Sys::Exit(0);
        },
        ::testing::ExitedWithCode(7), "");
}

size_t HopelessSize() {
    volatile size_t size = SIZE_MAX / 2;
    return size;
}

// Where the allocations go, so that they are made. An optimiser may leave
// out a new-expression whose memory nothing reads, and then nothing runs
// out: the operators are called directly, which it must keep.
void* volatile allocated = nullptr;

TEST(OperatorNew, ExhaustedMemoryIsFatal) {
    using Allocation = void* (*)(size_t);
    const Allocation forms[] = {
        [](size_t size) { return ::operator new(size); },
        [](size_t size) { return ::operator new[](size); },
        [](size_t size) { return ::operator new(size, std::align_val_t{64}); },
        [](size_t size) { return ::operator new(size, std::nothrow); },
    };
    for (size_t form = 0; form < sizeof(forms) / sizeof(forms[0]); form++) {
        SCOPED_TRACE(form);
        EXPECT_EXIT(allocated = forms[form](HopelessSize()), ::testing::ExitedWithCode(1), "Out of memory");
    }
}

TEST(ElapsedMilliseconds, IsMonotonic) {
    int a = Sys::ElapsedMilliseconds();
    int b = Sys::ElapsedMilliseconds();
    EXPECT_GE(a, 0);
    EXPECT_GE(b, a);
}

} // namespace
