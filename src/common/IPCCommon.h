// Constants, message ids and the failure path of the game-module message layer,
// shared by the engine and the game modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/String.h"

namespace IPC {

// A message id is (major << 16) | minor; two ids are reserved.
constexpr uint32_t Id(uint32_t major, uint32_t minor) { return (major << 16) | (minor & 0xFFFF); }
constexpr uint32_t IdMajor(uint32_t id) { return id >> 16; }
constexpr uint32_t IdMinor(uint32_t id) { return id & 0xFFFF; }
constexpr uint32_t ID_RETURN = 0xFFFFFFFF; // reply to the synchronous message being waited for
constexpr uint32_t ID_EXIT = 0xFFFFFFFE;   // the engine ends the module; never answered

// Datagram layout and limits.
constexpr uint32_t DATAGRAM_MAGIC = 0xD3C0DE01;
constexpr size_t DATAGRAM_HEADER_SIZE = 16;
constexpr size_t MAX_SEND_DATA = 4096;        // data bytes the sender puts into one datagram
constexpr size_t MAX_DESCRIPTORS = 8;         // descriptors per datagram, either way
constexpr size_t RECV_BUFFER_SIZE = 131320;   // bytes one datagram may carry after its header
constexpr uint8_t DESCRIPTOR_END_MARK = 0xFF;
// A message joined from several datagrams, either way. A peer streaming
// fragments without end is refused here instead of filling our memory; the
// largest legitimate messages (game states, skeletons, 64 KiB blocks) stay
// far below. Descriptors are capped alike, so a peer cannot use up ours.
constexpr size_t MAX_JOINED_MESSAGE_SIZE = 8 << 20;
constexpr size_t MAX_JOINED_MESSAGE_HANDLES = 256;

// Descriptor kinds as sent on the wire.
constexpr uint32_t DESC_HOST_FILE = 2;
constexpr uint32_t DESC_SHARED_MEMORY = 7;
constexpr uint32_t DESC_PLAIN = 13;

// A malformed message, a failed socket operation or a refused request. The
// engine turns these into drop errors (see SetFailHandler); a module ends.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// How failures leave the message layer: the handler must not return. The
// default throws IPC::Error. Set once at start-up, before any thread uses IPC.
using FailHandler = void (*)(const std::string& message);
void SetFailHandler(FailHandler handler);

[[noreturn]] void Fail(const std::string& message);
template <typename... Args>
[[noreturn]] void Fail(Str::StringRef format, const Args&... args) {
    Fail(Str::Format(format, args...));
}

} // namespace IPC
