// The client's game state and the module's read access to it.
#include "engine/client/connection/cl_cgame_state.h"

#include "engine/client/connection/cl_main.h"
#include "engine/client/connection/cl_parse.h"
#include "engine/client/demos/cl_demo.h"
#include "engine/client/input/UserCommands.h"
#include "engine/client/shared/ClientState.h"
#include "engine/core/Errors.h"

// Keeps the client's picture of the server's game and hands it out by value or const reference.
// The clear functions empty it for a new game state or connection. Reading a snapshot also drives
// the server commands: CL_GetSnapshot and CL_RunServerCommands run the ones up to the snapshot's
// number through FillServerCommands, which moves clc.lastExecutedServerCommand forward so a
// command is not run twice.
clientGameState_t clGame;

void CL_ClearGameState() {
    for (std::string& text : clGame.configstrings) text.clear();
    clGame.snap = clSnapshot_t{};
    clGame.newSnapshots = false;
    for (outPacket_t& packet : clGame.outPackets) packet = outPacket_t{};
    clGame.serverId = 0;
    for (clSnapshot_t& snap : clGame.snapshots) snap = clSnapshot_t{};
    for (entityState_t& base : clGame.baselines) base = entityState_t{};
    clGame.clientNum = 0;
    clGame.checksumFeed = 0;
}

void CL_ClearClientState() {
    cl = clientActive_t{};
    CL_ClearGameState();
    CL_ClearButtons();
}

const std::string& CL_GameStateText(int index) {
    // Static because the function returns a reference, which must outlive the call.
    static const std::string empty;
    if (index < 0 || index >= MAX_CONFIGSTRINGS) return empty;
    return clGame.configstrings[index];
}

const std::array<std::string, MAX_CONFIGSTRINGS>& CL_GameStateTexts() { return clGame.configstrings; }

int CL_ClientNum() { return clGame.clientNum; }

void CL_GetCurrentSnapshotNumber(int& snapshotNumber, int& serverTime) {
    snapshotNumber = clGame.snap.messageNum;
    serverTime = clGame.snap.serverTime;
}

namespace {

void FillServerCommands(int upTo, std::vector<std::string>& commands) {
    int next = clc.lastExecutedServerCommand + 1;
    int newest = clc.serverCommandSequence;
    // Checks that the next command is still in the ring. With 256 entries and newest 300, slot
    // reuse has reached command 44, so next must be at least 45.
    if (next > newest - MAX_RELIABLE_COMMANDS) {
        if (upTo > newest) Sys::ThrowDropError("CL_FillServerCommand: requested a command not received");
        for (int k = next; k <= upTo; k++) {
            std::string text;
            // A false result means that the engine dealt with the command itself, and the module
            // does not get it.
            if (CL_HandleServerCommand(clc.serverCommands[k & (MAX_RELIABLE_COMMANDS - 1)], text))
                commands.push_back(std::move(text));
        }
    } else if (!CL_DemoPlaying()) {
        Sys::ThrowDropError("CL_FillServerCommand: a reliable command was cycled out");
    }
    // Also reached when a demo has lost commands: the gap is skipped and counted as executed.
    clc.lastExecutedServerCommand = upTo;
}

} // namespace

bool CL_GetSnapshot(int snapshotNumber, clSnapshot_t& out, std::vector<std::string>& commands) {
    int current = clGame.snap.messageNum;
    if (snapshotNumber > current) Sys::ThrowDropError("CL_GetSnapshot: snapshotNumber > cl.snapshot.messageNum");
    // The module's number may be anything below the current one.
    if (int64_t{current} - snapshotNumber > PACKET_BACKUP - 1) return false;
    // The mask maps the number to its ring slot; the distance check above keeps it from naming a
    // slot already reused by a newer snapshot.
    const clSnapshot_t& snap = clGame.snapshots[snapshotNumber & PACKET_MASK];
    if (!snap.valid) return false;
    out = snap;
    FillServerCommands(snap.serverCommandNum, commands);
    return true;
}

void CL_RunServerCommands() {
    if (clGame.snap.serverCommandNum <= clc.lastExecutedServerCommand) return;
    std::vector<std::string> ignored;
    FillServerCommands(clGame.snap.serverCommandNum, ignored);
}

std::string CL_ServerCommandText(int number) {
    // With newest 300 and 256 entries, numbers 45 to 300 are answered.
    if (number <= 0 || number > clc.serverCommandSequence || number <= clc.serverCommandSequence - MAX_RELIABLE_COMMANDS)
        return "";
    return clc.serverCommands[number & (MAX_RELIABLE_COMMANDS - 1)];
}

int CL_ServerCommandSequence() { return clc.serverCommandSequence; }
