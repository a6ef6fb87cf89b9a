// The life of a running map: start, shutdown, configstrings, the reliable
// server-command queue and the game data region the module describes.
#include <algorithm>
#include <cstring>
#include <random>

#include "common/SGameMessages.h"
#include "engine/collision/CollisionModel.h"
#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/InfoString.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/core/Platform.h"
#include "engine/core/Translation.h"
#include "engine/filesystem/BasePaks.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/network/net.h"
#include "engine/server/GameVM.h"
#include "engine/server/Server.h"
#include "engine/server/ServerLocal.h"
#include "engine/server/sv_master.h"
#include "engine/server/sv_download.h"
#include "engine/sys/Application.h"
#include "engine/sys/FrameLoop.h"

// Builds up and takes down a running map and owns the two records the server code shares: sv for
// the current map, cleared at every map start, and svs for the slots and counters that outlive a
// map until shutdown. SV_SpawnServer ends the old module, loads packages and collision map, starts
// the new module, lets it settle and asks the connected clients in again. Texts for clients pass
// from SV_SetConfigstring through SV_UpdateConfigstrings into each slot's ring of reliable
// commands. The module's entity and player records are reached through the region that
// SV_LocateGameData has checked.
server_t sv;
serverStatic_t svs;

namespace {

MapLoadingHook mapLoadingHook = nullptr;

// The longest "sv_paks" text.
constexpr size_t MAX_PAKS_TEXT = 8191;

// Test seams: the process's first server starts its time, and its first map
// its snapshot-entity counter, where the environment variables
// ORVANE_TEST_SERVER_TIME_START and ORVANE_TEST_SNAPSHOT_ENTITIES_START say
// (0..INT32_MAX; anything else counts as 0), so that a test reaches the
// restarts at their limits without running for weeks. The restart itself
// and every later start begin at 0.
int TestStart(const char* name) { return static_cast<int>(Sys::TestSeamValue(name, INT32_MAX)); }
// These two flags stand outside svs because SV_Shutdown resets that record, and the start values
// apply only once per process.
bool timeStartTaken = false;
bool snapshotEntitiesStartTaken = false;

// Runs once per server, when none is running. A second call without SV_Shutdown in between is
// fatal.
void SV_Startup() {
    if (svs.initialized) Sys::FatalError("SV_Startup: svs.initialized");
    if (!timeStartTaken) {
        timeStartTaken = true;
        svs.time = TestStart("ORVANE_TEST_SERVER_TIME_START");
    }
    // The bound comes first, because the number of slots and the size of the snapshot pool are
    // both taken from the cvar it settles.
    SV_BoundMaxClients(1);
    svs.clients.assign(static_cast<size_t>(SV_MaxClients()), client_t{});
    svs.initialized = true;
    svs.numSnapshotEntities = SV_MaxClients() * MAX_SNAPSHOT_ENTITIES;
    Cvar_SetString("sv_running", "1");
    NET_Configure(true);
    NET_JoinMulticast6();
}

// Resizes the slot array while clients stay connected. Slots keep their numbers, so the count
// cannot fall below the highest one in use: with slot 12 connected and 8 requested, 13 slots
// remain.
void SV_ChangeMaxClients() {
    int highest = 0;
    for (size_t i = 0; i < svs.clients.size(); i++)
        if (svs.clients[i].state >= CS_CONNECTED) highest = static_cast<int>(i);
    SV_BoundMaxClients(highest + 1);
    int count = SV_MaxClients();
    if (count == static_cast<int>(svs.clients.size())) return;
    std::vector<client_t> slots(static_cast<size_t>(count), client_t{});
    for (int i = 0; i <= highest && i < count && i < static_cast<int>(svs.clients.size()); i++)
        if (svs.clients[i].state >= CS_CONNECTED) slots[i] = svs.clients[i];
    // The old array goes away at the end of this function, so no reference or pointer to a slot
    // taken before the call may be used after it.
    svs.clients.swap(slots);
    svs.numSnapshotEntities = count * MAX_SNAPSHOT_ENTITIES;
}

void SV_CreateBaseline() {
    for (int i = 1; i < sv.numEntities; i++) {
        uint8_t* gent = SV_GentityNum(i);
        // Entities that are not linked get no baseline.
        if (!gent[SGame::ENTITY_LINKED_OFFSET]) continue;
        // The number in the record is set to the entity's index before the copy, so the baseline
        // carries it.
        SV_EntityState(gent)->number = i;
        sv.svEntities[i].baseline = *SV_EntityState(gent);
        sv.svEntities[i].baselineContent = SV_EntityContentNumber(sv.svEntities[i].baseline);
    }
}

// Every connected slot is asked again after a map start.
void ReconnectClients() {
    int maxClients = static_cast<int>(svs.clients.size());
    for (int i = 0; i < maxClients; i++) {
        client_t& cl = svs.clients[i];
        if (cl.state < CS_CONNECTED) continue;
        // Read before the state changes below, since only a CS_ACTIVE slot counts as an active
        // bot.
        bool isBot = SV_IsActiveBot(cl);
        char reason[1024] = {};
        if (SV_GameVM().GameClientConnect(reason, i, false, isBot)) {
            SV_DropLiveClient(cl, reason);
            continue;
        }
        if (!isBot) {
            // A human goes back to CS_CONNECTED. The server id in its messages is out of date by
            // now, which makes SV_ExecuteClientMessage send the new gamestate.
            cl.state = CS_CONNECTED;
            continue;
        }
        // A bot does not come in through a gamestate and a first move, so it enters the world
        // right here.
        cl.state = CS_ACTIVE;
        cl.gentity = SV_GentityNum(i);
        SV_WriteInt(cl.gentity, SGame::ENTITY_NUMBER_OFFSET, i);
        cl.deltaMessage = -1;
        cl.nextSnapshotTime = svs.time;
        SV_GameVM().SendClientBeginMsg(i);
    }
}

std::string LoadedPaksText() {
    std::string text;
    for (const FS::LoadedPakInfo& pak : FS::GetLoadedPaks()) {
        // Packages loaded only under a path prefix are left out of the list.
        if (!pak.pathPrefix.empty()) continue;
        std::string name = SV_PakReference(pak);
        if (!text.empty()) text += ' ';
        text += name;
    }
    if (text.size() > MAX_PAKS_TEXT) text.resize(MAX_PAKS_TEXT);
    return text;
}

// Sends one configstring, in pieces when it is too long for a single command. A text that fills
// two pieces and part of a third goes out as "bcs0", "bcs1" and "bcs2". A split text has at least
// two pieces, so one "bcs2" closes each series.
void SendConfigstring(client_t& cl, int index, const std::string& text) {
    if (text.size() < static_cast<size_t>(BIG_CONFIGSTRING_LENGTH)) {
        SV_SendServerCommand(&cl, "cs %i %s\n", index, Cmd_QuoteString(text.c_str()));
        return;
    }
    constexpr size_t piece = BIG_CONFIGSTRING_LENGTH - 1;
    for (size_t at = 0; at < text.size(); at += piece) {
        size_t remaining = text.size() - at;
        const char* word = at == 0 ? "bcs0" : remaining < static_cast<size_t>(BIG_CONFIGSTRING_LENGTH) ? "bcs2" : "bcs1";
        std::string part = text.substr(at, piece);
        SV_SendServerCommand(&cl, "%s %i %s\n", word, index, Cmd_QuoteString(part.c_str()));
    }
}

// Text after "print " as the command line splits it, pieces joined by blanks.
std::string UnquotedPrint(const std::string& rest) {
    Cmd::Args args(rest);
    std::string joined;
    for (const std::string& a : args) {
        if (!joined.empty()) joined += ' ';
        joined += a;
    }
    return joined;
}

} // namespace

void SV_SetMapLoadingHook(MapLoadingHook hook) { mapLoadingHook = hook; }

void SV_FinalMessage(const std::string& message) {
    std::string quoted = Cmd_QuoteString(message.c_str());
    std::string text = "print " + quoted;
    // The reason goes with the disconnect too: a client ends the connection
    // at the disconnect, which comes in the same snapshot as the print, and
    // may never show the print; the reason is what its player is left with.
    // Without one ("quit" alone) the disconnect is a bare one.
    std::string disconnect = message.empty() ? "disconnect" : "disconnect " + quoted;
    for (int pass = 0; pass < 2; pass++) {
        for (client_t& cl : svs.clients) {
            // The local player is left out; both commands go only to remote clients, once per
            // pass.
            if (cl.state < CS_CONNECTED || cl.netchan.remote.type == NETADR_LOOPBACK) continue;
            SV_SendServerCommand(&cl, "%s", text);
            SV_SendServerCommand(&cl, "%s", disconnect);
        }
    }
    // The final snapshot is the snapshot sender's; it takes the slots whose
    // next snapshot time is -1.
    if (!sv.gameClients) return;
    for (client_t& cl : svs.clients)
        if (cl.state >= CS_CONNECTED) cl.nextSnapshotTime = -1;
}


// One module frame outside the normal clock, used around a map start or restart. The module runs
// at the current time and the clocks advance afterwards, whereas SV_Frame advances them first.
void SV_SettleFrame() {
    SV_GameVM().SendRunFrameMsg(sv.time);
    sv.time += SETTLE_FRAME_MSEC;
    svs.time += SETTLE_FRAME_MSEC;
}

int SV_MaxClients() { return Cvar_IntegerValue("sv_maxclients"); }

// Both limits are tested because the cvar and the slot array can differ until the array is
// resized.
bool SV_ValidClientNum(int num) {
    return num >= 0 && num < static_cast<int>(svs.clients.size()) && num < SV_MaxClients();
}

// Copies the bytes, so the field in the module's record needs no particular alignment or type.
int32_t SV_ReadInt(const uint8_t* record, int offset) {
    int32_t v;
    std::memcpy(&v, record + offset, sizeof(v));
    return v;
}

void SV_WriteInt(uint8_t* record, int offset, int32_t value) { std::memcpy(record + offset, &value, sizeof(value)); }

// Brings the cvar into the range from minimum to MAX_CLIENTS; the upper limit wins if the two
// conflict.
void SV_BoundMaxClients(int minimum) {
    // Registering applies a latched value; so does registering again after
    // the bound is set.
    legacyCvar_t* maxClients = Cvar_RegisterLegacy("sv_maxclients", "20", CVAR_SERVERINFO | CVAR_LATCH);
    maxClients->modified = false;
    int bounded = std::min(std::max(maxClients->integer, minimum), MAX_CLIENTS);
    if (bounded != maxClients->integer) {
        Cvar_SetString("sv_maxclients", Str::Format("%i", bounded).c_str());
        maxClients = Cvar_RegisterLegacy("sv_maxclients", "20", CVAR_SERVERINFO | CVAR_LATCH);
    }
    // Cleared after the function's own write too, or the next map_restart would take it for an
    // operator's change and start the whole map again.
    maxClients->modified = false;
}

// Puts every field of the level record back to its initial value, including the pointers into the
// module's records, so the module has to be shut down first.
void SV_ClearServer() {
    static const server_t empty;
    sv = empty;
}

// Only stores and marks the text; SV_UpdateConfigstrings does the sending. A null text counts as
// empty, and an unchanged one is not marked, so setting the same value again costs no traffic.
void SV_SetConfigstring(int index, const char* text) {
    if (index < 0 || index >= MAX_CONFIGSTRINGS) Sys::ThrowDropError("SV_SetConfigstring: bad index %i", index);
    if (!text) text = "";
    if (sv.configstrings[index] == text) return;
    sv.configstrings[index] = text;
    sv.configstringModified[index] = true;
}

// Keeps the name in step with the userinfo: an empty text empties both. Text longer than the
// slot's fields is cut.
void SV_SetUserinfo(int index, const char* text) {
    if (!SV_ValidClientNum(index)) Sys::ThrowDropError("SV_SetUserinfo: bad index %i", index);
    if (!text) text = "";
    client_t& cl = svs.clients[index];
    Q_strncpyz(cl.userinfo, text, sizeof(cl.userinfo));
    Q_strncpyz(cl.name, Info_ValueForKey(text, "name"), sizeof(cl.name));
}

void SV_UpdateConfigstrings() {
    for (int index = 0; index < MAX_CONFIGSTRINGS; index++) {
        if (!sv.configstringModified[index]) continue;
        // The mark is cleared even if the state forbids sending. A text set during a map start is
        // then only kept in sv.configstrings and not queued for anyone.
        sv.configstringModified[index] = false;
        if (sv.state != SS_GAME && !sv.restarting) continue;
        for (client_t& cl : svs.clients) {
            if (cl.state < CS_PRIMED) continue;
            // The module can exempt a client from serverinfo updates through a flag in its entity
            // record.
            if (index == CS_SERVERINFO && cl.gentity &&
                (SV_ReadInt(cl.gentity, SGame::ENTITY_SVFLAGS_OFFSET) & SGame::SVF_NOSERVERINFO))
                continue;
            SendConfigstring(cl, index, sv.configstrings[index]);
        }
    }
}

// Puts a command into the slot's ring at its sequence modulo the ring size, so the size has to be
// a power of two: with 256 places, command 300 lies in place 44. An entry may be overwritten only
// once the client has acknowledged it.
void SV_AddServerCommand(client_t& cl, const char* text) {
    cl.reliableSequence++;
    // Tested for equality, not for "greater than": the drop itself queues a disconnect for this
    // client, which raises the count past this value and must not start another drop.
    if (cl.reliableSequence - cl.reliableAcknowledge == MAX_RELIABLE_COMMANDS + 1) {
        Log::Debug("===== pending server commands =====");
        int i;
        for (i = cl.reliableAcknowledge + 1; i <= cl.reliableSequence; i++)
            Log::Debug("cmd %5d: %s", i, cl.reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
        Log::Debug("cmd %5d: %s", i, text);
        SV_DropLiveClient(cl, "Server command overflow");
        return;
    }
    Q_strncpyz(cl.reliableCommands[cl.reliableSequence & (MAX_RELIABLE_COMMANDS - 1)], text, MAX_STRING_CHARS);
}

// A null client means everyone from CS_PRIMED on except active bots. Text over the length limit is
// discarded without a message.
void SV_SendServerCommandText(client_t* cl, const std::string& text) {
    if (text.size() > static_cast<size_t>(MAX_SERVER_COMMAND_LENGTH)) return;
    if (cl) {
        SV_AddServerCommand(*cl, text.c_str());
        return;
    }
    // A process without a client has no local player to show broadcasts, so they go to its log.
    if (!Application::IsClient()) {
        if (Str::IsPrefix("print_tr_p ", text))
            SV_PrintTranslatedText(text, true, true);
        else if (Str::IsPrefix("print_tr ", text))
            SV_PrintTranslatedText(text, true, false);
        else if (Str::IsPrefix("print ", text))
            Log::Notice("Broadcast: %s", UnquotedPrint(text.substr(6)));
    }
    for (client_t& each : svs.clients) {
        if (each.state < CS_PRIMED || SV_IsActiveBot(each)) continue;
        SV_AddServerCommand(each, text.c_str());
    }
}

// The translation works on the current command arguments, so those of the command being run are
// saved, replaced and put back.
void SV_PrintTranslatedText(Str::StringRef text, bool broadcast, bool plural) {
    Cmd::SaveCurrentArgs();
    Cmd::Args args(text);
    Cmd::SetCurrentArgs(args);
    const char* translated = Trans_TranslateServerPrint(plural, args.ArgVector());
    Log::Notice("%s%s", broadcast ? "Broadcast: " : "", translated);
    Cmd::RestoreCurrentArgs();
}

void SV_SpawnServer(const std::string& pakName, const std::string& mapName) {
    // The old module goes first, before the collision map and the level record are cleared.
    SV_ShutdownGameVM();
    Log::Notice("----- %s -----", "Server Initialization");
    Log::Notice("Map: %s", mapName);
    if (Cvar_IntegerValue("cl_running") != 0 && mapLoadingHook) mapLoadingHook();

    CM_ClearMap();
    SV_ClearServer();
    // The level record starts with every configstring empty and unmodified.

    if (Cvar_FloatValue("sv_running") == 0) {
        SV_Startup();
    } else {
        legacyCvar_t* maxClients = Cvar_FindLegacy("sv_maxclients");
        // The slot count changes only here or in SV_Startup, before the snapshot pool below is
        // sized from it.
        if (maxClients && maxClients->modified) SV_ChangeMaxClients();
    }

    // The pool is refilled at each map start, so no entity of the previous map remains in it.
    svs.snapshotEntities.assign(static_cast<size_t>(svs.numSnapshotEntities), entityState_t{});
    svs.snapshotEntityIds.assign(static_cast<size_t>(svs.numSnapshotEntities), 0);
    svs.snapFlagServerBit ^= 4;
    svs.nextSnapshotEntities = 0;
    if (!snapshotEntitiesStartTaken) {
        snapshotEntitiesStartTaken = true;
        svs.nextSnapshotEntities = TestStart("ORVANE_TEST_SNAPSHOT_ENTITIES_START");
    }

    std::mt19937 random(static_cast<uint32_t>(Sys::ElapsedMilliseconds()));
    uint32_t first = random();
    uint32_t second = random();
    sv.checksumFeed = static_cast<int>((first << 16) ^ second ^ static_cast<uint32_t>(Sys::ElapsedMilliseconds()));

    // The old packages go before the base package and the map's own are loaded, and CM_LoadMap
    // comes after them because the map file lies in a package. A failed load throws a drop and
    // leaves the rest of the start undone.
    FS::UnloadAllPaks();
    FS_LoadBasePak();
    if (!FS_LoadPakByName(pakName)) Sys::ThrowDropError("Could not load map pak '%s'\n", pakName);

    CM_LoadMap(mapName);

    Cvar_SetString("mapname", mapName.c_str());
    Cvar_SetString("pakname", pakName.c_str());
    // Both ids are equal at a map start; a later map_restart moves only serverId.
    sv.serverId = sv.restartedServerId = Sys::FrameTime();
    Cvar_SetString("sv_serverid", Str::Format("%i", sv.serverId).c_str());

    sv.state = SS_LOADING;
    SV_GameVM().Start();
    SV_GameVM().GameInit(sv.time, Sys::ElapsedMilliseconds());

    // The module runs some frames before the baselines are taken, so they show its entities after
    // those frames and not as first spawned.
    for (int i = 0; i < SETTLE_FRAMES; i++) SV_SettleFrame();
    SV_CreateBaseline();
    ReconnectClients();
    SV_SettleFrame();

    // Set before the systeminfo string is built, as "sv_paks" is part of it.
    Cvar_SetString("sv_paks", LoadedPaksText().c_str());

    // Both flags are cleared because the strings are built here in full; the next SV_Frame would
    // otherwise build them again.
    cvar_modifiedFlags &= ~CVAR_SYSTEMINFO;
    SV_SetConfigstring(CS_SYSTEMINFO, Cvar_InfoString(CVAR_SYSTEMINFO, true));
    SV_SetConfigstring(CS_SERVERINFO, Cvar_InfoString(CVAR_SERVERINFO, false));
    cvar_modifiedFlags &= ~CVAR_SERVERINFO;

    // Has to precede SV_UpdateConfigstrings, which outside SS_GAME would clear the marks without
    // sending anything.
    sv.state = SS_GAME;
    svs.nextHeartbeatTime = -9999999;

    SV_UpdateConfigstrings();
    SV_AddOperatorCommands();
    Sys::ReturnFreedMemory();
    Log::Notice("-----------------------------------\n");
}

// Takes the server down in dependent steps: final words while slots and module records exist, then
// the module, the level record and at last the slots. "sv_running" stays set until near the end,
// so code called on the way still sees a running server.
void SV_Shutdown(Str::StringRef finalMessage) {
    legacyCvar_t* running = Cvar_FindLegacy("sv_running");
    if (!running || running->integer == 0) return;
    Log::Notice("----- %s -----", "Server Shutdown");
    NET_LeaveMulticast6();
    if (!svs.clients.empty()) {
        SV_FinalMessage(finalMessage);
        // The final words go out now, while the slots still exist; without
        // the module's records (its start failed) as commands alone, which a
        // client takes without a snapshot.
        try {
            // A drop thrown while sending is swallowed so that the rest of the shutdown still
            // runs.
            if (sv.gameClients) SV_SendClientMessages();
            else SV_SendFinalCommands();
            SV_SendAllFragments();
        } catch (const Sys::DropErr&) {
        }
    }
    SV_RemoveOperatorCommands();
    svs.nextHeartbeatTime = -9999;
    SV_HeartbeatMasters(HEARTBEAT_DEAD);
    SV_ShutdownGameVM();
    SV_ClearServer();
    // Queues and downloads are cleared slot by slot while the slots exist; the next step replaces
    // the whole array.
    for (client_t& cl : svs.clients) {
        SV_ClientQueue(cl).Clear();
        SV_ClearClientDownload(cl);
    }
    // This also resets svs.initialized, without which the next SV_Startup would be fatal.
    svs = serverStatic_t{};
    SV_ClearChallenges();
    SV_ClearQueryRecords();
    svs.serverLoad = -1;
    Cvar_SetString("sv_running", "0");
    NET_Configure(true);
    Log::Notice("---------------------------\n");
}

bool SV_Running() { return Cvar_IntegerValue("sv_running") != 0; }

void SV_ReleaseIdleServerState() {
    if (SV_Running()) return;
    SV_ShutdownGameVM();
    CM_ClearMap();
}

// Game data.

void SV_ClearGameData() {
    // With null pointers SV_GentityNum and SV_GameClientNum throw instead of reading memory that
    // is gone. The slots' entity pointers lead into the same region and are cleared with them.
    sv.gentities = nullptr;
    sv.gentitySize = 0;
    sv.numEntities = 0;
    sv.gameClients = nullptr;
    sv.gameClientSize = 0;
    for (client_t& cl : svs.clients) cl.gentity = nullptr;
}

// Takes over the memory region in which the module keeps its records: places for MAX_GENTITIES
// entities come first, then one player record per client slot. The players' start therefore does
// not move when numEntities grows. The fields of sv are set only after every check has passed.
void SV_LocateGameData(uint8_t* base, int64_t regionLength, int numEntities, int entitySize, int playerSize) {
    // The engine reads fixed fields of every record: smaller records would
    // let those reads run past the region.
    if (entitySize < SGame::ENTITY_MIN_SIZE || playerSize < SGame::PLAYER_MIN_SIZE ||
        static_cast<uint32_t>(numEntities) > MAX_GENTITIES || entitySize % 4 != 0)
        Sys::ThrowDropError("SV_LocateGameData: Invalid game data parameters");
    // Calculated in 64 bits so that large record sizes cannot wrap round and pass the comparison.
    int64_t needed = static_cast<int64_t>(entitySize) * MAX_GENTITIES + static_cast<int64_t>(playerSize) * SV_MaxClients();
    if (!base || regionLength < needed) Sys::ThrowDropError("SV_LocateGameData: Shared memory region too small");
    sv.gentities = base;
    sv.gentitySize = entitySize;
    sv.numEntities = numEntities;
    sv.gameClients = base + static_cast<int64_t>(entitySize) * MAX_GENTITIES;
    sv.gameClientSize = playerSize;
}

// Accepts any number below MAX_GENTITIES, even one beyond sv.numEntities, as the region has room
// for all of them. With records of 600 bytes, entity 3 starts at byte 1800.
uint8_t* SV_GentityNum(int num) {
    if (num < 0 || num >= MAX_GENTITIES || !sv.gentities) Sys::ThrowDropError("SV_GentityNum: bad num %d", num);
    return sv.gentities + static_cast<int64_t>(sv.gentitySize) * num;
}

uint8_t* SV_GameClientNum(int num) {
    if (!SV_ValidClientNum(num) || !sv.gameClients) Sys::ThrowDropError("SV_GameClientNum: bad num");
    return sv.gameClients + static_cast<int64_t>(sv.gameClientSize) * num;
}

// The index comes from the record itself, which the module writes, so it is checked before it
// selects an entry.
svEntity_t* SV_SvEntityForGentity(const uint8_t* gent) {
    if (!gent) Sys::ThrowDropError("SV_SvEntityForGentity: bad gEnt");
    int32_t number = SV_ReadInt(gent, SGame::ENTITY_NUMBER_OFFSET);
    if (number < 0 || number >= MAX_GENTITIES) Sys::ThrowDropError("SV_SvEntityForGentity: bad gEnt");
    return &sv.svEntities[number];
}

// Adds an entity to a snapshot at most once: the stamp with the current snapshotCounter marks it
// as handled, so a second call returns at once.
void SV_AppendSnapshotEntity(svEntity_t* svEnt, const uint8_t* gent, snapshotEntityNumbers_t* list) {
    if (svEnt->snapshotCounter == sv.snapshotCounter) return;
    svEnt->snapshotCounter = sv.snapshotCounter;
    // A full list leaves out further entities without an error.
    if (list->numSnapshotEntities >= MAX_SNAPSHOT_ENTITIES) return;
    if (gent[SGame::ENTITY_SNAPSHOT_CALLBACK_OFFSET])
        Sys::ThrowDropError("GameVM::GameSnapshotCallback not implemented");
    list->snapshotEntities[list->numSnapshotEntities++] = SV_ReadInt(gent, SGame::ENTITY_NUMBER_OFFSET);
}
