// The hunk: one big block with a permanent end and a temporary end, and the
// renderer's plain heap callbacks. Main thread only; nothing here takes a lock.
#pragma once

#include <cstddef>
#include <string>

// Byte counts of one end of the hunk. size_t so that a big hunk cannot
// overflow them.
struct hunkUsed_t {
    size_t permanent;     // permanent data counted from this end
    size_t temp;          // mark including temporary blocks; never below permanent
    size_t tempHighwater; // largest temp this end has reached
};

// Permanent zeroed memory, rounded up to 32 bytes. The preference is ignored.
// Before set-up: fatal error. Does not fit (or a negative size): drop error
// "Hunk_Alloc failed on %i", the hunk left as it was.
void* Hunk_Alloc(int size, int preference);
// The same, not cleared: for a block its caller fills whole (a large map's
// visibility rows spent as long being zeroed as being copied in).
void* Hunk_AllocToFill(int size);
// Temporary memory (not cleared), freed in stack order. Before set-up it comes
// from calloc. Does not fit (or a negative size): drop error, hunk unchanged.
void* Hunk_AllocateTempMemory(int size);
// Frees a temporary block. A pointer without a live header is a fatal error;
// a block that is not the last one logs a notice and is reclaimed at the next clear.
void Hunk_FreeTempMemory(void* buf);
// Empties both ends; every pointer into the hunk becomes invalid.
void Hunk_Clear();
// The console command "meminfo": hunk statistics as notices.
void Com_Meminfo_f();

namespace Hunk {

constexpr int MIN_MEGS = 256;
// Upper bound on "com_hunkMegs"; larger requests are lowered to it.
constexpr int MAX_MEGS = 16384;

// Failure seam: by default fatal errors are Sys::FatalError and drops
// Sys::ThrowDropError; tests install their own. A fatal handler must not
// return. Drops are raised before the hunk changes, so it is left as it was.
using FatalHandler = void (*)(const std::string& message);
using DropHandler = void (*)(const std::string& message);
void SetErrorHandlers(FatalHandler fatal, DropHandler drop);

// Receives the new text of "com_hunkused" whenever the hunk changes it.
using HunkUsedSink = void (*)(const std::string& value);
void SetHunkUsedSink(HunkUsedSink sink);

// The megabytes actually used for a "com_hunkMegs" value: raised to MIN_MEGS
// and lowered to MAX_MEGS, each with a notice.
int EffectiveMegs(int requestedMegs);
// Where InitMemory takes its block: Sys::AlignedAlloc once the system layer
// is linked in (64-byte alignment, null on failure, released with free).
using AlignedAllocator = void* (*)(size_t size);
void SetAlignedAllocator(AlignedAllocator allocator);

// Client start: allocates EffectiveMegs(requestedMegs) MB aligned to 64 bytes
// and clears the hunk. Allocation failure is the fatal error
// "Hunk data failed to allocate %iMB". A hunk set up before is released first.
void InitMemory(int requestedMegs);
// Uses a block the caller owns (tests, tools). The caller keeps it alive.
void UseBlock(void* base, size_t size);
// Back to "not set up"; a block allocated by InitMemory is freed.
void Shutdown();

struct Stats {
    bool initialized;
    const unsigned char* base;
    size_t total;
    hunkUsed_t low;
    hunkUsed_t high;
    bool permanentIsLow; // which end takes permanent allocations now
    size_t hunkUsed;     // the value last given to "com_hunkused"
};
Stats GetStats();

// refImports_t::AllocZeroed: zero-filled heap block of size bytes. A negative
// size is the drop error "AllocZeroed: negative size %i" rather than a
// widened huge request. Exhausted memory is the fatal error "Out of memory".
void* AllocZeroed(int size);
// refImports_t::Free.
void Free(void* ptr);

} // namespace Hunk
