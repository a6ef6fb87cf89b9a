// What a connected client sends: acknowledgements, reliable client commands
// (run by the server's own table or forwarded to the module) and moves.
#include <cstring>

#include "engine/core/Command.h"
#include "engine/core/Errors.h"
#include "engine/core/InfoString.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/server/GameVM.h"
#include "engine/server/Server.h"
#include "engine/server/ServerLocal.h"
#include "engine/server/sv_download.h"

namespace {

// Works through one message from a connected client. SV_ExecuteClientMessage reads the header and
// judges by the server id whether the body is current, predates a map_restart or belongs to an
// older map. Reliable commands go through SV_ExecuteClientCommand to the handler table or the game
// module, and a current message may end with one block of moves for SV_UserMove. They all read on
// from the same msg_t, so the order of the reads is the wire format. A handler or the module can
// drop the client on the way, which is why cl.state is tested again after such calls.
Log::Logger clientCommandsLogger("server.clientCommands", "", Log::Level::WARNING);

// An active remote client under flood protection gets one forwarded command per window: after one
// accepted at svs.time 10000, one at 10500 is refused and one at 10800 passes.
constexpr int RELIABLE_FLOOD_MSEC = 800;

void UserinfoCommand(client_t& cl, const Cmd::Args& args) {
    if (args.Argc() < 2) return;
    // A private-slot password and the key text belong to the connect only.
    InfoMap info = InfoStringToMap(args.Argv(1));
    info.erase("password");
    info.erase("pubkey");
    Q_strncpyz(cl.userinfo, InfoMapToString(info, false).c_str(), sizeof(cl.userinfo));
    SV_ApplyUserinfo(cl);
    SV_GameVM().SendClientUserinfoChangedMsg(SV_SlotNumber(cl));
}

// SV_DropClientSlot has no check of its own, so a zombie would be reported to the module twice.
void DisconnectCommand(client_t& cl, const Cmd::Args&) {
    if (cl.state != CS_ZOMBIE) SV_DropClientSlot(cl, "disconnected");
}

const struct {
    const char* name;
    void (*handler)(client_t& cl, const Cmd::Args& args);
    bool outdatedAllowed;
} serverClientCommands[] = {
    {"userinfo", &UserinfoCommand, false},      {"disconnect", &DisconnectCommand, true},
    {"download", &SV_DownloadCmd, false},   {"nextdl", &SV_NextDownloadCmd, false},
    {"stopdl", &SV_StopDownloadCmd, false}, {"donedl", &SV_DoneDownloadCmd, false},
    {"wwwdl", &SV_WWWDownload, false},
};

// The first three are prefix tests, so "teamvote" passes too; the last compares the whole text and
// ignores case.
bool AlwaysAllowed(const std::string& text) {
    return text.compare(0, 4, "team") == 0 || text.compare(0, 10, "setspawnpt") == 0 ||
           text.compare(0, 5, "score") == 0 || Q_stricmp(text.c_str(), "forcetapout") == 0;
}

// The message to the module carries only the slot number, so the command is stored in the slot
// first. The stored time is also what SV_UserMove compares the next command with.
void ClientThink(client_t& cl, const usercmd_t& cmd) {
    cl.lastUsercmd = cmd;
    if (cl.state != CS_ACTIVE) return;
    SV_GameVM().SendClientThinkMsg(SV_SlotNumber(cl));
}

} // namespace

bool SV_ExecuteClientCommand(client_t& cl, msg_t* msg, bool outdated) {
    int sequence = MSG_ReadLong(msg);
    std::string text = MSG_ReadString(msg);
    // The client keeps commands of up to this length: the longest one's
    // terminator is no opcode.
    if (text.size() == static_cast<size_t>(MAX_STRING_CHARS - 1)) MSG_ReadStringEnd(msg);
    // A repeated command is skipped only after its text was read, which leaves the message at the
    // next opcode.
    if (sequence <= cl.lastClientCommand) return true;
    Log::Debug("clientCommand: %s^* : %i : %s", cl.name, sequence, text);
    // With 7 as the last number run, an arriving 10 means that 8 and 9 are lost (10 - 7 - 1 = 2).
    if (sequence > cl.lastClientCommand + 1) {
        Log::Notice("Client %s lost %i clientCommands\n", cl.name, sequence - cl.lastClientCommand - 1);
        if (cl.state == CS_ZOMBIE) return false;
        SV_DropClientSlot(cl, "Lost reliable commands");
        return false;
    }

    // This only decides about forwarding to the module; commands in the table run regardless of
    // it.
    bool allowed;
    if (AlwaysAllowed(text)) {
        allowed = true;
    } else if (cl.netchan.remote.type == NETADR_LOOPBACK || cl.state != CS_ACTIVE ||
               Cvar_IntegerValue("sv_floodProtect") == 0) {
        // Only the process's own player is spared the limit: a client
        // running in this process does not make remote clients trusted.
        allowed = true;
        if (svs.time >= cl.nextReliableTime) cl.nextReliableTime = svs.time + RELIABLE_FLOOD_MSEC;
    } else {
        allowed = svs.time >= cl.nextReliableTime;
        if (allowed) cl.nextReliableTime = svs.time + RELIABLE_FLOOD_MSEC;
    }

    Log::Debug("EXCL: %s", text);
    Cmd::Args args(text);
    if (args.Argc() > 0) {
        clientCommandsLogger.Debug("Client %s sent command '%s'", cl.name, text);
        bool taken = false;
        for (const auto& row : serverClientCommands) {
            if (args.Argv(0) != row.name) continue;
            if (outdated && !row.outdatedAllowed) continue;
            row.handler(cl, args);
            taken = true;
            break;
        }
        if (!taken) {
            if (allowed && sv.state == SS_GAME)
                SV_GameVM().SendClientCommandMsg(SV_SlotNumber(cl), text);
            else if (!allowed)
                Log::Debug("client text ignored for %s^*: %s", cl.name, args.Argv(0));
        }
    }
    // Refused commands are recorded as well, so a resend does not run them later.
    cl.lastClientCommand = sequence;
    Q_strncpyz(cl.lastClientCommandString, text.c_str(), sizeof(cl.lastClientCommandString));
    return true;
}

void SV_UserMove(client_t& cl, msg_t* msg, bool delta) {
    cl.deltaMessage = delta ? cl.messageAcknowledge : -1;
    int count = MSG_ReadByte(msg);
    if (count < 1) {
        Log::Notice("cmdCount < 1\n");
        return;
    }
    if (count > MAX_PACKET_USERCMDS) {
        Log::Notice("cmdCount > MAX_PACKET_USERCMDS\n");
        return;
    }
    // The count was checked against the array size above. Each command is coded as a difference
    // from the one before, the first from none, so all are read in order.
    usercmd_t cmds[MAX_PACKET_USERCMDS];
    const usercmd_t* previous = nullptr;
    for (int i = 0; i < count; i++) {
        MSG_ReadDeltaUsercmd(msg, previous, &cmds[i]);
        previous = &cmds[i];
    }
    // An acknowledge beyond what was sent names no frame of ours.
    if (cl.messageAcknowledge <= cl.netchan.outSequence && cl.messageAcknowledge > cl.netchan.outSequence - PACKET_BACKUP)
        cl.frames[cl.messageAcknowledge & PACKET_MASK].messageAcked = svs.time;

    // Entering the world stores cmds[0] as the last command, so the loop below skips it by its
    // time.
    if (cl.state == CS_PRIMED) {
        SV_ClientEnterWorld(cl, &cmds[0]);
        if (cl.state != CS_ACTIVE) {
            cl.deltaMessage = -1;
            return;
        }
    } else if (cl.state != CS_ACTIVE) {
        cl.deltaMessage = -1;
        return;
    }
    int last = cmds[count - 1].serverTime;
    for (int i = 0; i < count; i++) {
        // With 1000 as the last time run, commands at 980, 1010 and 1040 lead to two thinks, for
        // 1010 and 1040.
        if (cmds[i].serverTime > last) continue;
        if (cmds[i].serverTime <= cl.lastUsercmd.serverTime) continue;
        ClientThink(cl, cmds[i]);
        if (cl.state != CS_ACTIVE) break;
    }
}

void SV_ExecuteClientMessage(client_t& cl, msg_t* msg) {
    msg->outOfBand = false;
    int serverId = MSG_ReadLong(msg);
    cl.messageAcknowledge = MSG_ReadLong(msg);
    if (cl.messageAcknowledge < 0) return;
    cl.reliableAcknowledge = MSG_ReadLong(msg);
    // Nothing before the last 256 commands can be acknowledged, and nothing
    // that was never sent.
    if (cl.reliableAcknowledge < cl.reliableSequence - MAX_RELIABLE_COMMANDS ||
        cl.reliableAcknowledge > cl.reliableSequence) {
        // An impossible value is replaced by the newest sequence, which leaves no command pending.
        cl.reliableAcknowledge = cl.reliableSequence;
        return;
    }
    int num = SV_SlotNumber(cl);
    if (serverId == sv.serverId || cl.downloadName[0] || std::strstr(cl.lastClientCommandString, "nextdl")) {
        int op;
        while (true) {
            op = MSG_ReadByte(msg);
            if (op != clc_clientCommand) break;
            if (!SV_ExecuteClientCommand(cl, msg, false) || cl.state == CS_ZOMBIE) return;
        }
        if (op == clc_EOF) return;
        if (op == clc_move)
            SV_UserMove(cl, msg, true);
        else if (op == clc_moveNoDelta)
            SV_UserMove(cl, msg, false);
        else
            Log::Warn("bad command byte for client %i\n", num);
        if (cl.state == CS_FREE || cl.state == CS_ZOMBIE) return;
        if (MSG_ReadByte(msg) != clc_EOF) Log::Warn("missing clc_EOF byte for client %i\n", num);
        return;
    }
    // A map_restart raises only serverId: for a map started at 5000 and restarted at 9000, ids
    // 5000 to 8999 are the same map before the restart.
    if (serverId >= sv.restartedServerId && serverId < sv.serverId) {
        Log::Debug("%s^*: ignoring pre map_restart / outdated client message", cl.name);
        return;
    }
    if (cl.messageAcknowledge > cl.gamestateMessageNum) {
        Log::Debug("%s^*: dropped gamestate, resending", cl.name);
        SV_SendClientGameState(cl);
    }
    // Commands are still taken from an outdated message so that their sequence stays unbroken; its
    // moves are not read.
    while (MSG_ReadByte(msg) == clc_clientCommand) {
        if (!SV_ExecuteClientCommand(cl, msg, true) || cl.state == CS_ZOMBIE) return;
    }
}
