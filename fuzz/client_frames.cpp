// Fuzzes the client's frames as a hostile server drives them, with our cgame
// running (in-process, on the null renderer) so that the module's clock
// runs: the input is a list of steps, each a byte and its fields. The server
// sends snapshots of any time (wrapping, running back, leaping), game
// states mid-way (each loads the map through the module), server commands
// and connectionless answers (challenge, connect, print, disconnect); the
// client's frames make and send user commands, resend "getchallenge" and
// "connect", record a demo when told, and set the module's server time. A
// recorded demo is played back at the end, frame by frame. Everything is
// taken, refused or ends in a drop; in the world the client's server time is
// never behind the current snapshot, and until then it is the newest
// snapshot's.
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ByteReader.h"
#include "ClientFixture.h"
#include "LogSink.h"
#include "engine/client/Client.h"
#include "engine/client/cgame/cg_vm.h"
#include "engine/client/cl_cgame_view.h"
#include "engine/client/connection/cl_cgame_state.h"
#include "engine/client/connection/cl_main.h"
#include "engine/client/demos/cl_demo.h"
#include "engine/client/input/UserCommands.h"
#include "engine/client/screen/ClientRenderer.h"
#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/FileSystem.h"
#include "engine/network/msg.h"
#include "engine/network/net.h"
#include "engine/network/netchan.h"
#include "fakes/NullRenderer.h"
#include "engine/vm/VMEnvironment.h"
#include "support/TempDir.h"

namespace {

// Server message opcodes as the client reads them.
enum : int { SVC_GAMESTATE = 2, SVC_CONFIGSTRING = 3, SVC_SERVER_COMMAND = 5, SVC_SNAPSHOT = 7, SVC_EOF = 8 };

struct Fixture {
    TestSupport::TempDir home;
    Fixture() {
        FuzzLog::DropAllSlots();
        FuzzClient::RegisterCvars();
        Cvar::SetCheatsAllowed(true);
        CL_InitCommands();
        FS::SetHomePath(home.Path());
        re = NullRenderer::Exports();
        re.BeginRegistration(&cl_glconfig, &cl_glconfig2);
        VM::SetLibPath(ORVANE_BINARY_DIR "/game");
        // The module's code stays mapped when the engine ends it: libFuzzer
        // keeps the coverage counters it registered for it.
        if (!dlopen(ORVANE_BINARY_DIR "/game/cgame-native-dll.so", RTLD_NOW | RTLD_NODELETE)) std::abort();
        Cvar::SetValueForce("vm.cgame.type", "3");
        Cvar::SetValue("vm.cgame.logSyscalls", "0");
        CL_InstallCGameHost();
        // A map load initialises the running module again rather than
        // restarting the client's subsystems: a module thread ended and
        // started for every game state raced the leak checker's stop of all
        // threads, which then read a stack that was gone.
        CL_ClientCalls& calls = CL_GetClientCalls();
        calls.shutdownSubsystems = nullptr;
        calls.startSubsystems = nullptr;
        CL_StartCGame();
        if (!CL_CGameRunning()) std::abort();
        // The module ends before the statics its end reaches (the file
        // system's logger, made when first used), as the client's shutdown
        // ends it before the process does.
        FS::Logger();
        std::atexit([] { CL_ShutdownCGame(); });
    }
};

using Input = FuzzInput::Reader;

// A documentation address: with no socket open nothing leaves, and the
// client paces its packets to it as to any server outside the LAN.
netadr_t Remote(uint8_t last) {
    netadr_t adr{};
    adr.type = NETADR_IP;
    adr.ipv4[0] = 198;
    adr.ipv4[1] = 51;
    adr.ipv4[2] = 100;
    adr.ipv4[3] = last;
    adr.port = 27960;
    return adr;
}

netadr_t ServerAddress(bool loopback) {
    if (!loopback) return Remote(1);
    netadr_t adr{};
    adr.type = NETADR_LOOPBACK;
    return adr;
}

netadr_t Stranger() { return Remote(7); }

// The server's side of one input: its packet sequence and clock.
struct Server {
    netadr_t address;
    int32_t sequence = 1;
    int32_t time = 0;
    int32_t commandSequence = 0;
};

// A sequenced packet as the channel carries it: the sequence, then the
// message; what is too long for one packet is left out.
template <typename Body> void SendMessage(Server& server, int32_t step, Body&& body) {
    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Init(&msg, buffer);
    MSG_WriteLong(&msg, clc.reliableSequence);
    body(msg);
    MSG_WriteByte(&msg, SVC_EOF);
    if (msg.overflowed || msg.length + 4 >= FRAGMENT_SIZE) return;
    server.sequence = static_cast<int32_t>((static_cast<uint32_t>(server.sequence) + static_cast<uint32_t>(step)) &
                                           static_cast<uint32_t>(MAX_SEQUENCE));
    static uint8_t packet[MAX_MSGLEN];
    const uint32_t sequence = static_cast<uint32_t>(server.sequence);
    for (int i = 0; i < 4; i++) packet[i] = static_cast<uint8_t>(sequence >> (8 * i));
    std::memcpy(packet + 4, msg.data, static_cast<size_t>(msg.length));
    msg_t in;
    MSG_Init(&in, packet);
    in.length = 4 + msg.length;
    CL_PacketEvent(server.address, &in);
}

void SendConnectionless(const netadr_t& from, const std::string& text) {
    static uint8_t packet[MAX_MSGLEN];
    size_t length = std::min<size_t>(text.size(), 1000);
    std::memcpy(packet, NET_OutOfBandHeader, 4);
    std::memcpy(packet + 4, text.data(), length);
    msg_t in;
    MSG_InitOOB(&in, packet, MAX_MSGLEN);
    in.length = static_cast<int>(4 + length);
    CL_PacketEvent(from, &in);
}

void Gamestate(Server& server, Input& in) {
    std::string extraText = in.Text(64);
    int extraIndex = static_cast<uint16_t>(in.Short()) % (MAX_CONFIGSTRINGS + 8);
    int32_t clientNum = static_cast<uint8_t>(in.Byte());
    int32_t step = in.Byte() % 4;
    SendMessage(server, step, [&](msg_t& msg) {
        MSG_WriteByte(&msg, SVC_GAMESTATE);
        MSG_WriteLong(&msg, server.commandSequence);
        MSG_WriteByte(&msg, SVC_CONFIGSTRING);
        MSG_WriteShort(&msg, 0);
        MSG_WriteBigString(&msg, "\\mapname\\plaza\\sv_hostname\\fuzz");
        MSG_WriteByte(&msg, SVC_CONFIGSTRING);
        MSG_WriteShort(&msg, 1);
        MSG_WriteBigString(&msg, "\\sv_serverid\\17");
        MSG_WriteByte(&msg, SVC_CONFIGSTRING);
        MSG_WriteShort(&msg, extraIndex);
        MSG_WriteBigString(&msg, extraText.c_str());
        MSG_WriteByte(&msg, SVC_EOF);
        MSG_WriteLong(&msg, clientNum);
        MSG_WriteLong(&msg, 0x5eed);
    });
}

// The snapshot's time: absolute, or a step from the last one that may run
// back, leap, or cross the 32-bit wrap.
int32_t SnapshotTime(Server& server, Input& in) {
    uint8_t mode = in.Byte();
    int32_t value = mode & 1 ? in.Long() : in.Short();
    if (mode & 1) return server.time = value;
    return server.time = static_cast<int32_t>(static_cast<uint32_t>(server.time) + static_cast<uint32_t>(value));
}

void Snapshot(Server& server, Input& in) {
    int32_t serverTime = SnapshotTime(server, in);
    int delta = in.Byte();
    int flags = in.Byte();
    int areaBytes = in.Byte() % (MAX_MAP_AREA_BYTES + 2);
    int32_t commandTime = in.Long();
    int entities = in.Byte() % 4;
    int32_t step = in.Byte() % 3;
    playerState_t ps{};
    ps.words[PS_COMMANDTIME_OFFSET / 4] = commandTime;
    entityState_t states[4] = {};
    for (int i = 0; i < entities; i++) {
        states[i].number = static_cast<uint16_t>(in.Short()) % ENTITYNUM_NONE;
        states[i].origin[0] = static_cast<float>(in.Short());
    }
    std::sort(states, states + entities, [](const entityState_t& a, const entityState_t& b) { return a.number < b.number; });
    if (MSG_PlayerStateSize(PS_TABLE_CLIENT) == 0) return;
    SendMessage(server, step, [&](msg_t& msg) {
        MSG_WriteByte(&msg, SVC_SNAPSHOT);
        MSG_WriteLong(&msg, serverTime);
        MSG_WriteByte(&msg, delta);
        MSG_WriteByte(&msg, flags);
        MSG_WriteByte(&msg, areaBytes);
        uint8_t area[MAX_MAP_AREA_BYTES + 2] = {};
        std::memset(area, 0xff, sizeof(area));
        MSG_WriteData(&msg, area, areaBytes);
        MSG_WriteDeltaPlayerstate(&msg, PS_TABLE_CLIENT, nullptr, &ps);
        MSG_WriteShort(&msg, entities);
        const entityState_t zero{};
        for (int i = 0; i < entities; i++) MSG_WriteDeltaEntity(&msg, &zero, &states[i], true);
        MSG_WriteBits(&msg, MAX_GENTITIES - 1, GENTITYNUM_BITS);
    });
}

void ServerCommand(Server& server, Input& in) {
    static const char* const commands[] = {"print \"", "chat \"", "cs 2 \"", "disconnect", "bcs0 5 \"", "unknown "};
    std::string text = commands[in.Byte() % 6] + in.Text(48);
    int32_t sequence = server.commandSequence + in.Byte() % 3;
    SendMessage(server, 1, [&](msg_t& msg) {
        MSG_WriteByte(&msg, SVC_SERVER_COMMAND);
        MSG_WriteLong(&msg, sequence);
        MSG_WriteString(&msg, text.c_str());
    });
    server.commandSequence = std::max(server.commandSequence, sequence);
}

void Connectionless(Server& server, Input& in) {
    uint8_t pick = in.Byte();
    static const char* const texts[] = {"challengeResponse ", "connectResponse ", "print\n", "disconnect", "echo ",
                                        "error\n"};
    const netadr_t from = pick & 8 ? Stranger() : server.address;
    SendConnectionless(from, texts[pick % 6] + in.Text(32));
}

void SetCvar(Input& in) {
    uint8_t which = in.Byte() % 5;
    int value = static_cast<int8_t>(in.Byte());
    static const char* const names[] = {"cl_timeNudge", "cl_showTimeDelta", "cl_maxpackets", "cl_packetdup",
                                        "demo.timedemo"};
    if (which == 4) value &= 1;
    Cvar::SetValue(names[which], std::to_string(value));
}

// The client's frame, as the frame loop runs it, but for the screen and sound.
void Frame(int msec) {
    cls.realtime += msec;
    cls.frametime = msec;
    CL_CheckUserinfo();
    CL_CheckTimeout();
    CL_CreateCmd(static_cast<int>(cls.realtime), msec);
    CL_ConnectionFrame();
    CL_DemoFrame();
    CL_SetCGameTime();
}

// What the client's server time must be after a frame that did not drop.
void CheckServerTime() {
    if (CL_DemoPlaying() || !clGame.snap.valid) return;
    if (cls.state == CA_ACTIVE && CL_CGameRunning() && cl.serverTime < clGame.snap.serverTime) std::abort();
    if (cls.state == CA_PRIMED && CL_CGameRunning() && cl.serverTime != clGame.snap.serverTime) std::abort();
}

void Reset(const netadr_t& server, connstate_t state, int64_t realtime, bool loopbackName) {
    clc = clientConnection_t{};
    CL_ClearClientState();
    cls.state = state;
    cls.realtime = realtime;
    cls.servername = loopbackName ? "loopback" : "localhost";
    clc.serverAddress = server;
    clc.connectTime = -99999;
    if (state >= CA_CONNECTED) Netchan_Start(&clc.netchan, NETSRC_CLIENT, server, 7);
}

// The game the input played, again from its demo.
void PlayDemo() {
    try {
        Cmd::ExecuteCommand("demo_play fuzz");
        for (int frame = 0; frame < 64 && CL_DemoPlaying(); frame++) {
            Frame(50);
            CheckServerTime();
            if (frame % 8 == 7) CL_CGameRendering();
        }
    } catch (const Sys::DropErr&) {
        // "Demo completed", or the demo was refused.
    }
    CL_DemoDisconnect();
}

void DrainLoopback() {
    static uint8_t buffer[MAX_MSGLEN];
    for (netsrc_t kind : {NETSRC_CLIENT, NETSRC_SERVER}) {
        netadr_t from;
        msg_t msg;
        MSG_Init(&msg, buffer);
        while (NET_GetLoopPacket(kind, &from, &msg)) MSG_Init(&msg, buffer);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* fixture = new Fixture;
    (void)fixture;
    if (size < 5) return 0;
    Input in(data, size);
    const uint8_t header = in.Byte();
    static const connstate_t starts[] = {CA_CONNECTING, CA_CHALLENGING, CA_CONNECTED, CA_CONNECTED};
    Server server;
    server.address = ServerAddress(header & 8);
    Reset(server.address, starts[header & 3], static_cast<uint32_t>(in.Long()), header & 4);
    Cvar::SetValue("cl_timeNudge", "0");
    Cvar::SetValue("demo.timedemo", "0");

    int gamestates = 0;
    bool recorded = false;
    try {
        for (int step = 0; step < 64 && !in.Empty(); step++) {
            switch (in.Byte() % 8) {
            case 0:
                Frame(static_cast<uint16_t>(in.Short()) % 5000);
                CheckServerTime();
                break;
            case 1:
                Snapshot(server, in);
                break;
            case 2:
                // Each loads the map through the module: two an input.
                if (gamestates++ < 2) Gamestate(server, in);
                break;
            case 3:
                ServerCommand(server, in);
                break;
            case 4:
                Connectionless(server, in);
                break;
            case 5:
                SetCvar(in);
                break;
            case 6:
                if (Demo::GetState().recording) {
                    Cmd::ExecuteCommand("demo_record_stop");
                } else {
                    Cmd::ExecuteCommand("demo_record fuzz");
                    recorded = recorded || Demo::GetState().recording;
                }
                break;
            default:
                // The module reads snapshots of this input's game only.
                if (gamestates > 0) CL_CGameRendering();
                break;
            }
        }
    } catch (const Sys::DropErr&) {
        // The game ends: nothing more comes from this server.
    }
    CL_StopDemoRecording();
    if (recorded) PlayDemo();
    CL_DemoDisconnect();
    Cmd::ClearCommandBuffer();
    DrainLoopback();
    return 0;
}
