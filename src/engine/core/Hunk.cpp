// Hunk memory: a two-ended bump allocator over one block, and the renderer's heap callbacks.
#include "engine/core/Hunk.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/String.h"
#include "engine/core/Errors.h"
#include "engine/core/Log.h"

namespace {

// Serves memory from one block by moving marks inward from both ends: permanent data grows from
// one end, temporary blocks from the other. An end's temp mark counts from its edge and includes
// the permanent bytes there, so on the permanent end the two marks are equal. The ends can trade
// roles while no temporary block is held. InitMemory or UseBlock supplies the block before
// permanent allocations can be made; Hunk_Clear resets the marks and Shutdown lets go of the
// block.
constexpr uint32_t HUNK_MAGIC = 0x89537892;
constexpr uint32_t HUNK_FREE_MAGIC = 0x89537893;
constexpr size_t TEMP_HEADER_SIZE = 8;
// "com_hunkused" is only rewritten once permanent use has grown this much.
constexpr size_t HUNK_USED_SLACK = 2500;

struct hunkHeader_t {
    uint32_t magic;
    uint32_t size; // whole block, header included
};
static_assert(sizeof(hunkHeader_t) == TEMP_HEADER_SIZE, "temporary block header is two 32-bit words");

[[noreturn]] void DefaultFatal(const std::string& message) {
    Sys::FatalError(message);
}

[[noreturn]] void DefaultDrop(const std::string& message) {
    Sys::ThrowDropError(message);
}

void* DefaultAlignedAlloc(size_t size) {
    void* p = nullptr;
    // Memory from posix_memalign may be released with free, which is what Shutdown does with an
    // owned block.
    if (posix_memalign(&p, 64, size) != 0) return nullptr;
    return p;
}

Hunk::FatalHandler fatalHandler = DefaultFatal;
Hunk::DropHandler dropHandler = DefaultDrop;
Hunk::HunkUsedSink hunkUsedSink = nullptr;
Hunk::AlignedAllocator alignedAllocator = DefaultAlignedAlloc;

unsigned char* s_hunkData = nullptr;
size_t s_hunkTotal = 0;
// True when Shutdown has to free the block; a block given to UseBlock stays the caller's.
bool s_hunkOwned = false;
hunkUsed_t hunk_low, hunk_high;
hunkUsed_t* hunk_permanent = &hunk_low;
hunkUsed_t* hunk_temp = &hunk_high;
// The last published figure, not the current use; AllocPermanent compares against it to decide
// when to publish again.
size_t s_hunkUsedValue = 0;

[[noreturn]] void Fatal(const std::string& message) {
    fatalHandler(message);
    std::abort(); // a handler that returns has broken its contract
}

[[noreturn]] void Drop(const std::string& message) {
    dropHandler(message);
    std::abort();
}

void PublishHunkUsed(size_t value) {
    s_hunkUsedValue = value;
    if (hunkUsedSink) hunkUsedSink(std::to_string(value));
}

// Unused high-water room of an end; negative when permanent data has grown past it.
long long HighwaterRoom(const hunkUsed_t& end) {
    return static_cast<long long>(end.tempHighwater) - static_cast<long long>(end.permanent);
}

// Permanent data packs against the end whose temporary use was smaller; the
// ends may only trade roles while the temp end holds no temporary blocks.
bool WantSwap() {
    if (hunk_temp->temp != hunk_temp->permanent) return false;
    // Permanent data moves to the end with more unused high-water room. After one permanent block
    // of 64 bytes at the low end, with no temporary use yet, the rooms are -64 and 0, so the next
    // allocation swaps the ends.
    return HighwaterRoom(*hunk_permanent) < HighwaterRoom(*hunk_temp);
}

void MeminfoLine(const char* format, size_t bytes) {
    // Single precision, as the numbers have always been shown.
    float megs = static_cast<float>(bytes) * (1.0f / 1048576.0f);
    Log::Notice(format, bytes, megs);
}

} // namespace

namespace {

void* AllocPermanent(int size, bool zeroed) {
    if (!s_hunkData) Fatal("Hunk_Alloc: Hunk memory system not initialized");

    // The swap is decided here but carried out further down, so the size checks work with the end
    // that would be used.
    bool swap = WantSwap();
    hunkUsed_t* permanent = swap ? hunk_temp : hunk_permanent;

    if (size < 0) Drop(Str::Format("Hunk_Alloc failed on %i", size));
    // Rounds up to a multiple of 32: 33 becomes 64 and 32 stays 32. A size of 0 takes no space and
    // returns the address where the end currently stands.
    size_t rounded = (static_cast<size_t>(size) + 31) & ~static_cast<size_t>(31);
    if (hunk_low.temp + hunk_high.temp + rounded > s_hunkTotal) Drop(Str::Format("Hunk_Alloc failed on %i", rounded));

    // Only change anything once the allocation is known to fit, so a drop
    // leaves the hunk as it was.
    if (swap) std::swap(hunk_permanent, hunk_temp);

    unsigned char* buf;
    // The low end hands out its old mark and then moves up. The high end has to move first,
    // because its block starts at the new mark.
    if (permanent == &hunk_low) {
        buf = s_hunkData + permanent->permanent;
        permanent->permanent += rounded;
    } else {
        permanent->permanent += rounded;
        buf = s_hunkData + s_hunkTotal - permanent->permanent;
    }
    // Keeps the two marks of the permanent end equal, which the fit checks and a later swap rely
    // on.
    permanent->temp = permanent->permanent;

    // Memory handed out after Hunk_Clear still holds old bytes, so the zeroing cannot be left to
    // the block's first state.
    if (zeroed) std::memset(buf, 0, rounded);

    size_t used = hunk_low.permanent + hunk_high.permanent;
    if (used > s_hunkUsedValue + HUNK_USED_SLACK) PublishHunkUsed(used);
    return buf;
}

} // namespace

void* Hunk_Alloc(int size, int /*preference*/) { return AllocPermanent(size, true); }

// The bytes are whatever was there before, so the caller must write them before reading.
void* Hunk_AllocToFill(int size) { return AllocPermanent(size, false); }

void* Hunk_AllocateTempMemory(int size) {
    if (size < 0) Drop(Str::Format("Hunk_AllocateTempMemory: failed on %i", size));
    // Such a block must also be freed before the hunk exists, since Hunk_FreeTempMemory chooses
    // between heap and hunk by s_hunkData alone.
    if (!s_hunkData) {
        // Before the hunk exists, temporary memory comes from the heap.
        void* p = std::calloc(std::max(size, 1), 1);
        if (!p) Fatal("Out of memory");
        return p;
    }

    bool swap = WantSwap();
    hunkUsed_t* permanent = swap ? hunk_temp : hunk_permanent;
    hunkUsed_t* temp = swap ? hunk_permanent : hunk_temp;

    // Rounds the size up to a multiple of 8 and adds the header: 10 bytes become 16 + 8 = 24.
    size_t full = ((static_cast<size_t>(size) + 7) & ~static_cast<size_t>(7)) + TEMP_HEADER_SIZE;
    if (temp->temp + full + permanent->permanent > s_hunkTotal) {
        Drop(Str::Format("Hunk_AllocateTempMemory: failed on %i", full));
    }

    if (swap) std::swap(hunk_permanent, hunk_temp);

    unsigned char* block;
    if (temp == &hunk_low) {
        block = s_hunkData + temp->temp;
        temp->temp += full;
    } else {
        temp->temp += full;
        block = s_hunkData + s_hunkTotal - temp->temp;
    }
    // The high-water mark is not lowered when blocks are freed; WantSwap uses it to find the end
    // with room left over from temporary use.
    temp->tempHighwater = std::max(temp->tempHighwater, temp->temp);

    hunkHeader_t header{HUNK_MAGIC, static_cast<uint32_t>(full)};
    std::memcpy(block, &header, sizeof(header));
    return block + TEMP_HEADER_SIZE;
}

void Hunk_FreeTempMemory(void* buf) {
    if (!s_hunkData) {
        std::free(buf);
        return;
    }

    // Only look for a header where a live temporary block can be: inside the
    // temp end's region. Anything else is not ours to touch.
    auto address = reinterpret_cast<uintptr_t>(buf);
    auto base = reinterpret_cast<uintptr_t>(s_hunkData);
    // An address equal to the end of the block is allowed: a temporary block of size 0 at the high
    // edge is just a header, and its returned pointer lies right behind it. The lower bound keeps
    // the header read inside the block. Unlike on the heap path, null is fatal here.
    if (!buf || address < base + TEMP_HEADER_SIZE || address > base + s_hunkTotal) {
        Fatal("Hunk_FreeTempMemory: bad magic");
    }
    size_t headerOffset = address - base - TEMP_HEADER_SIZE;
    hunkHeader_t header;
    std::memcpy(&header, s_hunkData + headerOffset, sizeof(header));
    if (header.magic != HUNK_MAGIC || header.size < TEMP_HEADER_SIZE) Fatal("Hunk_FreeTempMemory: bad magic");

    size_t regionStart, regionEnd;
    if (hunk_temp == &hunk_low) {
        regionStart = hunk_low.permanent;
        regionEnd = hunk_low.temp;
    } else {
        regionStart = s_hunkTotal - hunk_high.temp;
        regionEnd = s_hunkTotal - hunk_high.permanent;
    }
    // The order of the tests matters: headerOffset is known not to exceed regionEnd before the
    // subtraction, which would otherwise wrap to a huge size.
    if (headerOffset < regionStart || headerOffset > regionEnd || header.size > regionEnd - headerOffset) {
        Fatal("Hunk_FreeTempMemory: bad magic");
    }

    // Marking the header makes a second free of the same block fail the magic check while these
    // bytes are still untouched.
    header.magic = HUNK_FREE_MAGIC;
    std::memcpy(s_hunkData + headerOffset, &header, sizeof(header));

    // The newest block ends at the temp mark on the low end, but starts at it on the high end.
    bool isFinalBlock = hunk_temp == &hunk_low ? headerOffset + header.size == hunk_low.temp
                                               : headerOffset == s_hunkTotal - hunk_high.temp;
    // Blocks give their space back in reverse order only. With blocks of 24 and then 40 bytes,
    // freeing the first leaves the mark at 64, and freeing the second lowers it to 24. Those 24
    // bytes stay taken until the hunk is cleared or shut down, and until then the ends cannot
    // swap.
    if (!isFinalBlock) {
        Log::Notice("Hunk_FreeTempMemory: not the final block\n");
        return;
    }
    hunk_temp->temp -= header.size;
}

// Resets the marks without releasing or zeroing the block, so pointers handed out earlier now
// refer to memory that will be given out again.
void Hunk_Clear() {
    hunk_low = {0, 0, 0};
    hunk_high = {0, 0, 0};
    hunk_permanent = &hunk_low;
    hunk_temp = &hunk_high;
    PublishHunkUsed(0);
    Log::Debug("Hunk_Clear: reset the hunk ok");
}

void Com_Meminfo_f() {
    MeminfoLine("%9i bytes (%6.2f MB) total hunk\n", s_hunkTotal);
    Log::Notice("\n");

    MeminfoLine("%9i bytes (%6.2f MB) low permanent\n", hunk_low.permanent);
    // The temp mark includes the permanent bytes, so the line is shown only when temporary blocks
    // are held at this end.
    if (hunk_low.temp != hunk_low.permanent) MeminfoLine("%9i bytes (%6.2f MB) low temp\n", hunk_low.temp);
    MeminfoLine("%9i bytes (%6.2f MB) low tempHighwater\n", hunk_low.tempHighwater);
    Log::Notice("\n");

    MeminfoLine("%9i bytes (%6.2f MB) high permanent\n", hunk_high.permanent);
    if (hunk_high.temp != hunk_high.permanent) MeminfoLine("%9i bytes (%6.2f MB) high temp\n", hunk_high.temp);
    MeminfoLine("%9i bytes (%6.2f MB) high tempHighwater\n", hunk_high.tempHighwater);
    Log::Notice("\n");

    MeminfoLine("%9i bytes (%6.2f MB) total hunk in use\n", hunk_low.permanent + hunk_high.permanent);

    size_t unused = 0;
    for (const hunkUsed_t* end : {&hunk_low, &hunk_high}) {
        long long room = HighwaterRoom(*end);
        // A negative room would turn into a huge size_t, so ends whose permanent data has passed
        // the high-water mark add nothing.
        if (room > 0) unused += static_cast<size_t>(room);
    }
    MeminfoLine("%9i bytes (%6.2f MB) unused highwater\n", unused);
}

namespace Hunk {

// Null brings back the default handler. A handler must not return: it has to throw or end the
// process, or the abort behind it does.
void SetErrorHandlers(FatalHandler fatal, DropHandler drop) {
    fatalHandler = fatal ? fatal : DefaultFatal;
    dropHandler = drop ? drop : DefaultDrop;
}

void SetHunkUsedSink(HunkUsedSink sink) {
    hunkUsedSink = sink;
}

// The allocator's memory must be fit for std::free, because Shutdown releases it that way.
void SetAlignedAllocator(AlignedAllocator allocator) {
    alignedAllocator = allocator ? allocator : DefaultAlignedAlloc;
}

int EffectiveMegs(int requestedMegs) {
    if (requestedMegs < MIN_MEGS) {
        Log::Notice("Minimum com_hunkMegs is %i, allocating %iMB.", MIN_MEGS, MIN_MEGS);
        return MIN_MEGS;
    }
    if (requestedMegs > MAX_MEGS) {
        Log::Notice("Maximum com_hunkMegs is %i, allocating %iMB.", MAX_MEGS, MAX_MEGS);
        return MAX_MEGS;
    }
    return requestedMegs;
}

void InitMemory(int requestedMegs) {
    int megs = EffectiveMegs(requestedMegs);
    // The old block goes first, so pointers into it are dead even if the new allocation fails.
    Shutdown();
    // Megabytes to bytes: 64 << 20 is 67108864.
    size_t size = static_cast<size_t>(megs) << 20;
    void* block = alignedAllocator(size);
    if (!block) Fatal(Str::Format("Hunk data failed to allocate %iMB", megs));
    s_hunkData = static_cast<unsigned char*>(block);
    s_hunkTotal = size;
    s_hunkOwned = true;
    Hunk_Clear();
}

void UseBlock(void* base, size_t size) {
    Shutdown();
    // Keep the high end's blocks on the same alignment as the low end's.
    s_hunkData = static_cast<unsigned char*>(base);
    // Rounds down to a multiple of 64: 1000 bytes become 960, and the last 40 are not used.
    s_hunkTotal = size & ~static_cast<size_t>(63);
    s_hunkOwned = false;
    Hunk_Clear();
}

void Shutdown() {
    // Can be called again at once: the pointer and the owned flag are cleared below, so the block
    // is not freed twice. The sink is not told; the published figure is just reset.
    if (s_hunkOwned) std::free(s_hunkData);
    s_hunkData = nullptr;
    s_hunkTotal = 0;
    s_hunkOwned = false;
    hunk_low = {0, 0, 0};
    hunk_high = {0, 0, 0};
    hunk_permanent = &hunk_low;
    hunk_temp = &hunk_high;
    s_hunkUsedValue = 0;
}

Stats GetStats() {
    return {s_hunkData != nullptr, s_hunkData, s_hunkTotal, hunk_low, hunk_high, hunk_permanent == &hunk_low,
            s_hunkUsedValue};
}

void* AllocZeroed(int size) {
    if (size < 0) Drop(Str::Format("AllocZeroed: negative size %i", size));
    // This comes from the heap, not the hunk, and is released with Free. Asking for at least one
    // byte matters because calloc may return null for 0, which would look like running out of
    // memory.
    void* p = std::calloc(std::max(size, 1), 1);
    if (!p) Fatal("Out of memory");
    return p;
}

void Free(void* ptr) {
    std::free(ptr);
}

} // namespace Hunk
