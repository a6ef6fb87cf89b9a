// System wrappers.
#include "engine/core/Platform.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <malloc.h>
#include <sys/random.h>

#include "engine/core/Errors.h"

namespace Sys {

void FillRandomBytes(void* buffer, size_t size) {
    auto* out = static_cast<uint8_t*>(buffer);
    // getrandom may return fewer bytes than asked (large requests, signals);
    // a short fill would hand out predictable zeros, so keep asking.
    while (size > 0) {
        ssize_t got = getrandom(out, size, GRND_NONBLOCK);
        if (got < 0) {
            if (errno == EINTR) continue;
            char text[256];
            FormatErrno(text);
            FatalError("Failed getrandom syscall: %s", text);
        }
        out += got;
        size -= static_cast<size_t>(got);
    }
}

void* AlignedAlloc(size_t size) {
    void* block = nullptr;
    if (posix_memalign(&block, 64, size) != 0) return nullptr;
    return block;
}

void AlignedFree(void* block) { std::free(block); }

void ReturnFreedMemory() { malloc_trim(0); }

int FormatErrno(char (&buffer)[256]) {
    char scratch[256];
    // The GNU strerror_r returns the text, in scratch or a static string.
    const char* text = strerror_r(errno, scratch, sizeof(scratch));
    size_t len = strnlen(text, sizeof(buffer) - 1);
    std::memcpy(buffer, text, len);
    buffer[len] = '\0';
    return 0;
}

Util::optional<std::string> RealPath(const std::string& path, std::string& error) {
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) {
        char text[256];
        FormatErrno(text);
        error = text;
        return {};
    }
    return std::string(resolved);
}

void SharedLibrary::Close() {
    if (handle) dlclose(handle);
    handle = nullptr;
}

} // namespace Sys
