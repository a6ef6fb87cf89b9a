// The operator's commands ("map", "devmap", "status" and those that exist
// while a server runs), the server's typed cvars and loggers, and the frame.
#include <limits>

#include "common/SGameMessages.h"
#include "engine/core/Command.h"
#include "engine/core/Cvar.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/InfoString.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/filesystem/PakPath.h"
#include "engine/network/msg.h"
#include "engine/network/net.h"
#include "engine/server/GameVM.h"
#include "engine/server/Server.h"
#include "engine/server/ServerLocal.h"
#include "engine/server/sv_master.h"
#include "engine/sys/Application.h"
#include "engine/sys/FrameLoop.h"

namespace {

// Turns the operator's commands into map starts, restarts and printed tables, and drives the
// server's clock. "map" and "devmap" end in SV_SpawnServer, while "map_restart" keeps the loaded
// map and starts only the game module again. SV_Frame gathers real milliseconds in
// sv.timeResidual, spends them in fixed game frames, and then sends configstrings and snapshots.
// The timing totals it keeps in file variables reach svs every 100 frames, where "status" reads
// them.
Cvar::Range<Cvar::Cvar<int>> privateClients("sv_privateClients", "number of password-protected client slots",
                                            CVAR_SERVERINFO, 0, 0, 64);

constexpr const char* VERSION_TEXT = "Korvessa 0.52.1 on Orvane Engine 0.52.1";
constexpr int PROTOCOL_VERSION = 86;

// One class serves both commands; cheats_ is the only difference between them.
class MapCmd : public Cmd::StaticCmd {
public:
    MapCmd(std::string name, std::string description, bool cheats)
        : StaticCmd(std::move(name), Cmd::CMD_SYSTEM, std::move(description)), cheats_(cheats) {}

    void Run(const Cmd::Args& args) const override {
        if (args.Argc() < 2) {
            PrintUsage(args, "<mapname> (layoutname)", "loads a new map");
            return;
        }
        const std::string& mapName = args.Argv(1);
        FS::GetAvailableMaps();
        const FS::LoadedPakInfo* pak = FS::PakPath::LocateFile(Str::Format("maps/%s.bsp", mapName));
        if (!pak) {
            Print(Str::Format("Can't find map %s", mapName));
            return;
        }
        // The start unloads every package, this record with them.
        std::string pakName = pak->name;
        std::string layouts = args.ConcatArgs(2);
        // Without a layout argument the cvar keeps its earlier value.
        if (!layouts.empty()) Cvar::SetValue("g_layouts", layouts);
        // Written in both cases, so a plain "map" also ends the cheats of an earlier "devmap". It
        // is set before the start so that the new game module finds it.
        Cvar::SetValueForce("sv_cheats", cheats_ ? "1" : "0");
        SV_SpawnServer(pakName, mapName);
    }

    // The first argument completes from the known map names by prefix; later ones complete from
    // the ".dat" files in the layout directory of the map already typed.
    Cmd::CompletionResult Complete(int argNum, const Cmd::Args& args, const std::string& prefix) const override {
        if (argNum == 1) {
            Cmd::CompletionResult out;
            for (const std::string& map : FS::GetAvailableMaps())
                if (map.compare(0, prefix.size(), prefix) == 0) out.push_back({map, ""});
            return out;
        }
        if (argNum >= 2)
            return FS::HomePath::CompleteFilename(prefix, "game/layouts/" + args.Argv(1), false, ".dat", true);
        return {};
    }

private:
    bool cheats_;
};

MapCmd mapCmd("map", "starts a new map", false);
MapCmd devmapCmd("devmap", "starts a new map with cheats enabled", true);

// The hours appear only from one hour on: 3725000 ms gives "01:02:05", and 65000 ms gives "01:05".
std::string StatusTime(int ms) {
    std::string text;
    if (ms / 3600000) text = Str::Format("%02d:", ms / 3600000);
    return text + Str::Format("%02d:%02d", ms / 60000 % 60, ms / 1000 % 60);
}

class StatusCmd : public Cmd::StaticCmd {
public:
    StatusCmd() : StaticCmd("status", Cmd::CMD_SYSTEM, "Shows a table with server and player information") {}
    void Run(const Cmd::Args&) const override {
        if (!SV_Running()) {
            Log::Notice("Server is not running.\n");
            return;
        }
        int total = svs.statsInside + svs.statsOutside;
        // Both totals are zero until the first 100 frames are counted, hence the test. 250 ms
        // inside and 2250 ms outside give 10%.
        float cpu = total ? svs.statsInside * 100.0f / total : 0.0f;
        int players = 0;
        for (const client_t& cl : svs.clients)
            if (cl.state != CS_FREE) players++;
        Print(Str::Format("(begin server status)\nhostname: %s\nversion:  %s\nprotocol: %d\ncpu:      %.0f%%\ntime:     "
                          "%s\nmap:      %s\nplayers:  %d / %d\nnum score connection address                port   "
                          "name\n--- ----- ---------- ---------------------- ------ ----",
                          Cvar_StringValue("sv_hostname"), VERSION_TEXT, PROTOCOL_VERSION, cpu, StatusTime(svs.time),
                          Cvar_StringValue("mapname"), players, SV_MaxClients()));
        for (size_t i = 0; i < svs.clients.size(); i++) {
            const client_t& cl = svs.clients[i];
            if (cl.state == CS_FREE) continue;
            // Without the module's player records SV_GameClientNum would throw, so the score reads
            // 0 then.
            int score = sv.gameClients ? SV_ReadInt(SV_GameClientNum(static_cast<int>(i)), SGame::PLAYER_SCORE_OFFSET) : 0;
            std::string connection;
            if (cl.state == CS_CONNECTED)
                connection = "CONNECTED";
            else if (cl.state == CS_ZOMBIE)
                connection = "ZOMBIE";
            else
                connection = Str::Format("%d", cl.ping);
            // The column is ten characters wide, and a longer number would shift the rest of the
            // row.
            if (connection.size() > 10) connection = "ERROR";
            Print(Str::Format("%3i %5i %10s %-22s %-6i %s", static_cast<int>(i), score, connection,
                              NET_AdrToString(cl.netchan.remote), cl.netchan.qport, cl.name));
        }
        Print("(end server status)");
    }
};
StatusCmd statusCmd;

// Restarts the game on the loaded map: the module is ended and started again, and each connected
// client is asked in anew and put straight back into the world. Packages and the collision map
// stay as they are.
void SV_MapRestart_f() {
    // The server id is the frame time, so a second restart in the same frame could not get a new
    // id.
    if (sv.serverId == Sys::FrameTime()) return;
    if (!SV_Running()) {
        Log::Notice("Server is not running.\n");
        return;
    }
    legacyCvar_t* maxClients = Cvar_FindLegacy("sv_maxclients");
    // A changed slot count needs the slot array rebuilt, which only the full map start does.
    if (maxClients && maxClients->modified) {
        Log::Notice("sv_maxclients variable change — restarting.\n");
        std::string pak = std::string(Cvar_StringValue("pakname")).substr(0, 255);
        std::string map = std::string(Cvar_StringValue("mapname")).substr(0, 63);
        SV_SpawnServer(pak, map);
        return;
    }
    svs.snapFlagServerBit ^= 4;
    // restartedServerId stays behind on purpose: SV_ExecuteClientMessage recognises messages from
    // before the restart by the gap between the two.
    sv.serverId = Sys::FrameTime();
    Cvar_SetString("sv_serverid", Str::Format("%i", sv.serverId).c_str());
    sv.state = SS_LOADING;
    // Lets SV_UpdateConfigstrings send to clients although the state is SS_LOADING.
    sv.restarting = true;
    GameVM& vm = SV_GameVM();
    if (vm.IsActive()) {
        vm.GameShutdown(true);
        vm.Start();
        vm.GameInit(sv.time, Sys::ElapsedMilliseconds());
    }
    for (int i = 0; i < SETTLE_FRAMES; i++) SV_SettleFrame();
    sv.restarting = false;
    sv.state = SS_GAME;
    for (size_t i = 0; i < svs.clients.size(); i++) {
        client_t& cl = svs.clients[i];
        if (cl.state < CS_CONNECTED) continue;
        bool isBot = SV_IsActiveBot(cl);
        // Queued ahead of the connect call, so it precedes whatever commands the module sends
        // while connecting the client.
        SV_AddServerCommand(cl, "map_restart\n");
        char reason[1024] = {};
        // A true result is a refusal, with its text in reason.
        if (vm.GameClientConnect(reason, static_cast<int>(i), false, isBot)) {
            SV_DropLiveClient(cl, reason);
            if (!isBot) Log::Notice("SV_MapRestart_f: dropped client %i: denied!\n", static_cast<int>(i));
            continue;
        }
        cl.state = CS_ACTIVE;
        usercmd_t last = cl.lastUsercmd;
        SV_ClientEnterWorld(cl, &last);
    }
    SV_SettleFrame();
}

void PrintInfoSettings(const char* title, int flag) {
    if (!SV_Running()) {
        Cmd::Print("Server is not running.");
        return;
    }
    Cmd::Print(title);
    Info_Print(Cvar_InfoString(flag, false));
}

void SV_ServerinfoCommand() { PrintInfoSettings("Server info settings:", CVAR_SERVERINFO); }
void SV_SysteminfoCommand() { PrintInfoSettings("System info settings:", CVAR_SYSTEMINFO); }
void SV_FieldInfoCommand() { MSG_ReportChangeVectors(PS_TABLE_SERVER); }
// The master-server heartbeat goes out with the next frame.
void SV_HeartbeatCommand() { svs.nextHeartbeatTime = -9999999; }

// Adding and removing both walk this table, so a new row is covered by both.
const struct {
    const char* name;
    xcommand_t handler;
} operatorCommands[] = {
    {"fieldinfo", &SV_FieldInfoCommand},   {"heartbeat", &SV_HeartbeatCommand},
    {"map_restart", &SV_MapRestart_f},     {"serverinfo", &SV_ServerinfoCommand},
    {"systeminfo", &SV_SysteminfoCommand},
};

int64_t lastFrameEnd = 0;
int64_t insideTotal = 0, outsideTotal = 0;
int statsFrames = 0;
int gameModuleMsec = 0;

} // namespace

// Needs "sv_running" already set; SV_SpawnServer calls it near its end.
void SV_AddOperatorCommands() {
    if (!SV_Running()) return;
    for (const auto& c : operatorCommands) Cmd_AddCallbackCommand(c.name, c.handler);
}

void SV_RemoveOperatorCommands() {
    for (const auto& c : operatorCommands) Cmd_RemoveCallbackCommand(c.name);
}

void SV_Frame(int msec) {
    int64_t start = Sys::ElapsedMilliseconds64();
    if (lastFrameEnd) outsideTotal += start - lastFrameEnd;
    gameModuleMsec = 0;
    // The cvar is reset after the shutdown, or the next server would be ended in its first frame.
    if (Cvar_IntegerValue("sv_killserver") != 0) {
        SV_Shutdown("Server was killed.");
        Cvar_SetString("sv_killserver", "0");
        return;
    }
    if (!SV_Running()) return;
    // Keeps zero and negative rates out of the division below; the default of 40 gives frames of
    // 25 ms.
    if (Cvar_IntegerValue("sv_fps") < 1) Cvar_SetString("sv_fps", "10");
    int frameMsec = 1000 / Cvar_IntegerValue("sv_fps");
    sv.timeResidual += msec;
    // A process without a client sleeps until a game frame is due: with 10 of 25 ms gathered, for
    // 15 ms. The residual is kept for the next call. With a client the frame goes on, and the loop
    // below may run no game frame at all.
    if (!Application::IsClient() && sv.timeResidual < frameMsec) {
        NET_Sleep(frameMsec - sv.timeResidual);
        return;
    }

    // Both counters are stopped short of the signed 32-bit limit. 0x70000000 ms is about 21.7 days
    // of server time.
    if (svs.time > 0x70000000 || svs.nextSnapshotEntities >= 0x7ffffffe - svs.numSnapshotEntities) {
        // The same game again: a map started with cheats keeps them (and
        // with them the modules and settings the cheats allowed).
        const char* command = Cvar::GetValue("sv_cheats") == "1" ? "devmap" : "map";
        // The command is queued before the throw, since nothing after the throw in this frame
        // runs.
        Cmd::AppendCommandText(Str::Format("%s %s", command, Cmd::Escape(Cvar_StringValue("mapname"))));
        Sys::ThrowDropError(svs.time > 0x70000000 ? "Restarting server due to time wrapping"
                                                  : "Restarting server due to numSnapshotEntities wrapping");
    }
    // Changed cvars only update the configstring here; SV_UpdateConfigstrings sends it later in
    // the frame.
    if (cvar_modifiedFlags & CVAR_SERVERINFO) {
        SV_SetConfigstring(CS_SERVERINFO, Cvar_InfoString(CVAR_SERVERINFO, false));
        cvar_modifiedFlags &= ~CVAR_SERVERINFO;
    }
    if (cvar_modifiedFlags & CVAR_SYSTEMINFO) {
        SV_SetConfigstring(CS_SYSTEMINFO, Cvar_InfoString(CVAR_SYSTEMINFO, true));
        cvar_modifiedFlags &= ~CVAR_SYSTEMINFO;
    }

    SV_CalcPings();
    int64_t gameStart = Sys::ElapsedMilliseconds64();
    // With 60 ms gathered and frames of 25 ms, two game frames run and 10 ms stay for later.
    // sv.time begins anew with each map, while svs.time runs on as long as the server does.
    while (sv.timeResidual >= frameMsec) {
        sv.timeResidual -= frameMsec;
        svs.time += frameMsec;
        sv.time += frameMsec;
        SV_GameVM().SendRunFrameMsg(sv.time);
    }
    gameModuleMsec = static_cast<int>(Sys::ElapsedMilliseconds64() - gameStart);

    SV_CheckTimeouts();
    sv.bandwidth.frameTotal = 0;
    sv.bandwidth.uncompressedFrameTotal = 0;
    // Comes before SV_SendClientMessages so that the changed strings are already queued when the
    // clients' messages are built.
    SV_UpdateConfigstrings();
    SV_UpdateBandwidthStats(SV_SendClientMessages());
    SV_HeartbeatMasters(HEARTBEAT_GAME);

    SV_UpdateServerLoad(Sys::ElapsedMilliseconds64() - start);
    lastFrameEnd = Sys::ElapsedMilliseconds64();
    insideTotal += lastFrameEnd - start;
    if (++statsFrames >= 100) {
        svs.statsInside = static_cast<int>(insideTotal);
        svs.statsOutside = static_cast<int>(outsideTotal);
        insideTotal = outsideTotal = 0;
        statsFrames = 0;
    }
}

int SV_GameModuleMsec() { return gameModuleMsec; }
