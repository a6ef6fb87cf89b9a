// A server of four slots with a located game data region and no module or
// sockets, for fuzzing what the server reads from the network. Whatever it
// would send goes nowhere: no socket is open.
#pragma once

#include <cstring>
#include <vector>

#include "engine/core/Cvar.h"
#include "engine/core/LegacyCvar.h"
#include "engine/server/Server.h"
#include "engine/server/ServerLocal.h"
#include "engine/server/sv_download.h"
#include "support/Drops.h"

namespace FuzzServer {

constexpr int SLOTS = 4;
constexpr int ENTITY_SIZE = 512;
constexpr int PLAYER_SIZE = 120;

struct Fixture {
    std::vector<uint8_t> region;

    Fixture() {
        Cvar_RegisterLegacy("sv_running", "0", CVAR_ROM);
        Cvar_RegisterLegacy("cl_running", "0", CVAR_ROM);
        Cvar_RegisterLegacy("com_speeds", "0", 0);
        Cvar_RegisterLegacy("sv_maxclients", "4", CVAR_SERVERINFO | CVAR_LATCH);
        Cvar_SetString("sv_maxclients", "4");
        Cvar_RegisterLegacy("sv_maxclients", "4", CVAR_SERVERINFO | CVAR_LATCH);
        SV_RegisterCvars();
        Cvar_SetString("sv_maxclients", "4");
        Cvar_SetString("sv_running", "1");
        Cvar::SetValueForce("server.private", "0");
        region.resize(static_cast<size_t>(ENTITY_SIZE) * MAX_GENTITIES + PLAYER_SIZE * SLOTS);
    }
    // Every run starts from the same server.
    void Reset() {
        TestSupport::SpaceOutDrops();
        svs.clients.assign(SLOTS, client_t{});
        svs.numSnapshotEntities = SLOTS * MAX_SNAPSHOT_ENTITIES;
        svs.snapshotEntities.assign(static_cast<size_t>(svs.numSnapshotEntities), entityState_t{});
        std::memset(region.data(), 0, region.size());
        SV_LocateGameData(region.data(), static_cast<int64_t>(region.size()), 64, ENTITY_SIZE, PLAYER_SIZE);
        sv.state = SS_GAME;
        sv.serverId = 1234;
    }
    // What a run left behind goes within the run: libFuzzer counts a run
    // whose allocations outlive it as a possible leak, and after many such
    // runs stops looking for leaks at all.
    void End() {
        for (client_t& cl : svs.clients) {
            SV_ClientQueue(cl).Clear();
            SV_ClearClientDownload(cl);
        }
        svs.clients.assign(SLOTS, client_t{});
        SV_ClearChallenges();
        SV_ClearQueryRecords();
    }
};

} // namespace FuzzServer
