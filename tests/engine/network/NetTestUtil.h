// Helpers shared by the network tests: drop capture and message set-up.
#pragma once

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/network/msg.h"
#include "engine/network/net_seam.h"
#include "support/Drops.h"

namespace NetTest {

using TestSupport::DropMessage;

// A bit-stream message over its own MAX_MSGLEN buffer.
struct Message {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(MAX_MSGLEN);
    msg_t msg;
    Message() { MSG_Init(&msg, buffer.data()); }
    std::vector<uint8_t> Bytes() const { return {buffer.begin(), buffer.begin() + msg.length}; }
    // Rewinds for reading what was written.
    void BeginReading() {
        msg.readOffset = 0;
        msg.bitPos = 0;
    }
};

// Seeds for randomised tests: ORVANE_TEST_SEED repeats one run.
inline uint32_t TestSeed() {
    if (const char* s = std::getenv("ORVANE_TEST_SEED")) return uint32_t(std::strtoul(s, nullptr, 10));
    return std::random_device{}();
}

} // namespace NetTest
