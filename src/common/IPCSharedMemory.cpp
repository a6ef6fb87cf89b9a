// Shared-memory objects: creation in the manner of the sandbox runtime, and
// mapping bounded by the object's real size.
#include "common/IPCSharedMemory.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace IPC {

namespace {
std::string ErrnoText(int err) {
    char buf[256];
    // The returned pointer is used because the GNU strerror_r may return a static text and leave
    // buf untouched.
    return strerror_r(err, buf, sizeof(buf));
}
} // namespace

// The source is left with -1, null and 0, so a later Close on it does nothing.
SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), base_(std::exchange(other.base_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void SharedMemory::Close() {
    // Needs size_ as Map stored it, so it runs before the fields are cleared. The cleared fields
    // make a second Close harmless.
    if (base_) munmap(base_, size_);
    base_ = nullptr;
    size_ = 0;
    if (fd_ != -1) close(fd_);
    fd_ = -1;
}

SharedMemory SharedMemory::Create(size_t size) {
    static std::atomic<unsigned> counter{0};
    if (size == 0) Fail("IPC: Failed to create shared memory object of size %zu: %s", size, ErrnoText(EINVAL));
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd == -1; attempt++) {
        // The process id and the atomic counter keep concurrent calls apart. A name that already
        // exists gives EEXIST, and the next attempt takes the next number; other errors end the
        // loop.
        std::string name = Str::Format("/orvane-shm-%d-%u", static_cast<int>(getpid()), counter++);
        fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // The object lives on through its descriptor and mappings, so dropping the name at once
        // leaves nothing behind if the process dies.
        if (fd != -1) shm_unlink(name.c_str());
        else if (errno != EEXIST) break;
    }
    if (fd == -1) Fail("IPC: Failed to create shared memory object of size %zu: %s", size, ErrnoText(errno));
    // A new object has length 0, and Map would cut the mapping to that.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        // Saved first, since close may change errno.
        int err = errno;
        close(fd);
        Fail("IPC: Failed to create shared memory object of size %zu: %s", size, ErrnoText(err));
    }
    return Map(fd, size);
}

// Takes over fd: the result owns it, and on failure it is closed here, so Create does not close it
// after this call.
SharedMemory SharedMemory::Map(int fd, size_t size) {
    struct stat st;
    size_t mapSize = size;
    // Pages past the end of the object would fault on access, so a size
    // claimed by the other side is cut to what the object holds.
    if (fd != -1 && fstat(fd, &st) == 0 && st.st_size >= 0 && static_cast<uint64_t>(st.st_size) < mapSize)
        mapSize = static_cast<size_t>(st.st_size);
    void* base = fd == -1 ? MAP_FAILED : mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        int err = fd == -1 ? EBADF : errno;
        if (fd != -1) close(fd);
        Fail("IPC: Failed to map shared memory object of size %zu: %s", size, ErrnoText(err));
    }
    SharedMemory shm;
    shm.fd_ = fd;
    shm.base_ = base;
    // The mapped length, which may be below the requested one: 8192 asked of a 4096-byte object
    // gives 4096.
    shm.size_ = mapSize;
    return shm;
}

} // namespace IPC
