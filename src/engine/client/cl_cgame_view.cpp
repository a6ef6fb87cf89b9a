// The client's store as the cgame host sees it, and the hooks that tie the
// host to the connection and the client's start and stop.
#include "engine/client/cl_cgame_view.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/client/Client.h"
#include "engine/client/ClientHooks.h"
#include "engine/client/browser/cl_serverlist.h"
#include "engine/client/cgame/cg_view.h"
#include "engine/client/cgame/cg_vm.h"
#include "engine/client/cl_scrn.h"
#include "engine/client/connection/cl_cgame_state.h"
#include "engine/client/connection/cl_main.h"
#include "engine/client/connection/cl_parse.h"
#include "engine/client/demos/cl_demo.h"
#include "engine/client/input/Keys.h"
#include "engine/client/screen/cl_console.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"
#include "engine/network/net.h"
#include "engine/sys/FrameLoop.h"

namespace {

static_assert(CG_PACKET_BACKUP == PACKET_BACKUP, "the module's snapshot ring is the client's");
static_assert(CG_MAX_RELIABLE_COMMANDS == MAX_RELIABLE_COMMANDS, "the module's command ring is the client's");
static_assert(sizeof(playerState_t) == MAX_PLAYERSTATE_SIZE, "the player state is handed over as one block");

void CopySnapshot(const clSnapshot_t& in, CGameSnapshot& out) {
    out.valid = in.valid;
    out.messageNum = in.messageNum;
    out.snapFlags = in.snapFlags;
    out.ping = in.ping;
    out.serverTime = in.serverTime;
    out.serverCommandNum = in.serverCommandNum;
    static_assert(sizeof(out.areamask) == sizeof(in.areamask), "one area mask size");
    std::memcpy(out.areamask, in.areamask, sizeof(out.areamask));
    std::memcpy(out.playerState, &in.ps, sizeof(out.playerState));
    out.entities = in.entities;
}

serverInfo_t* BrowserList(int source, int*& count) {
    switch (source) {
    case AS_LOCAL:
        count = &clBrowser.numLocalServers;
        return clBrowser.localServers;
    case AS_GLOBAL:
        count = &clBrowser.numGlobalServers;
        return clBrowser.globalServers;
    case AS_FAVORITES:
        count = &clBrowser.numFavoriteServers;
        return clBrowser.favoriteServers;
    default:
        count = nullptr;
        return nullptr;
    }
}

class ClientView final : public CGameClientView {
public:
    int CurrentSnapshotNumber() const override { return clGame.snap.messageNum; }
    int CurrentSnapshotTime() const override { return clGame.snap.serverTime; }
    const CGameSnapshot& SnapshotRingEntry(int number) const override {
        unsigned slot = static_cast<unsigned>(number) % CG_PACKET_BACKUP;
        CopySnapshot(clGame.snapshots[slot], ring_[slot]);
        return ring_[slot];
    }

    int ServerCommandSequence() const override { return CL_ServerCommandSequence(); }
    std::string ServerCommandText(int number) const override {
        return clc.serverCommands[static_cast<unsigned>(number) % CG_MAX_RELIABLE_COMMANDS];
    }
    int LastExecutedServerCommand() const override { return clc.lastExecutedServerCommand; }
    void SetLastExecutedServerCommand(int number) override { clc.lastExecutedServerCommand = number; }
    bool HandleServerCommand(const std::string& text, std::string& forModule) override {
        return CL_HandleServerCommand(text, forModule);
    }

    int CurrentUserCmdNumber() const override { return cl.cmdNumber; }
    usercmd_t UserCmd(int number) const override { return cl.cmds[number & CMD_MASK]; }

    std::string ConfigString(int index) const override { return CL_GameStateText(index); }
    int ClientNum() const override { return CL_ClientNum(); }
    int ServerMessageSequence() const override { return clc.serverMessageSequence; }
    int ServerTime() const override { return cl.serverTime; }
    bool DemoPlaying() const override { return CL_DemoPlaying(); }
    int ConnectPacketCount() const override { return clc.connectPacketCount; }
    std::string ServerName() const override { return cls.servername; }
    std::string ServerMessage() const override { return clc.serverMessage; }
    void SetFirstSnapshotTime(int serverTime) override {
        cl.serverTime = serverTime;
        cl.oldFrameServerTime = serverTime;
        cl.serverTimeDelta = serverTime - cls.realtime;
        Demo::GetState().timeDemoBaseTime = serverTime;
    }

    void AddReliableCommand(const std::string& text) override { CL_AddReliableCommand(text); }
    void UpdateScreen() override { CL_CGameScreenRefresh(); }

    int ServerCount(int source) const override {
        int* count;
        BrowserList(source, count);
        return count ? *count : 0;
    }
    CGameServerEntry& ServerEntry(int source, int index) override {
        // The module reads and writes a small record: it is taken from the
        // browser's entry and written back at the next browser call.
        FlushEntry();
        int* count;
        serverInfo_t* list = BrowserList(source, count);
        if (!list) Sys::ThrowDropError("CL_ServerEntry: bad source %d", source);
        flushTo_ = &list[index];
        entry_.ping = flushTo_->ping;
        entry_.visible = flushTo_->visible;
        return entry_;
    }
    std::string ServerInfoString(int source, int index) const override {
        return CL_GetServerInfo(source, index, MAX_INFO_STRING);
    }
    bool RefreshVisiblePings(int source) override {
        FlushEntry();
        return CL_RefreshVisiblePings(source);
    }
    std::pair<std::string, int> ServerStatus(const std::string& address) override {
        FlushEntry();
        netadr_t to{};
        if (!NET_StringToAdr(address.c_str(), &to, NETADR_ANY)) return {"", 0};
        serverStatus_t& slot = CL_ServerStatusSlot(to);
        if (NET_CompareAdr(slot.address, to) && slot.retrieved) return {slot.string, 1};
        if (!NET_CompareAdr(slot.address, to) || !slot.pending) {
            // A new request: the answer fills the slot.
            slot = serverStatus_t{};
            slot.address = to;
            slot.pending = true;
            slot.startTime = Sys::ElapsedMilliseconds();
            NET_OutOfBandText(NETSRC_CLIENT, to, "getstatus");
        }
        return {"", 0};
    }
    void ResetServerStatusRequests() override {
        FlushEntry();
        for (serverStatus_t& s : clBrowser.serverStatus) s = serverStatus_t{};
    }

private:
    void FlushEntry() {
        if (!flushTo_) return;
        flushTo_->ping = entry_.ping;
        flushTo_->visible = entry_.visible;
        flushTo_ = nullptr;
    }

    mutable CGameSnapshot ring_[CG_PACKET_BACKUP];
    CGameServerEntry entry_;
    serverInfo_t* flushTo_ = nullptr;
};

ClientView clientView;

// Off by more than this, the delta jumps to what the snapshot says; by more
// than the second, it moves half way.
constexpr int64_t TIME_DELTA_RESET_MSEC = 500;
constexpr int64_t TIME_DELTA_FAST_MSEC = 100;
constexpr int MAX_TIME_NUDGE_MSEC = 30;

// Moves the server-time delta towards what a new snapshot says. The real
// time alone does not follow the server: a loaded host whose frames are cut
// to 200 ms runs its clock slower than the real one, and a delta set once
// would leave the client's time, and its commands, ever further ahead.
void AdjustTimeDelta() {
    int64_t newDelta = clGame.snap.serverTime - cls.realtime;
    int64_t off = std::llabs(newDelta - cl.serverTimeDelta);
    bool show = Cvar_IntegerValue("cl_showTimeDelta") != 0;
    if (off > TIME_DELTA_RESET_MSEC) {
        cl.serverTimeDelta = newDelta;
        cl.serverTime = clGame.snap.serverTime;
        if (show) Log::Notice("<RESET> ");
    } else if (off > TIME_DELTA_FAST_MSEC) {
        cl.serverTimeDelta = (cl.serverTimeDelta + newDelta) / 2;
        if (show) Log::Notice("<FAST> ");
    } else if (cl.extrapolatedSnapshot) {
        // Frames ran up to the snapshot's time: back a little.
        cl.extrapolatedSnapshot = false;
        cl.serverTimeDelta -= 2;
    } else {
        // Forward a little, for the least latency.
        cl.serverTimeDelta += 1;
    }
}

void InitCGameForMap() {
    // A module that did not start with the client gets one more try; a
    // failure here is the drop that ends the connection.
    if (!CL_CGameRunning()) CL_StartCGame();
    CL_SetCGameStarted(true);
    CL_InitCGame();
}

// The client's start without a map: a module that cannot be loaded leaves
// the client running without one. No game ends here, so the failure is no
// drop towards the quick-drop limit: a drop that ends a game restarts the
// client, and each would otherwise count twice.
void StartCGameOrWarn() {
    try {
        Sys::UncountedDrops uncounted;
        CL_StartCGame();
    } catch (const Sys::DropErr& err) {
        Log::Warn("The client game module did not start: %s", err.message);
        CL_ShutdownCGame();
    }
}

void CGameKey(Keyboard::Key key, bool down) {
    if (CL_CGameRunning()) CL_CGameVM().SendKeyEventMsg(key, down);
}

// Console lines that arrive while the console is closed (message 10).
void CGameConsoleLine(const std::string& line) {
    if (CL_CGameRunning()) CL_CGameVM().SendConsoleLineMsg(line);
}

} // namespace

void CL_InstallCGameHost() {
    CL_SetCGameClientView(&clientView);
    CL_ConnectionHooks& connection = CL_GetConnectionHooks();
    connection.initCGame = &InitCGameForMap;
    connection.firstSnapshot = &CL_FirstSnapshot;
    Client::Hooks& hooks = Client::GetHooks();
    hooks.startCGame = &StartCGameOrWarn;
    hooks.shutdownCGame = &CL_ShutdownCGame;
    hooks.cgameRunning = &CL_CGameRunning;
    Keyboard::GetKeyRoutes().cgameKey = &CGameKey;
    ClientConsole::SetModuleNotify(&CGameConsoleLine);
}

void CL_RemoveCGameHost() {
    CL_SetCGameClientView(nullptr);
    CL_ConnectionHooks& connection = CL_GetConnectionHooks();
    connection.initCGame = nullptr;
    connection.firstSnapshot = nullptr;
    Client::Hooks& hooks = Client::GetHooks();
    hooks.startCGame = nullptr;
    hooks.shutdownCGame = nullptr;
    hooks.cgameRunning = nullptr;
    Keyboard::GetKeyRoutes().cgameKey = nullptr;
    ClientConsole::SetModuleNotify(nullptr);
}

void CL_SetCGameTime() {
    // In the game the time follows the current snapshot: there must be one.
    if (cls.state == CA_ACTIVE && !clGame.snap.valid) Sys::ThrowDropError("CL_SetCGameTime: !cl.snap.valid");
    // The clock is the module's: without one the connection keeps its own.
    if (cls.state < CA_PRIMED || !CL_CGameRunning()) return;
    if (CL_DemoPlaying()) {
        // A demo's snapshots come as fast as its clock moves, from its first
        // snapshot on; a time demo's clock is the demo frame's.
        if (cls.state == CA_ACTIVE && !Sys::CurrentFrameLimits().timedemo)
            cl.serverTime = static_cast<int>(cls.realtime + cl.serverTimeDelta);
        return;
    }
    if (cls.state != CA_ACTIVE) {
        // Until the first snapshot in the world the server's time is only
        // what its snapshots say: the commands sent meanwhile must not carry
        // a time this game state never had (the last map's), or the server
        // takes them as the newest and ignores the player's next ones.
        if (clGame.snap.valid) cl.serverTime = clGame.snap.serverTime;
        return;
    }
    if (clGame.snap.serverTime < cl.oldFrameServerTime) {
        // A local server restarts its clock with every map.
        if (cls.servername != "loopback") Sys::ThrowDropError("cl.snap.serverTime < cl.oldFrameServerTime");
        CL_FirstSnapshot();
    }
    cl.oldFrameServerTime = clGame.snap.serverTime;
    int nudge = std::clamp(Cvar_IntegerValue("cl_timeNudge"), -MAX_TIME_NUDGE_MSEC, MAX_TIME_NUDGE_MSEC);
    int64_t time = cls.realtime + cl.serverTimeDelta;
    // In 64 bits: a server may send any time, the lowest one too.
    if (time >= int64_t(clGame.snap.serverTime) - 5) cl.extrapolatedSnapshot = true;
    cl.serverTime = static_cast<int>(time - nudge);
    // Never behind the current snapshot.
    if (cl.serverTime < clGame.snap.serverTime) {
        cl.serverTime = clGame.snap.serverTime;
        cl.serverTimeDelta = cl.serverTime - cls.realtime + nudge;
    }
    if (clGame.newSnapshots) {
        clGame.newSnapshots = false;
        AdjustTimeDelta();
    }
}

void CL_CGameScreenRefresh() { SCR_UpdateScreen(); }
