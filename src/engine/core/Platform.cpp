// System wrappers.
#include "engine/core/Platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/random.h>

#include "engine/core/Errors.h"

namespace Sys {

void FillRandomBytes(void* buffer, size_t size) {
    ssize_t got = getrandom(buffer, size, GRND_NONBLOCK);
    if (got < 0 || static_cast<size_t>(got) != size) {
        if (got >= 0) errno = EAGAIN; // a short read leaves bytes unfilled: as bad as a failure
        char text[256];
        FormatErrno(text);
        FatalError("Failed getrandom syscall: %s", text);
    }
}

void* AlignedAlloc(size_t size) {
    void* block = nullptr;
    if (posix_memalign(&block, 64, size) != 0) return nullptr;
    return block;
}

void AlignedFree(void* block) { std::free(block); }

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
