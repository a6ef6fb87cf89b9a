// What the client-side game-module host reads of the client connection and
// asks of it: snapshots, server and user commands, the game state, the
// browser lists and status queries. The connection implements it and
// installs it with CL_SetCGameClientView; the host's tests use a fake. Main
// thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/NetStates.h"

// One parsed snapshot of the client's ring, as the module gets it.
struct CGameSnapshot {
    bool valid = false;
    int messageNum = 0;
    int snapFlags = 0;
    int ping = 0;
    int serverTime = 0;
    // Number of the newest server command the snapshot's message carried.
    int serverCommandNum = 0;
    uint8_t areamask[32] = {};
    // The installed player-state block.
    uint8_t playerState[MAX_PLAYERSTATE_SIZE] = {};
    std::vector<entityState_t> entities;
};

// Capacities of the client's rings the module reaches into.
constexpr int CG_PACKET_BACKUP = 32;
constexpr int CG_MAX_RELIABLE_COMMANDS = 256;
constexpr int CG_MAX_CONFIGSTRINGS = 1024;
// Browser sources 0 local, 1 global, 2 favourites and their capacities.
constexpr int CG_BROWSER_SOURCES = 3;
constexpr int CG_MAX_OTHER_SERVERS = 128;
constexpr int CG_MAX_GLOBAL_SERVERS = 4096;

struct CGameServerEntry {
    int ping = -1;
    bool visible = false;
};

class CGameClientView {
public:
    virtual ~CGameClientView() = default;

    // cl.snap: its message number and server time.
    virtual int CurrentSnapshotNumber() const = 0;
    virtual int CurrentSnapshotTime() const = 0;
    // The ring entry number % CG_PACKET_BACKUP, whatever it holds.
    virtual const CGameSnapshot& SnapshotRingEntry(int number) const = 0;

    // The newest server command received, the text of ring entry
    // number % CG_MAX_RELIABLE_COMMANDS, and the number of the last command
    // handed to the module (0 after a disconnect).
    virtual int ServerCommandSequence() const = 0;
    virtual std::string ServerCommandText(int number) const = 0;
    virtual int LastExecutedServerCommand() const = 0;
    virtual void SetLastExecutedServerCommand(int number) = 0;
    // Runs the engine's own commands; true when the module must see the
    // command, with its text (the joined "cs" after "bcs2") in forModule.
    virtual bool HandleServerCommand(const std::string& text, std::string& forModule) = 0;

    // The user-command ring: the newest number and an entry.
    virtual int CurrentUserCmdNumber() const = 0;
    virtual usercmd_t UserCmd(int number) const = 0;

    // The game state.
    virtual std::string ConfigString(int index) const = 0;
    virtual int ClientNum() const = 0;
    // Sequence number of the last server message received.
    virtual int ServerMessageSequence() const = 0;
    // The client's current server time.
    virtual int ServerTime() const = 0;
    virtual bool DemoPlaying() const = 0;
    // The UI frame's fields: handshake packets sent, the server's name and
    // its last message text.
    virtual int ConnectPacketCount() const = 0;
    virtual std::string ServerName() const = 0;
    virtual std::string ServerMessage() const = 0;
    // The first snapshot's time base (last server time, time-demo base,
    // server-time delta).
    virtual void SetFirstSnapshotTime(int serverTime) = 0;

    virtual void AddReliableCommand(const std::string& text) = 0;
    // One screen refresh at once (nothing while one runs).
    virtual void UpdateScreen() = 0;

    // Browser lists: the entry count and an entry of 0..capacity-1.
    virtual int ServerCount(int source) const = 0;
    virtual CGameServerEntry& ServerEntry(int source, int index) = 0;
    // The entry's info string (hostname, serverload, ... gamename).
    virtual std::string ServerInfoString(int source, int index) const = 0;
    // True while pings are outstanding.
    virtual bool RefreshVisiblePings(int source) = 0;
    // The status-slot query and reset: (text, answered 0 or 1).
    virtual std::pair<std::string, int> ServerStatus(const std::string& address) = 0;
    virtual void ResetServerStatusRequests() = 0;
};

// The client's view; null until the connection installs one, and the host
// refuses the calls that need it then.
void CL_SetCGameClientView(CGameClientView* view);
CGameClientView* CL_GetCGameClientView();
