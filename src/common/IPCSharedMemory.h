// Shared-memory objects passed between the engine and a game module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/IPCBuffer.h"

namespace IPC {

// A mapped shared-memory object: descriptor, address and mapped size.
class SharedMemory {
public:
    SharedMemory() = default;
    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    ~SharedMemory() { Close(); }

    // Creates a new anonymous object of size bytes (a unique name, created
    // exclusively, unlinked at once) and maps it. Fails with "IPC: Failed to
    // create shared memory object of size %zu: %s".
    static SharedMemory Create(size_t size);
    // Takes ownership of fd and maps it shared, read-write, from offset 0,
    // never beyond the object's real size (a peer's claim may be larger).
    // Fails with "IPC: Failed to map shared memory object of size %zu: %s";
    // fd is closed then.
    static SharedMemory Map(int fd, size_t size);

    void* GetBase() const { return base_; }
    size_t GetSize() const { return size_; }
    int GetFD() const { return fd_; }
    // Unmaps and closes; safe when closed.
    void Close();

    HandleRecord GetHandle() const { return {fd_, DESC_SHARED_MEMORY, size_}; }

private:
    int fd_ = -1;
    void* base_ = nullptr;
    size_t size_ = 0;
};

} // namespace IPC
