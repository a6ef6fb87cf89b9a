// Owned descriptors and one end of a sequenced-packet socket pair carrying
// framed datagrams with descriptor passing. A socket is used by one thread at
// a time; failures raise IPC failures (Fail) with the texts given below.
#pragma once

#include <utility>

#include "common/IPCBuffer.h"

namespace IPC {

// An owned descriptor (-1 when none).
class FileDesc {
public:
    FileDesc() = default;
    explicit FileDesc(int fd) : fd_(fd) {}
    FileDesc(FileDesc&& other) noexcept : fd_(other.Release()) {}
    FileDesc& operator=(FileDesc&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = other.Release();
        }
        return *this;
    }
    FileDesc(const FileDesc&) = delete;
    FileDesc& operator=(const FileDesc&) = delete;
    ~FileDesc() { Close(); }

    int GetFD() const { return fd_; }
    bool IsValid() const { return fd_ != -1; }
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Close();

private:
    int fd_ = -1;
};

// A host file passed with its mode (descriptor kind 2).
struct FileHandle {
    FileDesc desc;
    uint32_t mode = 0;
};

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { Close(); }

    int GetFD() const { return fd_; }
    bool IsValid() const { return fd_ != -1; }
    int Release() { return std::exchange(fd_, -1); }
    void Close();

    // Sends the writer's data and handles as one or more datagrams. Fails with
    // "IPC: Tried to send an invalid handle" or "IPC: Failed to send message: %s".
    void SendMsg(const Writer& writer) const;
    // Receives one datagram, appends its data and handles to the reader and
    // returns its more-fragments flag. Blocks, bounded by the socket's receive
    // time-out. Descriptors arrive close-on-exec.
    bool RecvMsg(Reader& reader) const;

    // A SOCK_SEQPACKET pair, both ends close-on-exec; "IPC: Failed to create
    // socket pair: %s" on failure.
    static std::pair<Socket, Socket> CreatePair();

private:
    int fd_ = -1;
};

// Builds the bytes of one datagram (header, descriptor block, flag, data)
// without the descriptors themselves; exposed for the tests of the wire format.
std::vector<uint8_t> EncodeDatagram(const HandleRecord* handles, size_t numHandles, bool more,
                                    const uint8_t* data, size_t len);
// Parses the bytes of one received datagram whose descriptors arrived in
// fds[0..numFds) into the reader; returns the more-fragments flag. Closes
// every descriptor that no handle took, also when it fails.
bool DecodeDatagram(const uint8_t* packet, size_t len, int* fds, size_t numFds, Reader& reader);

} // namespace IPC
