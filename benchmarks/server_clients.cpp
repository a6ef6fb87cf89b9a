// One server frame with 64 probe clients connected over UDP on 127.0.0.1 and
// 1,024 entities, against the frame budget of 25 ms at sv_fps 40
// ("budget_fraction" is the measured frame time over that budget). Two
// cases: every moving entity broadcast to every client, and every entity
// passing the visibility test. Between frames (not timed) each probe reads
// its snapshot and answers with a move, so the server codes deltas.
// Measured at load 15: 0.96 and 1.09 ms (3.8% and 4.4% of the budget).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/LegacyCvar.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/network/net.h"
#include "engine/server/Server.h"
#include "engine/server/ServerLocal.h"
#include "engine/sys/FrameLoop.h"
#include "engine/vm/VMEnvironment.h"
#include "ServerBenchEnv.h"
#include "support/Probe.h"
#include "support/ServerPackets.h"

namespace {

constexpr double FRAME_BUDGET_SECONDS = 0.025;
constexpr int CLIENTS = 64;

struct Peer {
    std::unique_ptr<Probe::UdpLink> link;
    std::unique_ptr<Probe::Client> client;
};

void Pump(std::vector<Peer>& peers) {
    TestSupport::DeliverServerPackets();
    for (Peer& p : peers)
        for (const Probe::Bytes& packet : p.link->Receive()) p.client->Receive(packet);
}

void Answer(std::vector<Peer>& peers) {
    for (Peer& p : peers) {
        if (!p.client->Connected()) continue;
        usercmd_t cmd{};
        cmd.serverTime = sv.time;
        cmd.forwardmove = 10;
        p.client->SendMessage({cmd});
    }
}

bool StartServer(bool broadcast, std::vector<Peer>& peers) {
    ServerBench::Prepare(3, [] {
        Cvar_RegisterLegacy("com_speeds", "0", 0);
        // A socket on 127.0.0.1 only: no IPv6, no LAN group; masters stay empty.
        Cvar_RegisterLegacy("net_enabled", "9", CVAR_LATCH);
        Cvar_SetString("net_enabled", "9");
        Cvar_RegisterLegacy("net_ip", "127.0.0.1", CVAR_LATCH);
        Cvar_SetString("net_ip", "127.0.0.1");
        Cvar_RegisterLegacy("net_port", "0", CVAR_LATCH);
        Cvar_SetString("net_port", "0");
    });
    Cvar_SetString("sv_maxclients", "64");
    Cvar::SetValue("sgame.entities", std::to_string(MAX_GENTITIES - CLIENTS));
    Cvar::SetValue("sgame.broadcast", broadcast ? "1" : "0");
    // The map's server id is the frame time, which clients start out without.
    static struct : Sys::FrameClock {
        int64_t Milliseconds() override { return 5000; }
        void Sleep(int) override {}
    } clock;
    Sys::RecordFrameTime(clock);
    Cmd::ExecuteCommand("map plaza");
    if (!SV_Running() || sv.numEntities != MAX_GENTITIES) return false;
    MSG_InstallPlayerStateTable(PS_TABLE_CLIENT, MSG_PlayerStateFields(PS_TABLE_SERVER),
                                MSG_PlayerStateSize(PS_TABLE_SERVER));
    int port = Cvar_IntegerValue("net_currentPort");
    peers.clear();
    for (int i = 0; i < CLIENTS; i++) {
        Peer p;
        p.link = std::make_unique<Probe::UdpLink>(port);
        Probe::UdpLink* link = p.link.get();
        p.client = std::make_unique<Probe::Client>([link](const Probe::Bytes& b) { link->Send(b); }, 2000 + i);
        p.client->StartConnect("\\name\\bench" + std::to_string(i));
        peers.push_back(std::move(p));
    }
    for (int i = 0; i < 80; i++) {
        Pump(peers);
        Answer(peers);
        Pump(peers);
        SV_Frame(25);
    }
    int active = 0;
    for (const client_t& cl : svs.clients)
        if (cl.state == CS_ACTIVE) active++;
    if (active != CLIENTS) std::fprintf(stderr, "%d of %d clients active\n", active, CLIENTS);
    return active == CLIENTS;
}

void BM_ServerFrame64Clients(benchmark::State& state) {
    std::vector<Peer> peers;
    bool broadcast = state.range(0) != 0;
    if (!StartServer(broadcast, peers)) {
        state.SkipWithError("the server did not take 64 active clients with 1024 entities");
        SV_Shutdown("benchmark over");
        return;
    }
    size_t entities = 0;
    for (auto _ : state) {
        SV_Frame(25);
        state.PauseTiming();
        Pump(peers);
        Answer(peers);
        Pump(peers);
        state.ResumeTiming();
    }
    for (const Peer& p : peers) entities += p.client->Latest().entities.size();
    SV_Shutdown("benchmark over");
    state.counters["entities_per_snapshot"] = static_cast<double>(entities) / CLIENTS;
    state.counters["budget_fraction"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * FRAME_BUDGET_SECONDS,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ServerFrame64Clients)->ArgName("broadcast")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
