// Fuzzes the server's answers to the sgame's service calls of major 0: a
// minor, then the call's values as the module would send them, against a
// server with four slots and a located game data region.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <sys/socket.h>

#include "common/IPCChannel.h"
#include "common/SGameMessages.h"
#include "engine/core/LegacyCvar.h"
#include "engine/server/GameVM.h"
#include "engine/server/ServerLocal.h"
#include "support/Drops.h"

namespace {

constexpr int SLOTS = 4;
constexpr int ENTITY_SIZE = 512;
constexpr int PLAYER_SIZE = 120;

struct Fixture {
    IPC::Channel channel;
    IPC::Socket peer;
    std::vector<uint8_t> region;

    Fixture() {
        auto pair = IPC::Socket::CreatePair();
        channel.SetSocket(std::move(pair.first));
        peer = std::move(pair.second);
        Cvar_RegisterLegacy("sv_maxclients", "4", CVAR_SERVERINFO | CVAR_LATCH);
        Cvar_SetString("sv_maxclients", "4");
        Cvar_RegisterLegacy("sv_maxclients", "4", CVAR_SERVERINFO | CVAR_LATCH);
        region.resize(static_cast<size_t>(ENTITY_SIZE) * MAX_GENTITIES + PLAYER_SIZE * SLOTS);
    }
    // Every run starts from the same server.
    void Reset() {
        svs.clients.assign(SLOTS, client_t{});
        std::memset(region.data(), 0, region.size());
        SV_LocateGameData(region.data(), static_cast<int64_t>(region.size()), 64, ENTITY_SIZE, PLAYER_SIZE);
        sv.state = SS_GAME;
    }
    // Replies are read and thrown away so the socket never fills.
    void Drain() {
        uint8_t buffer[IPC::RECV_BUFFER_SIZE + IPC::DATAGRAM_HEADER_SIZE];
        while (recv(peer.GetFD(), buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {}
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* fixture = new Fixture;
    if (size < 2) return 0;
    TestSupport::SpaceOutDrops();
    fixture->Reset();
    uint32_t minor = (data[0] | data[1] << 8) % 32;
    IPC::Reader reader;
    reader.Data().assign(data + 2, data + size);
    try {
        SV_GameVM().Syscall(IPC::Id(0, minor), reader, fixture->channel);
    } catch (const Sys::DropErr&) {
    }
    fixture->Drain();
    return 0;
}
