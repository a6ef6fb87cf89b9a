// The hunk's two ends, temporary blocks, failures, statistics and the heap callbacks.
#include "engine/core/Hunk.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// Exercises an allocator that hands out permanent memory from one end of a block and temporary
// memory from the other, where the two ends can trade roles. Most checks read the counters or
// compare returned addresses with the fixture's 64 KiB block. Fatal errors and drops are turned
// into two exception types, so a test can read the message and go on with the same hunk. The
// fixture installs these handlers and the sink for the published usage before a test gives the
// hunk its memory, and shuts the hunk down before removing them.
struct FatalCalled : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct DropCalled : std::runtime_error {
    using std::runtime_error::runtime_error;
};
[[noreturn]] void ThrowFatal(const std::string& message) {
    throw FatalCalled(message);
}
[[noreturn]] void ThrowDrop(const std::string& message) {
    throw DropCalled(message);
}

// A function-local static lets the sink lambda reach the list without a capture. TearDown empties
// it, so a test starts with no values from the one before.
std::vector<std::string>& PublishedHunkUsed() {
    static std::vector<std::string> values;
    return values;
}

// Catches only the error type asked for: a drop where a fatal error is expected escapes and fails
// the test. If nothing is thrown, the returned "(no error)" fails the comparison with a readable
// message.
template <typename E, typename F> std::string ErrorText(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "(no error)";
}

// The non-blank lines of captured log output.
std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // Two newlines in a row give an empty range, which is skipped; a last line without a
        // newline is still kept.
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool SameEnd(const hunkUsed_t& a, const hunkUsed_t& b) {
    return a.permanent == b.permanent && a.temp == b.temp && a.tempHighwater == b.tempHighwater;
}

constexpr size_t HUNK_BYTES = 64 * 1024;

// The hunk works on block_, which belongs to the fixture. TearDown runs before the fixture is
// destroyed, so Shutdown still finds the block in existence.
class HunkTest : public testing::Test {
protected:
    void SetUp() override {
        Hunk::SetErrorHandlers(ThrowFatal, ThrowDrop);
        Hunk::SetHunkUsedSink([](const std::string& value) { PublishedHunkUsed().push_back(value); });
        // A non-zero fill makes cleared memory differ from memory the hunk left alone.
        std::memset(block_, 0xAB, sizeof(block_));
    }
    void TearDown() override {
        Hunk::Shutdown();
        Hunk::SetErrorHandlers(nullptr, nullptr);
        Hunk::SetHunkUsedSink(nullptr);
        // Without this reset, the failing allocator of one test would still be in place when a
        // later one needs a real block.
        Hunk::SetAlignedAllocator(nullptr);
        PublishedHunkUsed().clear();
    }
    // Kept out of SetUp because some tests need a hunk that has no memory yet, or one that gets
    // its own through InitMemory.
    void Use() { Hunk::UseBlock(block_, sizeof(block_)); }
    unsigned char* Base() { return block_; }
    unsigned char* Top() { return block_ + sizeof(block_); }

    alignas(64) unsigned char block_[HUNK_BYTES];
};

TEST_F(HunkTest, BeforeSetUp) {
    EXPECT_EQ(ErrorText<FatalCalled>([] { Hunk_Alloc(16, 1); }), "Hunk_Alloc: Hunk memory system not initialized");

    // Temporary memory comes from the heap, zeroed, and goes back to it.
    auto* p = static_cast<unsigned char*>(Hunk_AllocateTempMemory(100));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100; i++) ASSERT_EQ(p[i], 0);
    Hunk_FreeTempMemory(p);
}

TEST_F(HunkTest, PermanentAllocationsRoundTo32AndAreZeroed) {
    Use();
    auto* first = static_cast<unsigned char*>(Hunk_Alloc(1, 1));
    EXPECT_EQ(first, Base());
    for (int i = 0; i < 32; i++) ASSERT_EQ(first[i], 0);
    EXPECT_EQ(first[32], 0xAB) << "only the rounded block is cleared";

    // Each permanent block takes its rounded size from one end or the other
    // (the ends trade roles as their high-water rooms change) and is zeroed.
    struct Case {
        int size;
        size_t rounded;
    } cases[] = {{0, 0}, {1, 32}, {31, 32}, {32, 32}, {33, 64}, {100, 128}};
    for (const Case& c : cases) {
        Hunk::Stats before = Hunk::GetStats();
        auto* p = static_cast<unsigned char*>(Hunk_Alloc(c.size, 1));
        Hunk::Stats after = Hunk::GetStats();
        // The counters tell which end served the request. A size of 0 moves neither of them and is
        // checked by the other branch, with a rounded size of 0.
        if (after.low.permanent != before.low.permanent) {
            EXPECT_EQ(p, Base() + before.low.permanent) << c.size;
            EXPECT_EQ(after.low.permanent - before.low.permanent, c.rounded) << c.size;
            EXPECT_EQ(after.high.permanent, before.high.permanent) << c.size;
        } else {
            // The high end grows downwards, so a block starts at the new count below Top(); a low
            // block starts at the old count above Base().
            EXPECT_EQ(p, Top() - after.high.permanent) << c.size;
            EXPECT_EQ(after.high.permanent - before.high.permanent, c.rounded) << c.size;
        }
        // With no temporary block live, the temp counter of an end moves along with its permanent
        // one.
        EXPECT_EQ(after.low.temp, after.low.permanent);
        EXPECT_EQ(after.high.temp, after.high.permanent);
        for (size_t i = 0; i < c.rounded; i++) ASSERT_EQ(p[i], 0) << c.size;
    }
    // The first allocation packed low, so its room went negative and the
    // next one went high.
    Hunk::Stats s = Hunk::GetStats();
    EXPECT_EQ(s.low.permanent + s.high.permanent, 32u + 0 + 32 + 32 + 32 + 64 + 128);
    EXPECT_GT(s.high.permanent, 0u);
}

// A block to fill takes the room a permanent block takes, from the same end,
// and keeps what the hunk held; a block that does not fit drops the same way.
TEST_F(HunkTest, BlocksToFillTakeThePermanentRoomUncleared) {
    Use();
    for (int size : {1, 33, 100}) {
        Hunk::Stats before = Hunk::GetStats();
        auto* p = static_cast<unsigned char*>(Hunk_AllocToFill(size));
        Hunk::Stats after = Hunk::GetStats();
        // Adding 31 and clearing the low five bits rounds up to a multiple of 32: 33 becomes 64,
        // and 100 becomes 128.
        size_t rounded = (static_cast<size_t>(size) + 31) & ~size_t(31);
        EXPECT_EQ(after.low.permanent + after.high.permanent, before.low.permanent + before.high.permanent + rounded);
        bool low = after.low.permanent != before.low.permanent;
        EXPECT_EQ(p, low ? Base() + before.low.permanent : Top() - after.high.permanent) << size;
        for (size_t i = 0; i < rounded; i++) ASSERT_EQ(p[i], 0xAB) << size;
    }
    Hunk::Stats before = Hunk::GetStats();
    // The blocks above already hold 32 + 64 + 128 = 224 bytes, so a request for the whole block
    // cannot fit. The message names Hunk_Alloc for this function too.
    EXPECT_EQ(ErrorText<DropCalled>([] { Hunk_AllocToFill(static_cast<int>(HUNK_BYTES)); }),
              "Hunk_Alloc failed on " + std::to_string(HUNK_BYTES));
    EXPECT_TRUE(SameEnd(Hunk::GetStats().low, before.low));
}

TEST_F(HunkTest, TemporaryBlocksPopInReverseOrder) {
    Use();
    void* a = Hunk_AllocateTempMemory(10); // 16 + 8 header
    void* b = Hunk_AllocateTempMemory(16); // 16 + 8 header
    // The header sits at the low address of the block and the caller gets the address just past
    // it. So a's data starts 16 bytes below Top(), and b's starts 40 below.
    EXPECT_EQ(a, Top() - 24 + 8);
    EXPECT_EQ(b, Top() - 48 + 8);
    EXPECT_EQ(Hunk::GetStats().high.temp, 48u);

    Hunk_FreeTempMemory(b);
    EXPECT_EQ(Hunk::GetStats().high.temp, 24u);
    Hunk_FreeTempMemory(a);
    Hunk::Stats s = Hunk::GetStats();
    EXPECT_EQ(s.high.temp, 0u);
    EXPECT_EQ(s.high.tempHighwater, 48u) << "the high-water mark never drops";
}

TEST_F(HunkTest, FreeingOutOfOrderKeepsTheRoomUntilClear) {
    Use();
    void* a = Hunk_AllocateTempMemory(10);
    void* b = Hunk_AllocateTempMemory(10);

    testing::internal::CaptureStderr();
    Hunk_FreeTempMemory(a);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("Hunk_FreeTempMemory: not the final block"));
    EXPECT_EQ(Hunk::GetStats().high.temp, 48u);

    Hunk_FreeTempMemory(b);
    // Freeing b returns its own 24 bytes. The 24 of a, freed too early, stay taken although
    // nothing uses them, until Hunk_Clear.
    EXPECT_EQ(Hunk::GetStats().high.temp, 24u) << "only the final block gives its room back";

    Hunk_Clear();
    EXPECT_EQ(Hunk::GetStats().high.temp, 0u);
}

TEST_F(HunkTest, FreeingWhatIsNoLiveBlockIsFatal) {
    Use();
    void* permanent = Hunk_Alloc(64, 1);
    void* live = Hunk_AllocateTempMemory(8);
    void* freed = Hunk_AllocateTempMemory(8);
    Hunk_FreeTempMemory(freed);
    int onStack = 0;

    // For the start of the hunk, a header would lie 8 bytes before the block, and for null there
    // is nothing to read at all. Both must still end in the same error as a wrong magic inside the
    // hunk.
    struct Case {
        const char* what;
        void* pointer;
    } cases[] = {
        {"permanent memory", permanent},
        {"a block freed twice", freed},
        {"memory outside the hunk", &onStack},
        {"the middle of a live block", static_cast<char*>(live) + 4},
        {"the very start of the hunk", Base()},
        {"null", nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorText<FatalCalled>([&] { Hunk_FreeTempMemory(c.pointer); }), "Hunk_FreeTempMemory: bad magic")
            << c.what;
    }
    // Permanent data that happens to hold the live magic is still not a temporary block.
    uint32_t fake[2] = {0x89537892, 16};
    std::memcpy(permanent, fake, sizeof(fake));
    EXPECT_EQ(ErrorText<FatalCalled>([&] { Hunk_FreeTempMemory(static_cast<char*>(permanent) + 8); }),
              "Hunk_FreeTempMemory: bad magic");
    // The refused calls must not have harmed the live block, so freeing it still works without an
    // error.
    Hunk_FreeTempMemory(live);
}

TEST_F(HunkTest, PermanentDataOnTheTempEndIsNoTemporaryBlock) {
    Use();
    // Low, then high (the low end's room went negative), then a temporary
    // high water on the low end swaps the ends back, with permanent data
    // left on what is now the temp end.
    Hunk_Alloc(32, 1);
    auto* high = static_cast<unsigned char*>(Hunk_Alloc(32, 1));
    ASSERT_EQ(high, Top() - 32);
    // The low end holds 32 permanent bytes, so this block of 1000 + 8 lifts its high water to 1040
    // and its room to 1008. The high end's room is -32, so the next permanent allocation goes low
    // again.
    Hunk_FreeTempMemory(Hunk_AllocateTempMemory(1000));
    Hunk_Alloc(32, 1);
    ASSERT_TRUE(Hunk::GetStats().permanentIsLow);
    ASSERT_EQ(Hunk::GetStats().high.permanent, 32u);

    uint32_t fake[2] = {0x89537892, 8};
    // Tries a forged header at each 8-byte step of the 32-byte block. For the last one the pointer
    // passed is Top() itself, one past the end.
    for (unsigned char* header : {high, high + 8, high + 16, high + 24}) {
        std::memcpy(header, fake, sizeof(fake));
        EXPECT_EQ(ErrorText<FatalCalled>([&] { Hunk_FreeTempMemory(header + 8); }), "Hunk_FreeTempMemory: bad magic")
            << header - high;
        // Read back after the refused call, to show that the free did not overwrite the magic
        // before finding the error.
        uint32_t magic;
        std::memcpy(&magic, header, sizeof(magic));
        EXPECT_EQ(magic, 0x89537892u) << "permanent data left alone";
    }
}

TEST_F(HunkTest, EndsSwapWhenTheTempEndNeededMoreRoom) {
    Use();
    Hunk_AllocateTempMemory(1000);
    void* b = Hunk_AllocateTempMemory(1000);
    // A live block keeps the ends as they are.
    EXPECT_EQ(Hunk_Alloc(32, 1), Base());
    Hunk_FreeTempMemory(b);
    Hunk_Clear();

    void* t = Hunk_AllocateTempMemory(4000);
    // The block has to be freed first, as a live one would stop the swap. Freeing alone swaps
    // nothing: the ends change roles in the next Hunk_Alloc, as the two checks around it show.
    Hunk_FreeTempMemory(t);
    EXPECT_TRUE(Hunk::GetStats().permanentIsLow);
    // High end's high-water room (4008) now beats the low end's (0).
    void* p = Hunk_Alloc(64, 1);
    EXPECT_EQ(p, Top() - 64);
    Hunk::Stats s = Hunk::GetStats();
    EXPECT_FALSE(s.permanentIsLow);
    EXPECT_EQ(s.high.permanent, 64u);
    EXPECT_EQ(s.high.temp, 64u);
    // Temporary blocks now come from the low end.
    EXPECT_EQ(Hunk_AllocateTempMemory(8), Base() + 8);
}

TEST_F(HunkTest, AllocationsThatDoNotFitDropAndChangeNothing) {
    Use();
    Hunk_Alloc(1024, 1);
    // Together with the permanent 1024 this takes 1024 + 32768 + 8 = 33800 bytes and leaves 31736.
    // A request for 40000 would fit beside the 1024 alone.
    void* t = Hunk_AllocateTempMemory(32 * 1024);
    Hunk::Stats before = Hunk::GetStats();

    // Would fit beside the permanent data alone, but not beside the temporary block.
    EXPECT_EQ(ErrorText<DropCalled>([] { Hunk_Alloc(40000, 1); }), "Hunk_Alloc failed on 40000");
    EXPECT_EQ(ErrorText<DropCalled>([] { Hunk_AllocateTempMemory(40000); }),
              "Hunk_AllocateTempMemory: failed on 40008");
    // Negative sizes are reported as passed in, without rounding or header: -8 plus a header of 8
    // would otherwise look like an empty request.
    EXPECT_EQ(ErrorText<DropCalled>([] { Hunk_Alloc(-1, 1); }), "Hunk_Alloc failed on -1");
    EXPECT_EQ(ErrorText<DropCalled>([] { Hunk_AllocateTempMemory(-8); }), "Hunk_AllocateTempMemory: failed on -8");
    // Rounding 2147483647 up to a multiple of 32 gives 2147483648, more than a signed 32-bit int
    // can hold, so the sum needs a wider type.
    EXPECT_EQ(ErrorText<DropCalled>([] { Hunk_Alloc(0x7fffffff, 1); }), "Hunk_Alloc failed on 2147483648");

    Hunk::Stats after = Hunk::GetStats();
    EXPECT_TRUE(SameEnd(before.low, after.low));
    EXPECT_TRUE(SameEnd(before.high, after.high));
    EXPECT_EQ(before.permanentIsLow, after.permanentIsLow);
    Hunk_FreeTempMemory(t);

    // Exactly full is still a fit.
    Hunk_Clear();
    EXPECT_NE(Hunk_Alloc(HUNK_BYTES, 1), nullptr);
    // Even an empty temporary block needs its 8-byte header, and the full hunk has no room left
    // for that.
    EXPECT_EQ(ErrorText<DropCalled>([] { Hunk_AllocateTempMemory(0); }), "Hunk_AllocateTempMemory: failed on 8");
}

TEST_F(HunkTest, DropsBeforeASwapLeaveTheEndsAlone) {
    Use();
    Hunk_FreeTempMemory(Hunk_AllocateTempMemory(4000));
    // This call would swap the ends, but it does not fit.
    EXPECT_THROW(Hunk_Alloc(HUNK_BYTES + 32, 1), DropCalled);
    EXPECT_TRUE(Hunk::GetStats().permanentIsLow);
}

TEST_F(HunkTest, HunkUsedFollowsPermanentGrowthPast2500Bytes) {
    Use();
    // Use() publishes the first "0", which is recorded because SetUp installed the sink before it.
    ASSERT_EQ(PublishedHunkUsed(), std::vector<std::string>{"0"});
    struct Step {
        int size;
        const char* published; // nullptr: unchanged
    } steps[] = {{1000, nullptr}, {1000, nullptr}, {448, nullptr}, {32, "2528"}, {2400, nullptr}, {128, "5056"}};
    for (const Step& step : steps) {
        PublishedHunkUsed().clear();
        Hunk_Alloc(step.size, 1);
        if (step.published) {
            EXPECT_EQ(PublishedHunkUsed(), std::vector<std::string>{step.published}) << step.size;
        } else {
            EXPECT_TRUE(PublishedHunkUsed().empty()) << step.size;
        }
    }
    PublishedHunkUsed().clear();
    Hunk_Clear();
    EXPECT_EQ(PublishedHunkUsed(), std::vector<std::string>{"0"});
}

TEST_F(HunkTest, MeminfoLines) {
    Use();
    testing::internal::CaptureStderr();
    Com_Meminfo_f();
    EXPECT_EQ(TextLines(testing::internal::GetCapturedStderr()),
              (std::vector<std::string>{
                  "    65536 bytes (  0.06 MB) total hunk",
                  "        0 bytes (  0.00 MB) low permanent",
                  "        0 bytes (  0.00 MB) low tempHighwater",
                  "        0 bytes (  0.00 MB) high permanent",
                  "        0 bytes (  0.00 MB) high tempHighwater",
                  "        0 bytes (  0.00 MB) total hunk in use",
                  "        0 bytes (  0.00 MB) unused highwater",
              }));

    // After a permanent allocation the low end's room is negative, so the
    // temporary blocks that follow move to the low end.
    Hunk_Alloc(96, 1);
    void* a = Hunk_AllocateTempMemory(1000);
    EXPECT_EQ(a, Base() + 96 + 8);
    Hunk_AllocateTempMemory(24);
    Hunk_FreeTempMemory(a); // not the final block: the low end's temp stays up
    testing::internal::CaptureStderr();
    Com_Meminfo_f();
    // Low temp is 96 permanent + 1008 + 32 = 1136, and the unused part of the high water is 1136 -
    // 96 = 1040. The "temp" line appears for an end whose temp differs from its permanent count,
    // so it is absent for the high end.
    EXPECT_EQ(TextLines(testing::internal::GetCapturedStderr()),
              (std::vector<std::string>{
                  "    65536 bytes (  0.06 MB) total hunk",
                  "       96 bytes (  0.00 MB) low permanent",
                  "     1136 bytes (  0.00 MB) low temp",
                  "     1136 bytes (  0.00 MB) low tempHighwater",
                  "        0 bytes (  0.00 MB) high permanent",
                  "        0 bytes (  0.00 MB) high tempHighwater",
                  "       96 bytes (  0.00 MB) total hunk in use",
                  "     1040 bytes (  0.00 MB) unused highwater",
              }));
}

// Both limits are inclusive: 256 and 16384 pass without a notice, while 16385 is cut back with
// one.
TEST_F(HunkTest, HunkMegsBounds) {
    struct Case {
        int requested;
        int used;
        const char* notice; // nullptr: none
    } cases[] = {
        {100, 256, "Minimum com_hunkMegs is 256, allocating 256MB."},
        {-5, 256, "Minimum com_hunkMegs is 256, allocating 256MB."},
        {256, 256, nullptr},
        {512, 512, nullptr},
        {1024, 1024, nullptr},
        {16384, 16384, nullptr},
        {16385, 16384, "Maximum com_hunkMegs is 16384, allocating 16384MB."},
        {0x7fffffff, 16384, "Maximum com_hunkMegs is 16384, allocating 16384MB."},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(Hunk::EffectiveMegs(c.requested), c.used) << c.requested;
        std::string log = testing::internal::GetCapturedStderr();
        if (c.notice) {
            EXPECT_THAT(log, testing::HasSubstr(c.notice)) << c.requested;
        } else {
            EXPECT_EQ(log, "") << c.requested;
        }
    }
}

std::vector<size_t>& RequestedBlocks() {
    static std::vector<size_t> sizes;
    return sizes;
}

TEST_F(HunkTest, InitMemorySizesInSizeT) {
    // Records the size and reports failure, so no real 16 GB block is needed. The lambda has no
    // capture and reaches the list through a function with a static.
    Hunk::SetAlignedAllocator([](size_t size) -> void* {
        RequestedBlocks().push_back(size);
        return nullptr;
    });
    EXPECT_EQ(ErrorText<FatalCalled>([] { Hunk::InitMemory(16384); }), "Hunk data failed to allocate 16384MB");
    EXPECT_EQ(ErrorText<FatalCalled>([] { Hunk::InitMemory(100000); }), "Hunk data failed to allocate 16384MB");
    ASSERT_EQ(RequestedBlocks().size(), 2u);
    // 16384 << 20 is 2 to the power 34; in 32 bits it would wrap to 0. The second request shows
    // that 100000 is limited before the size is worked out.
    EXPECT_EQ(RequestedBlocks()[0], size_t(16384) << 20);
    EXPECT_EQ(RequestedBlocks()[1], size_t(16384) << 20);
    EXPECT_FALSE(Hunk::GetStats().initialized);
}

TEST_F(HunkTest, InitMemoryAllocatesAlignedBlock) {
    Hunk::InitMemory(100);
    Hunk::Stats s = Hunk::GetStats();
    ASSERT_TRUE(s.initialized);
    EXPECT_EQ(s.total, size_t(256) << 20);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s.base) % 64, 0u);
    void* p = Hunk_Alloc(1 << 20, 1);
    EXPECT_EQ(p, s.base);
    void* t = Hunk_AllocateTempMemory(100);
    // The permanent megabyte leaves the low end with negative room, so the temporary block follows
    // it on that end, 8 bytes further on for its header.
    EXPECT_EQ(static_cast<const unsigned char*>(t), s.base + (1 << 20) + 8);
    Hunk_FreeTempMemory(t);
}

TEST_F(HunkTest, HeapCallbacks) {
    auto* p = static_cast<unsigned char*>(Hunk::AllocZeroed(64));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; i++) ASSERT_EQ(p[i], 0);
    Hunk::Free(p);
    // A zero size still gives a pointer that is not null and has to be freed like any other.
    void* empty = Hunk::AllocZeroed(0);
    EXPECT_NE(empty, nullptr);
    Hunk::Free(empty);
    Hunk::Free(nullptr);

    EXPECT_EQ(ErrorText<DropCalled>([] { Hunk::AllocZeroed(-1); }), "AllocZeroed: negative size -1");
    // Written as a subtraction because 2147483648 does not fit an int. This lowest int has no
    // positive counterpart, so the message must print it without negating it in that type.
    EXPECT_EQ(ErrorText<DropCalled>([] { Hunk::AllocZeroed(-2147483647 - 1); }),
              "AllocZeroed: negative size -2147483648");
}

} // namespace
