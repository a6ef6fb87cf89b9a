// Global operator new and delete: never null, and no freeing once the process
// is exiting (global destructors may still touch what they delete).
// Over-aligned forms keep the runtime's own pair.
#include <cstdlib>
#include <new>

#include "engine/core/Errors.h"

namespace {
void* Allocate(std::size_t size) {
    // malloc(0) may return null; a live object still needs a unique address.
    void* p = std::malloc(size ? size : 1);
    if (!p) Sys::FatalError("Out of memory");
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
