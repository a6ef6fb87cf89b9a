// One 1,300-byte datagram sent and received on 127.0.0.1: the engine's
// NET_SendPacket and NET_GetPacket against a raw sendto/recvfrom loop on a
// socket of the same kind, and a channel message through the loopback queues.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/LegacyCvar.h"
#include "engine/network/net.h"
#include "engine/network/netchan.h"

namespace {

constexpr int PACKET = 1300;

// Both loops send to their own socket, so each iteration is one send and one receive.
void RawSendRecv(benchmark::State& state) {
    int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    int on = 1;
    ioctl(fd, FIONBIO, &on);
    sockaddr_in self = {};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof(self));
    socklen_t length = sizeof(self);
    getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length);

    std::vector<uint8_t> out(PACKET, 0x5A);
    std::vector<uint8_t> in(MAX_MSGLEN);
    for (auto _ : state) {
        sendto(fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&self), sizeof(self));
        sockaddr_storage from;
        socklen_t fromLength = sizeof(from);
        ssize_t got = recvfrom(fd, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got != PACKET) state.SkipWithError("lost a datagram");
        benchmark::DoNotOptimize(in.data());
    }
    close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * PACKET);
}
BENCHMARK(RawSendRecv);

void EngineSendRecv(benchmark::State& state) {
    Cvar_SetString("net_enabled", "1");
    Cvar_SetString("net_ip", "127.0.0.1");
    NET_Configure(true);
    netadr_t self = {};
    self.type = NETADR_IP;
    self.ipv4[0] = 127;
    self.ipv4[3] = 1;
    self.port = htons(uint16_t(Cvar_IntegerValue("net_currentPort")));

    std::vector<uint8_t> out(PACKET, 0x5A);
    std::vector<uint8_t> in(MAX_MSGLEN);
    msg_t msg;
    MSG_InitOOB(&msg, in.data(), MAX_MSGLEN);
    for (auto _ : state) {
        NET_SendPacket(NETSRC_CLIENT, PACKET, out.data(), self);
        netadr_t from;
        if (!NET_GetPacket(&from, &msg) || msg.length != PACKET) state.SkipWithError("lost a datagram");
        benchmark::DoNotOptimize(msg.data);
    }
    NET_Configure(false);
    state.SetBytesProcessed(int64_t(state.iterations()) * PACKET);
}
BENCHMARK(EngineSendRecv);

// A 1,299-byte channel message (the largest unfragmented one) from the client
// to the server through the loopback queue.
void NetchanLoopback(benchmark::State& state) {
    const netadr_t loopback = {NETADR_LOOPBACK, {}, {}, 0, 0, 0, 0};
    auto client = std::make_unique<netchan_t>();
    auto server = std::make_unique<netchan_t>();
    Netchan_Start(client.get(), NETSRC_CLIENT, loopback, 0);
    Netchan_Start(server.get(), NETSRC_SERVER, loopback, 0);
    std::vector<uint8_t> out(FRAGMENT_SIZE - 1, 0x5A);
    std::vector<uint8_t> in(MAX_MSGLEN);
    msg_t msg;
    MSG_InitOOB(&msg, in.data(), MAX_MSGLEN);
    for (auto _ : state) {
        Netchan_Transmit(client.get(), int(out.size()), out.data());
        netadr_t from;
        if (!NET_GetLoopPacket(NETSRC_SERVER, &from, &msg) || !Netchan_Process(server.get(), &msg))
            state.SkipWithError("lost a message");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(NetchanLoopback);

} // namespace

BENCHMARK_MAIN();
