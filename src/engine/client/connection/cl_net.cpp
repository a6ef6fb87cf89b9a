// The client message: acknowledgements, the reliable commands the server has
// not acknowledged, and the newest user commands, paced by "cl_maxpackets".
#include "engine/client/connection/cl_parse.h"

#include <algorithm>

#include "engine/client/connection/cl_download.h"
#include "engine/client/connection/cl_main.h"
#include "engine/client/demos/cl_demo.h"
#include "engine/client/shared/ClientState.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"
#include "engine/network/msg.h"
#include "engine/network/net.h"
#include "engine/network/netchan.h"

namespace {

// The position of each name is the byte that CL_WritePacket puts into the message, so the order is
// part of the protocol: clc_clientCommand goes out as 4 and clc_EOF as 5.
enum clc_ops_e { clc_bad, clc_nop, clc_move, clc_moveNoDelta, clc_clientCommand, clc_EOF };

constexpr int MAX_PACKET_USERCMDS = 32;

// The value of an integer cvar kept within a range, written back when it was outside.
int ClampedCvar(const char* name, int low, int high) {
    int value = Cvar_IntegerValue(name);
    if (value < low) {
        Cvar_SetString(name, std::to_string(low).c_str());
        return low;
    }
    if (value > high) {
        Cvar_SetString(name, std::to_string(high).c_str());
        return high;
    }
    return value;
}

uint8_t packetBuffer[MAX_MSGLEN];

} // namespace

// The tests run in a fixed order: a demo sends nothing; a requested download holds messages 50 ms
// apart; without one, a client neither primed nor active waits a second. Only then may loopback
// and LAN servers skip the pacing by "cl_maxpackets".
bool CL_ReadyToSendPacket() {
    if (CL_DemoPlaying()) return false;
    int64_t sinceLast = cls.realtime - clc.lastPacketSentTime;
    bool downloading = CL_DownloadRequested();
    if (downloading && sinceLast < 50) return false;
    if (!downloading && cls.state != CA_PRIMED && cls.state != CA_ACTIVE && sinceLast < 1000) return false;
    if (clc.netchan.remote.type == NETADR_LOOPBACK || Sys_IsLANAddress(clc.netchan.remote)) return true;
    int maxPackets = ClampedCvar("cl_maxpackets", 15, 125);
    const outPacket_t& last = clGame.outPackets[(clc.netchan.outSequence - 1) & PACKET_MASK];
    // Whole milliseconds: 125 packets a second ask for 8 ms between two messages, 15 for 66 ms.
    // The lower bound also keeps the divisor from being zero.
    if (cls.realtime - last.realtime >= 1000 / maxPackets) return true;
    if (Cvar_IntegerValue("cl_showSend") != 0) Log::Notice(". ");
    return false;
}

void CL_WritePacketUnlessDemo() {
    if (!CL_DemoPlaying()) CL_WritePacket();
}

void CL_WritePacket() {
    msg_t msg;
    MSG_Init(&msg, packetBuffer);
    MSG_WriteLong(&msg, clGame.serverId);
    MSG_WriteLong(&msg, clc.serverMessageSequence);
    MSG_WriteLong(&msg, clc.serverCommandSequence);

    // Each message repeats every command the server has not yet acknowledged, under its own
    // number, so a lost packet loses none. CL_ParseServerMessage shortens the range by raising
    // reliableAcknowledge.
    for (int i = clc.reliableAcknowledge + 1; i <= clc.reliableSequence; i++) {
        MSG_WriteByte(&msg, clc_clientCommand);
        MSG_WriteLong(&msg, i);
        MSG_WriteString(&msg, clc.reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)].c_str());
    }

    int packetDup = ClampedCvar("cl_packetdup", 0, 5);
    // Repeats the user commands of the last packetDup packets. With outSequence 10 and packetDup 1
    // the record of packet 8 is taken, so the message holds what packet 9 carried and the commands
    // made since.
    int oldPacket = (clc.netchan.outSequence - 1 - packetDup) & PACKET_MASK;
    int count = cl.cmdNumber - clGame.outPackets[oldPacket].cmdNumber;
    if (count > MAX_PACKET_USERCMDS) {
        count = MAX_PACKET_USERCMDS;
        Log::Notice("MAX_PACKET_USERCMDS");
    }
    int lastServerTime = 0;
    if (count >= 1) {
        bool showSend = Cvar_IntegerValue("cl_showSend") != 0;
        if (showSend) Log::Notice("(%i)", count);
        bool delta = Cvar_IntegerValue("cl_nodelta") == 0 && clGame.snap.valid && !Demo::GetState().waiting &&
                     clGame.snap.messageNum == clc.serverMessageSequence;
        MSG_WriteByte(&msg, delta ? clc_move : clc_moveNoDelta);
        MSG_WriteByte(&msg, count);
        usercmd_t previous{};
        for (int i = 0; i < count; i++) {
            // Oldest first, as each command is coded against the one before it and the first
            // against zeros. With cmdNumber 20 and count 3 these are commands 18, 19 and 20.
            const usercmd_t& cmd = cl.cmds[(cl.cmdNumber - count + 1 + i) & CMD_MASK];
            MSG_WriteDeltaUsercmd(&msg, &previous, &cmd);
            previous = cmd;
        }
        lastServerTime = previous.serverTime;
    }

    // CL_ReadyToSendPacket reads this record to pace the next message, the next CL_WritePacket to
    // count user commands, and CL_ParseSnapshot to work out the ping.
    outPacket_t& record = clGame.outPackets[clc.netchan.outSequence & PACKET_MASK];
    record.cmdNumber = cl.cmdNumber;
    record.serverTime = lastServerTime;
    record.realtime = cls.realtime;
    clc.lastPacketSentTime = cls.realtime;

    if (Cvar_IntegerValue("cl_showSend") != 0) Log::Notice("%i ", msg.length);
    MSG_WriteByte(&msg, clc_EOF);
    Netchan_Transmit(&clc.netchan, msg.length, msg.data);
    while (clc.netchan.pendingFragments) {
        if (Cvar_IntegerValue("cl_showSend") != 0) Log::Warn("unsent fragments (not supposed to happen!)");
        Netchan_TransmitNextFragment(&clc.netchan);
    }
}
