// Thin wrappers over the system: random bytes, aligned memory, error texts,
// canonical paths and shared-library handles. Any thread.
#pragma once

#include <cstddef>
#include <string>

#include "common/Optional.h"

namespace Sys {

// One getrandom call, non-blocking; failure is fatal.
void FillRandomBytes(void* buffer, size_t size);
// 64-byte aligned block from posix_memalign, or null (the caller reports).
void* AlignedAlloc(size_t size);
void AlignedFree(void* block);
// Gives the pages of freed heap memory back to the system. A map change frees
// hundreds of megabytes in pieces that the next map's pieces do not all fit,
// and the allocator would keep them: a game of many map changes would grow.
void ReturnFreedMemory();
// The text of the current errno, cut to 255 characters and terminated.
int FormatErrno(char (&buffer)[256]);
// The canonical absolute path, or empty with the system's error text.
Util::optional<std::string> RealPath(const std::string& path, std::string& error);

struct SharedLibrary {
    void* handle = nullptr;
    // dlclose when open; the handle is cleared.
    void Close();
};

} // namespace Sys
