// A datagram sent to the engine's real socket reaches the client's packet
// handler through the event loop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/LegacyCvar.h"
#include "engine/network/net.h"
#include "engine/sys/EventQueue.h"

namespace {

// Follows one UDP datagram from a plain socket, through the engine's bound socket and the event
// queue, to the client handler. Recorder is that handler's end: it copies sender and bytes, and
// the test compares them after the event loop has run.
struct Recorder : Sys::EventTargets {
    std::vector<std::pair<netadr_t, std::string>> client;
    void ClientPacketEvent(const netadr_t& from, const uint8_t* data, size_t length) override {
        client.emplace_back(from, std::string(reinterpret_cast<const char*>(data), length));
    }
};

TEST(PacketReader, DatagramOnLoopbackReachesTheClientHandler) {
    Cvar_RegisterLegacy("sv_running", "0", CVAR_ROM);
    for (auto setting : {std::pair<const char*, const char*>{"net_enabled", "1"}, {"net_ip", "127.0.0.1"},
                         {"net_socksEnabled", "0"}, {"net_mcast6addr", ""}})
        Cvar_SetString(setting.first, setting.second);
    NET_Configure(true);
    ASSERT_NE(NetDetail::IPv4Socket(), -1);

    sockaddr_in engine{};
    socklen_t length = sizeof(engine);
    // The engine's bound address and port are read back from the socket, so the test depends on no
    // fixed port.
    ASSERT_EQ(getsockname(NetDetail::IPv4Socket(), reinterpret_cast<sockaddr*>(&engine), &length), 0);
    int peer = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(peer, 0);
    // The last hex escape stops at 'g', which is no hex digit: four 0xff bytes and 11 characters
    // make 15 bytes.
    const std::string text = "\xff\xff\xff\xffgetinfo xyz";
    ASSERT_EQ(sendto(peer, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&engine), sizeof(engine)),
              static_cast<ssize_t>(text.size()));

    Recorder recorder;
    Sys::SetEventTargets(&recorder);
    // Bounded at 100 rounds, so a lost datagram ends in the size check below and not in a hang.
    for (int i = 0; i < 100 && recorder.client.empty(); i++) {
        NET_Sleep(20);
        Com_EventLoop();
    }
    // The recorder is a local, so its pointer must be withdrawn before the test returns.
    Sys::SetEventTargets(nullptr);
    close(peer);
    NET_Configure(false);

    ASSERT_EQ(recorder.client.size(), 1u);
    EXPECT_EQ(recorder.client[0].second, text);
    EXPECT_EQ(recorder.client[0].first.type, NETADR_IP);
    EXPECT_EQ(recorder.client[0].first.ipv4[0], 127);
}

} // namespace
