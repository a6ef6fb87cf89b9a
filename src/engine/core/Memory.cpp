// Global operator new and delete: never null, and no freeing once the process
// is exiting (global destructors may still touch what they delete).
// Every form is replaced, the over-aligned ones included, so that no
// sanitizer runtime's own definitions get linked beside these.
#include <cstdlib>
#include <new>

#include "engine/core/Errors.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// The thread sanitizer's runtime always brings its own operator new and
// delete, and two definitions cannot be linked: it keeps its own.
#define ORVANE_KEEP_RUNTIME_NEW 1
#endif
#endif

#ifndef ORVANE_KEEP_RUNTIME_NEW

namespace {
void* Allocate(std::size_t size) {
    // malloc(0) may return null; a live object still needs a unique address.
    void* p = std::malloc(size ? size : 1);
    if (!p) Sys::FatalError("Out of memory");
    return p;
}
void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    std::size_t align = static_cast<std::size_t>(alignment);
    if (align < sizeof(void*)) align = sizeof(void*);
    void* p = nullptr;
    if (posix_memalign(&p, align, size ? size : 1) != 0) Sys::FatalError("Out of memory");
    return p;
}
void Release(void* p) noexcept {
    if (!Sys::IsExiting()) std::free(p);
}
} // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void* operator new(std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return AllocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return AllocateAligned(size, a); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
#endif
