// Datagram framing and descriptor passing over SOCK_SEQPACKET sockets.
#include "common/IPCSocket.h"

#include <cerrno>
#include <memory>

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "common/ByteCopy.h"

namespace IPC {

namespace {

std::string ErrnoText(int err) {
    char buf[256];
    // GNU strerror_r may return a static text instead of filling the buffer.
    return strerror_r(err, buf, sizeof(buf));
}

size_t EntrySize(uint32_t kind) {
    switch (kind) {
    case DESC_SHARED_MEMORY: return 13;
    case DESC_HOST_FILE: return 9;
    default: return 5;
    }
}

// Descriptor block for k handles: entries, end mark, zero padding to 16.
size_t BuildBlock(const HandleRecord* handles, size_t k, uint8_t* out) {
    size_t pos = 0;
    for (size_t i = 0; i < k; i++) {
        const HandleRecord& h = handles[i];
        out[pos] = static_cast<uint8_t>(h.kind);
        std::memset(out + pos + 1, 0, 4);
        if (h.kind == DESC_SHARED_MEMORY) {
            uint64_t size = h.sizeOrMode;
            std::memcpy(out + pos + 5, &size, 8);
        } else if (h.kind == DESC_HOST_FILE) {
            uint32_t mode = static_cast<uint32_t>(h.sizeOrMode);
            std::memcpy(out + pos + 5, &mode, 4);
        }
        pos += EntrySize(h.kind);
    }
    size_t d = (pos + 16) & ~size_t(15);
    out[pos] = DESCRIPTOR_END_MARK;
    std::memset(out + pos + 1, 0, d - pos - 1);
    return d;
}

// Largest block: 8 kind-7 entries and the end mark, rounded up.
constexpr size_t MAX_BLOCK = (MAX_DESCRIPTORS * 13 + 16) & ~size_t(15);

// Aligned as the kernel's buffers, so its copy into ours stays on its fast path.
struct alignas(64) RecvBuffer {
    uint8_t bytes[DATAGRAM_HEADER_SIZE + RECV_BUFFER_SIZE];
};

uint8_t* ThreadRecvBuffer() {
    // Made at the thread's first receive, freed when the thread ends.
    thread_local std::unique_ptr<RecvBuffer> buffer;
    if (!buffer) buffer.reset(new RecvBuffer);
    return buffer->bytes;
}

void CloseUntaken(int* fds, size_t numFds) {
    for (size_t i = 0; i < numFds; i++) {
        if (fds[i] != -1) close(fds[i]);
        fds[i] = -1;
    }
}

// A datagram without descriptors goes out as one contiguous buffer through
// send(): gathering four pieces through sendmsg() cost the kernel a fifth
// more per round trip of a small call than the bare socket. The buffer is
// aligned as the kernel's own, and filled in pieces (ByteCopy.h): the
// kernel's copy of data that sat a few bytes off its own alignment, and the
// C library's long copies, each made a 64 KiB message half as slow again.
void SendPlain(int fd, const uint32_t (&header)[4], uint8_t more, const uint8_t* data, size_t len) {
    alignas(64) uint8_t packet[DATAGRAM_HEADER_SIZE + 1 + MAX_SEND_DATA];
    std::memcpy(packet, header, DATAGRAM_HEADER_SIZE);
    packet[DATAGRAM_HEADER_SIZE] = more;
    Util::CopyInPieces(packet + DATAGRAM_HEADER_SIZE + 1, data, len);
    ssize_t sent;
    do {
        sent = send(fd, packet, DATAGRAM_HEADER_SIZE + 1 + len, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) Fail("IPC: Failed to send message: %s", ErrnoText(errno));
}

} // namespace

void FileDesc::Close() {
    if (fd_ != -1) close(fd_);
    fd_ = -1;
}

void Socket::Close() {
    if (fd_ != -1) close(fd_);
    fd_ = -1;
}

std::pair<Socket, Socket> Socket::CreatePair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
        Fail("IPC: Failed to create socket pair: %s", ErrnoText(errno));
    return {Socket(fds[0]), Socket(fds[1])};
}

std::vector<uint8_t> EncodeDatagram(const HandleRecord* handles, size_t numHandles, bool more,
                                    const uint8_t* data, size_t len) {
    uint8_t block[MAX_BLOCK];
    size_t d = numHandles ? BuildBlock(handles, numHandles, block) : 0;
    std::vector<uint8_t> out(DATAGRAM_HEADER_SIZE + d + 1 + len);
    uint32_t header[4] = {DATAGRAM_MAGIC, static_cast<uint32_t>(d), 0, 0};
    std::memcpy(out.data(), header, sizeof(header));
    if (d) std::memcpy(out.data() + DATAGRAM_HEADER_SIZE, block, d);
    out[DATAGRAM_HEADER_SIZE + d] = more ? 1 : 0;
    if (len) std::memcpy(out.data() + DATAGRAM_HEADER_SIZE + d + 1, data, len);
    return out;
}

void Socket::SendMsg(const Writer& writer) const {
    const std::vector<uint8_t>& data = writer.GetData();
    const std::vector<HandleRecord>& handles = writer.GetHandles();
    size_t dataPos = 0, handlePos = 0;
    while (dataPos < data.size() || handlePos < handles.size()) {
        size_t r = data.size() - dataPos, h = handles.size() - handlePos;
        size_t n = std::min(r, MAX_SEND_DATA), k = std::min(h, MAX_DESCRIPTORS);
        uint8_t more = (r > MAX_SEND_DATA || h > MAX_DESCRIPTORS) ? 1 : 0;

        uint8_t block[MAX_BLOCK];
        size_t d = 0;
        int fds[MAX_DESCRIPTORS];
        if (k > 0) {
            for (size_t i = 0; i < k; i++) {
                fds[i] = handles[handlePos + i].fd;
                if (fds[i] == -1) Fail("IPC: Tried to send an invalid handle");
            }
            d = BuildBlock(&handles[handlePos], k, block);
        }
        uint32_t header[4] = {DATAGRAM_MAGIC, static_cast<uint32_t>(d), 0, 0};
        if (k == 0) {
            SendPlain(fd_, header, more, data.data() + dataPos, n);
            dataPos += n;
            continue;
        }
        iovec iov[4] = {
            {header, sizeof(header)},
            {block, d},
            {&more, 1},
            {const_cast<uint8_t*>(data.data() + dataPos), n},
        };
        msghdr msg = {};
        msg.msg_iov = iov;
        msg.msg_iovlen = 4;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MAX_DESCRIPTORS)];
        if (k > 0) {
            msg.msg_control = control;
            msg.msg_controllen = CMSG_SPACE(sizeof(int) * k);
            cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
            cmsg->cmsg_level = SOL_SOCKET;
            cmsg->cmsg_type = SCM_RIGHTS;
            cmsg->cmsg_len = CMSG_LEN(sizeof(int) * k);
            std::memcpy(CMSG_DATA(cmsg), fds, sizeof(int) * k);
        }
        ssize_t sent;
        do {
            sent = sendmsg(fd_, &msg, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0) Fail("IPC: Failed to send message: %s", ErrnoText(errno));
        dataPos += n;
        handlePos += k;
    }
}

bool DecodeDatagram(const uint8_t* packet, size_t len, int* fds, size_t numFds, Reader& reader) {
    uint32_t magic, d;
    if (len < DATAGRAM_HEADER_SIZE) {
        CloseUntaken(fds, numFds);
        Fail("IPC: Message with invalid header");
    }
    std::memcpy(&magic, packet, 4);
    std::memcpy(&d, packet + 4, 4);
    // The block and the flag byte after it must lie inside the packet.
    if (magic != DATAGRAM_MAGIC || static_cast<uint64_t>(d) + DATAGRAM_HEADER_SIZE + 1 > len) {
        CloseUntaken(fds, numFds);
        Fail("IPC: Message with invalid header");
    }

    std::vector<HandleRecord>& handles = reader.Handles();
    size_t oldHandles = handles.size();
    const uint8_t* block = packet + DATAGRAM_HEADER_SIZE;
    size_t pos = 0, nextFd = 0;
    auto fail = [&](const std::string& text) {
        // Descriptors given to records of this datagram go back to the pool.
        for (size_t i = oldHandles; i < handles.size(); i++)
            if (handles[i].fd != -1) close(handles[i].fd);
        handles.resize(oldHandles);
        CloseUntaken(fds, numFds);
        Fail(text);
    };
    while (pos < d && block[pos] != DESCRIPTOR_END_MARK) {
        uint8_t kind = block[pos++];
        if (kind != DESC_HOST_FILE && kind != DESC_SHARED_MEMORY && kind != DESC_PLAIN)
            fail(Str::Format("IPC: Unrecognized descriptor tag in message: %02x", kind));
        if (d - pos < 4) fail("IPC: Descriptor flags missing from message");
        pos += 4;
        HandleRecord h;
        h.kind = kind;
        if (kind == DESC_SHARED_MEMORY) {
            if (d - pos < 8) fail("IPC: Shared memory size missing from message");
            std::memcpy(&h.sizeOrMode, block + pos, 8);
            pos += 8;
        } else if (kind == DESC_HOST_FILE) {
            if (d - pos < 4) fail("IPC: Host file mode missing from message");
            uint32_t mode;
            std::memcpy(&mode, block + pos, 4);
            h.sizeOrMode = mode;
            pos += 4;
        }
        // Entries beyond the descriptors that arrived get none.
        if (nextFd < numFds) {
            h.fd = fds[nextFd];
            fds[nextFd++] = -1;
        }
        handles.push_back(h);
    }
    // Descriptors the block does not list are not ours to keep.
    CloseUntaken(fds, numFds);

    bool more = packet[DATAGRAM_HEADER_SIZE + d] != 0;
    size_t dataStart = DATAGRAM_HEADER_SIZE + d + 1;
    Util::AppendInPieces(reader.Data(), packet + dataStart, len - dataStart);
    return more;
}

bool Socket::RecvMsg(Reader& reader) const {
    uint8_t* buffer = ThreadRecvBuffer();
    iovec iov = {buffer, DATAGRAM_HEADER_SIZE + RECV_BUFFER_SIZE};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MAX_DESCRIPTORS)];
    msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t len;
    do {
        len = recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC);
    } while (len < 0 && errno == EINTR);
    int err = errno;

    int fds[MAX_DESCRIPTORS];
    size_t numFds = 0;
    for (size_t i = 0; i < MAX_DESCRIPTORS; i++) fds[i] = -1;
    if (len >= 0) {
        for (cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg; cmsg = CMSG_NXTHDR(&msg, cmsg)) {
            if (cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_type != SCM_RIGHTS) continue;
            size_t count = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; i++) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(cmsg) + i * sizeof(int), sizeof(int));
                if (numFds < MAX_DESCRIPTORS)
                    fds[numFds++] = fd;
                else
                    close(fd);
            }
        }
    }

    if (len < 0) Fail("IPC: Failed to receive message: %s", ErrnoText(err));
    if (msg.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) {
        CloseUntaken(fds, numFds);
        Fail("IPC: Recieved truncated message");
    }
    if (len == 0) {
        CloseUntaken(fds, numFds);
        Fail("IPC: Socket closed by remote end");
    }
    return DecodeDatagram(buffer, static_cast<size_t>(len), fds, numFds, reader);
}

} // namespace IPC
