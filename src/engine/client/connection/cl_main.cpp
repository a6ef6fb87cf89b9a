// The client's connection state machine: "connect" to the handshake, the
// connectionless answers, the packet entry and the way back to disconnected.
#include "engine/client/connection/cl_main.h"

#include <arpa/inet.h>

#include <cstring>
#include <map>

#include "engine/audio/SoundRequests.h"
#include "engine/client/connection/cl_download.h"
#include "engine/client/connection/cl_parse.h"
#include "engine/client/demos/cl_avi.h"
#include "engine/client/demos/cl_demo.h"
#include "engine/client/input/KeyBindings.h"
#include "engine/client/screen/cl_console.h"
#include "engine/client/shared/ClientState.h"
#include "engine/core/Command.h"
#include "engine/core/Crypto.h"
#include "engine/core/Cvar.h"
#include "engine/core/Errors.h"
#include "engine/core/InfoString.h"
#include "engine/core/KeyPair.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/network/net.h"
#include "engine/server/Server.h"
#include "engine/sys/ComponentHooks.h"

clientConnection_t clc;

namespace {

CL_ConnectionHooks connectionHooks;
CL_ClientCalls clientCalls;

std::map<std::string, CL_ConnectionlessHandler>& ConnectionlessHandlers() {
    static std::map<std::string, CL_ConnectionlessHandler> handlers;
    return handlers;
}

// "connect" set "password" for the connection it starts; that connection's
// end clears it again, so a server's password does not follow the player to
// the next server.
bool passwordFromConnect = false;

std::string Truncated(Str::StringRef text, size_t limit) {
    std::string out = text;
    if (out.size() > limit) out.resize(limit);
    return out;
}

// The arguments from first on, each quoted for the command line, joined by blanks.
std::string QuotedArgs(int first, size_t limit) {
    std::string out;
    for (int i = first; i < Cmd_ArgCount(); i++) {
        if (i > first) out += ' ';
        out += Cmd_QuoteString(Cmd_ArgValue(i));
    }
    return Truncated(out, limit);
}

bool FromServer(const netadr_t& from) {
    return cls.state >= CA_CONNECTING && NET_CompareAdr(from, clc.serverAddress);
}

void CL_Connect_f() {
    int argc = Cmd_ArgCount();
    if (argc != 2 && argc != 3) {
        Cmd_PrintUsage("[-4|-6] <server>");
        return;
    }
    netadrtype_t family = NETADR_ANY;
    if (argc == 3) {
        std::string kind = Cmd_ArgValue(1);
        if (kind == "-4") family = NETADR_IP;
        else if (kind == "-6") family = NETADR_IP6;
        else Log::Warn("only -4 or -6 as address type understood.");
    }

    std::string server = Cmd_ArgValue(argc - 1);
    if (server.size() >= 6 && Q_stricmpn(server.c_str(), "kor://", 6) == 0) server.erase(0, 6);
    bool hasPassword = false;
    std::string password;
    size_t at = server.find('@');
    if (at != std::string::npos) {
        hasPassword = true;
        password = Truncated(server.substr(0, at), 63);
        server.erase(0, at + 1);
    }
    size_t slash = server.find('/');
    if (slash != std::string::npos) server.resize(slash);
    server = Truncated(server, MAX_SERVER_NAME_CHARS - 1);
    std::string reconnect = QuotedArgs(0, MAX_RECONNECT_CHARS - 1);

    Audio::StopAllSounds();
    clc.serverMessage.clear();

    if (Cvar_IntegerValue("sv_running") != 0 && server == "loopback") SV_Shutdown("Server quit");
    Cvar_SetString("sv_killserver", "1");
    SV_Frame(0);

    try {
        if (clientCalls.disconnect) clientCalls.disconnect(true);
    } catch (const Sys::DropErr& err) {
        Sys::FatalError("CL_Disconnect error during /connect: %s", err.message);
    }
    Con_Close();

    // After the disconnect, which ends the previous connection's password.
    cls.servername = server;
    cls.reconnectText = reconnect;
    if (hasPassword) {
        Cvar_SetString("password", password.c_str());
        passwordFromConnect = true;
    }

    if (!NET_StringToAdr(server.c_str(), &clc.serverAddress, family)) {
        Log::Notice("Bad server address");
        cls.state = CA_DISCONNECTED;
        return;
    }
    if (clc.serverAddress.port == 0) clc.serverAddress.port = htons(PORT_SERVER);
    std::string withPort = NET_AdrToStringwPort(clc.serverAddress);
    Log::Debug("%s resolved to %s", server, withPort);
    cls.state = clc.serverAddress.type == NETADR_LOOPBACK ? CA_CHALLENGING : CA_CONNECTING;
    Cvar_SetString("com_errorMessage", "");
    cls.keyCatchers = 0;
    clc.connectTime = -99999;
    clc.connectPacketCount = 0;
    Cvar_SetString("cl_currentServerAddress", server.c_str());
    Cvar_SetString("cl_currentServerIP", withPort.c_str());
}

void CL_Reconnect_f() {
    if (cls.servername.empty()) {
        Log::Notice("Can't reconnect to nothing.");
        return;
    }
    if (cls.reconnectText.empty()) {
        Log::Notice("Can't reconnect to localhost.");
        return;
    }
    Cmd::InsertCommandText(cls.reconnectText, true, nullptr, false);
}

void CL_Disconnect_f() { throw Sys::DropErr(false, "Disconnecting."); }

void CL_ForwardToServer_f() {
    if (cls.state != CA_ACTIVE || CL_DemoPlaying()) {
        Log::Notice("Not connected to a server.");
        return;
    }
    if (Cmd_ArgCount() < 2) return;
    CL_AddReliableCommand(QuotedArgs(1, BIG_INFO_STRING - 1));
}

void SendConnectPacket() {
    char info[MAX_INFO_STRING];
    Q_strncpyz(info, Cvar_InfoString(CVAR_USERINFO, false), sizeof(info));
    Info_SetValueForKey(info, "protocol", std::to_string(CL_PROTOCOL_VERSION).c_str(), false);
    Info_SetValueForKey(info, "qport", std::to_string(Cvar_IntegerValue("net_qport")).c_str(), false);
    Info_SetValueForKey(info, "challenge", clc.challenge.c_str(), false);
    std::string key = KeyPair::IsInitialized() ? Crypto::ModulusHex(KeyPair::PublicKey()) : "";
    Info_SetValueForKey(info, "pubkey", key.c_str(), false);

    std::string text = Truncated(std::string("connect ") + Cmd_QuoteString(info), MAX_STRING_CHARS - 1);
    // The coded form can be longer than the text: the buffer has room for it.
    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_InitOOB(&msg, buffer, sizeof(buffer));
    std::memcpy(buffer, NET_OutOfBandHeader, 4);
    std::memcpy(buffer + 4, text.data(), text.size());
    msg.length = 4 + static_cast<int>(text.size());
    Huff_Compress(&msg, 12);
    NET_SendPacket(NETSRC_CLIENT, msg.length, buffer, clc.serverAddress);
    cvar_modifiedFlags &= ~CVAR_USERINFO;
}

void ChallengeResponse(const netadr_t& from, msg_t* msg, const Cmd::Args& args) {
    if (cls.state == CA_CONNECTING && FromServer(from)) {
        if (args.Argc() < 2) return;
        clc.challenge = args.Argv(1);
        cls.state = CA_CHALLENGING;
        clc.connectTime = -99999;
        clc.connectPacketCount = 0;
        clc.serverAddress = from;
        Log::Debug("challenge: %s", clc.challenge);
        return;
    }
    // A remote-console request waiting for a challenge would take it here.
    const auto& handlers = ConnectionlessHandlers();
    auto rcon = handlers.find("challengeResponse");
    if (rcon != handlers.end() && rcon->second(from, msg, args)) return;
    Log::Notice("Unwanted challenge response received.  Ignored.\n");
}

void ConnectResponse(const netadr_t& from) {
    if (cls.state >= CA_CONNECTED) {
        Log::Notice("Dup connect received. Ignored.\n");
        return;
    }
    if (cls.state != CA_CHALLENGING) {
        Log::Notice("connectResponse packet while not connecting. Ignored.\n");
        return;
    }
    if (!NET_CompareAdr(from, clc.serverAddress)) {
        Log::Notice("connectResponse from a different address. Ignored.\n");
        Log::Notice("%s should have been %s\n", NET_AdrToString(from), std::string(NET_AdrToStringwPort(clc.serverAddress)));
        return;
    }
    Netchan_Start(&clc.netchan, NETSRC_CLIENT, from, Cvar_IntegerValue("net_qport"));
    cls.state = CA_CONNECTED;
    clc.lastPacketSentTime = -9999;
}

// The rest of the packet, up to its end or a zero byte: a remote console's
// answer fills a whole datagram.
std::string ReadRestOfPacket(msg_t* msg) {
    std::string text;
    for (int c = MSG_ReadByte(msg); c != -1 && c != 0; c = MSG_ReadByte(msg)) text += static_cast<char>(c);
    return text;
}

// A server's answer is shown whole and never taken for log spam.
void PrintAnswer(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    Log::DispatchNotice(std::move(text));
}

void PrintPacket(const netadr_t& from, msg_t* msg) {
    std::string text = ReadRestOfPacket(msg);
    bool dialog = text.size() >= 12 && Q_stricmpn(text.c_str(), "[err_dialog]", 12) == 0;
    if (!FromServer(from)) {
        // Only the server being connected to may end the connection or fill
        // the message the menu shows.
        if (dialog) {
            Log::Debug("%s: error dialog from a host that is not the server. Ignored.", NET_AdrToStringwPort(from));
            return;
        }
        PrintAnswer(std::move(text));
        return;
    }
    if (dialog) {
        clc.serverMessage = Truncated(text.substr(12), MAX_SERVER_MESSAGE_CHARS - 1);
        // A refusal the server marks ends the attempt: the menu shows why.
        Cvar_SetString("com_errorMessage", clc.serverMessage.c_str());
        Sys::ThrowDropError("%s", clc.serverMessage);
    }
    // Only shown: the attempt goes on, and a "connectResponse" after it
    // still joins. The menu's copy is bounded; the console gets all of it.
    clc.serverMessage = Truncated(text, MAX_SERVER_MESSAGE_CHARS - 1);
    PrintAnswer(std::move(text));
}

} // namespace

CL_ConnectionHooks& CL_GetConnectionHooks() { return connectionHooks; }
CL_ClientCalls& CL_GetClientCalls() { return clientCalls; }

void CL_SetConnectionlessHandler(const std::string& command, CL_ConnectionlessHandler handler) {
    if (handler) ConnectionlessHandlers()[command] = handler;
    else ConnectionlessHandlers().erase(command);
}

void CL_ConnectionlessPacket(const netadr_t& from, msg_t* msg) {
    MSG_BeginReadingOOB(msg);
    MSG_ReadLong(msg);
    Cmd::Args args(MSG_ReadStringLine(msg));
    if (args.Argc() == 0) return;
    const std::string& command = args.Argv(0);
    Log::Debug("CL packet %s: %s", NET_AdrToStringwPort(from), command);

    if (command == "challengeResponse") {
        ChallengeResponse(from, msg, args);
    } else if (command == "connectResponse") {
        ConnectResponse(from);
    } else if (command == "disconnect") {
        if (cls.state > CA_DISCONNECTED && NET_CompareAdr(from, clc.netchan.remote) &&
            cls.realtime - clc.lastPacketTime >= CL_RESEND_MSEC) {
            Cvar_SetString("com_errorMessage", "Server disconnected for unknown reason");
            Sys::ThrowDropError("Server disconnected for unknown reason");
        }
    } else if (command == "echo") {
        // Never a reflector for anyone but the server being connected to.
        if (args.Argc() >= 2 && FromServer(from)) NET_OutOfBandText(NETSRC_CLIENT, from, args.Argv(1));
    } else if (command == "print") {
        PrintPacket(from, msg);
    } else if (command == "error") {
        Log::Warn("%s", MSG_ReadStringLine(msg));
    } else {
        const auto& handlers = ConnectionlessHandlers();
        auto found = handlers.find(command);
        // Master answers have binary bodies that make no command name: the
        // handler under "*" reads them from the packet's own bytes.
        if (found == handlers.end()) found = handlers.find("*");
        if (found != handlers.end() && found->second(from, msg, args)) return;
        Log::Debug("Unknown connectionless packet command.");
    }
}

void CL_PacketEvent(const netadr_t& from, msg_t* msg) {
    if (msg->length < 4) {
        clc.lastPacketTime = cls.realtime;
        if (cls.state >= CA_CONNECTED) Log::Notice("%s: Runt packet\n", NET_AdrToStringwPort(from));
        return;
    }
    if (std::memcmp(msg->data, NET_OutOfBandHeader, 4) == 0) {
        CL_ConnectionlessPacket(from, msg);
        return;
    }
    clc.lastPacketTime = cls.realtime;
    if (cls.state < CA_CONNECTED) return;
    if (!NET_CompareAdr(from, clc.netchan.remote)) {
        Log::Debug("%s: sequenced packet without connection", NET_AdrToStringwPort(from));
        return;
    }
    if (!Netchan_Process(&clc.netchan, msg)) return;
    // The first word is the sequence in the wire's byte order.
    clc.serverMessageSequence = static_cast<int>(msg->data[0] | (msg->data[1] << 8) | (msg->data[2] << 16) |
                                                 (static_cast<uint32_t>(msg->data[3]) << 24));
    clc.lastPacketTime = cls.realtime;
    int start = msg->readOffset;
    CL_ParseServerMessage(msg);
    const Demo::State& demo = Demo::GetState();
    if (demo.recording && !demo.waiting && msg->length > start)
        CL_WriteDemoMessage(clc.serverMessageSequence, msg->data + start, msg->length - start);
}

void CL_AddReliableCommand(Str::StringRef text) {
    // Bytes of 128 and above are text, not blanks.
    size_t start = 0;
    while (start < text.size() && text[start] != 0 && static_cast<unsigned char>(text[start]) <= 32) start++;
    if (start == text.size() || text[start] == 0) return;
    if (clc.reliableSequence - clc.reliableAcknowledge >= MAX_RELIABLE_COMMANDS)
        Sys::ThrowDropError("Client command overflow");
    clc.reliableSequence++;
    clc.reliableCommands[clc.reliableSequence & (MAX_RELIABLE_COMMANDS - 1)] =
        Truncated(text.substr(start), MAX_RELIABLE_COMMAND_CHARS - 1);
}

void CL_CheckForResend() {
    if (CL_DemoPlaying()) return;
    if (cls.state != CA_CONNECTING && cls.state != CA_CHALLENGING) return;
    if (cls.realtime - clc.connectTime < CL_RESEND_MSEC) return;
    clc.connectTime = cls.realtime;
    clc.connectPacketCount++;
    if (clc.connectPacketCount == 1) clc.connectStartTime = cls.realtime;
    if (clc.connectPacketCount == CL_UNANSWERED_RESENDS + 1)
        Log::Notice("%s does not answer; trying again every %d seconds", cls.servername, CL_RESEND_MSEC / 1000);
    if (cls.state == CA_CONNECTING) {
        NET_OutOfBandText(NETSRC_CLIENT, clc.serverAddress, "getchallenge");
        return;
    }
    SendConnectPacket();
}

void CL_CheckUserinfo() {
    if (cls.state < CA_CHALLENGING || !(cvar_modifiedFlags & CVAR_USERINFO)) return;
    cvar_modifiedFlags &= ~CVAR_USERINFO;
    CL_AddReliableCommand(std::string("userinfo ") + Cmd_QuoteString(Cvar_InfoString(CVAR_USERINFO, false)));
}

namespace {

// A connection attempt that nobody answers ends like a lost connection.
void CheckConnectTimeout(double timeoutMsec) {
    if (cls.state != CA_CONNECTING && cls.state != CA_CHALLENGING) return;
    if (CL_DemoPlaying() || clc.connectPacketCount == 0) return;
    if (static_cast<double>(cls.realtime - clc.connectStartTime) <= timeoutMsec) return;
    Cvar_SetString("com_errorMessage", "Server does not answer.");
    Sys::ThrowDropError("Server does not answer.");
}

// Tells the user once per silence; the time-out comes much later.
void CheckSilence() {
    bool silent = cls.state >= CA_CONNECTED && !CL_DemoPlaying() &&
                  cls.realtime - clc.lastPacketTime > CL_SILENCE_NOTICE_MSEC;
    if (!silent) {
        clc.silenceNoticed = false;
        return;
    }
    if (clc.silenceNoticed) return;
    clc.silenceNoticed = true;
    Log::Notice("Server is not answering (%d seconds without a packet)", CL_SILENCE_NOTICE_MSEC / 1000);
}

} // namespace

void CL_CheckTimeout() {
    double timeoutMsec = 1000.0 * static_cast<double>(Cvar_FloatValue("cl_timeout"));
    CheckConnectTimeout(timeoutMsec);
    CheckSilence();
    bool silent = cls.state >= CA_CONNECTED && !CL_DemoPlaying() &&
                  static_cast<double>(cls.realtime - clc.lastPacketTime) > timeoutMsec;
    if (!silent) {
        cls.timeoutCount = 0;
        return;
    }
    if (++cls.timeoutCount > 5) {
        Cvar_SetString("com_errorMessage", "Server connection timed out.");
        Sys::ThrowDropError("Server connection timed out.");
    }
}

namespace {

// The module back in its menu; without a restart hook of its own, through
// the host's stop and start.
void RestartCGame() {
    if (connectionHooks.restartCGame) {
        connectionHooks.restartCGame();
        return;
    }
    const CL_ClientCalls& hooks = clientCalls;
    if (!hooks.cgameRunning || !hooks.cgameRunning()) return;
    if (hooks.shutdownCGame) hooks.shutdownCGame();
    if (hooks.startCGame) hooks.startCGame();
}

// The first snapshot of a map in which the server has put the client: active.
void FirstSnapshot() {
    cls.state = CA_ACTIVE;
    std::string action = Cvar_StringValue("activeAction");
    if (!action.empty()) {
        Cmd::AppendCommandText(action);
        Cvar_SetString("activeAction", "");
    }
    cvar_modifiedFlags |= CVAR_USERINFO;
}

} // namespace

void CL_ConnectionFrame() {
    if (cls.state >= CA_CONNECTED && CL_ReadyToSendPacket()) CL_WritePacket();
    CL_CheckForResend();
    if (clGame.newSnapshots && cls.state == CA_PRIMED && !(clGame.snap.snapFlags & SNAPFLAG_NOT_ACTIVE)) {
        clGame.newSnapshots = false;
        if (connectionHooks.firstSnapshot) connectionHooks.firstSnapshot();
        else FirstSnapshot();
    }
    // Without a module nobody asks for the snapshots: the engine still runs
    // its own server commands ("disconnect", "cs" ...) as they arrive.
    const CL_ClientCalls& hooks = clientCalls;
    bool moduleRuns = hooks.cgameRunning && hooks.cgameRunning();
    if (!moduleRuns && cls.state >= CA_PRIMED && !CL_DemoPlaying() && clGame.snap.valid) CL_RunServerCommands();
}

void CL_DisconnectConnection(bool showMainMenu) {
    if (Cvar_IntegerValue("cl_running") == 0) {
        // Nothing runs to talk to a server or to restart; a demo that was
        // set up without the client running still ends.
        CL_DemoDisconnect();
        if (cls.state > CA_DISCONNECTED) cls.state = CA_DISCONNECTED;
        return;
    }
    if (cls.state >= CA_CONNECTED && !CL_DemoPlaying()) {
        // A server that never acknowledged anything must not turn the
        // goodbye into a second drop.
        if (clc.reliableSequence - clc.reliableAcknowledge < MAX_RELIABLE_COMMANDS) CL_AddReliableCommand("disconnect");
        for (int i = 0; i < 3; i++) CL_WritePacket();
    }
    if (Cvar_FindLegacy("cl_downloadName")) Cvar_SetString("cl_downloadName", "");
    CL_ClearDownloadInfo();
    CL_DemoDisconnect();
    if (showMainMenu) Cvar::SetValueForce("sv_cheats", "1");
    CL_ClearClientState();
    clc = clientConnection_t{};
    if (passwordFromConnect) {
        passwordFromConnect = false;
        Cvar_SetString("password", "");
    }
    if (Cvar_IntegerValue("sv_running") == 0) {
        FS::UnloadAllPaks();
        if (auto loadBasePak = Sys::GetComponentHooks().loadBasePak) loadBasePak();
    }
    connstate_t was = cls.state;
    cls.state = CA_DISCONNECTED;
    if (was >= CA_CONNECTING) RestartCGame();
    Keyboard::SetBindingTeam(0);
}

void CL_MapLoading() {
    Con_Close();
    cls.keyCatchers = 0;
    if (cls.state >= CA_CONNECTED && Q_stricmp(cls.servername.c_str(), "loopback") == 0) {
        cls.state = CA_CONNECTED;
        clc.serverMessage.clear();
        for (std::string& text : clGame.configstrings) text.clear();
        clc.lastPacketSentTime = -9999;
        // The loading shows before the map's long load starts.
        if (clientCalls.updateScreen) clientCalls.updateScreen();
        return;
    }
    try {
        if (clientCalls.disconnect) clientCalls.disconnect(false);
    } catch (const Sys::DropErr& err) {
        Sys::FatalError("CL_Disconnect error during map load: %s", err.message);
    }
    cls.servername = "loopback";
    cls.reconnectText.clear();
    cls.state = CA_CHALLENGING;
    if (clientCalls.updateScreen) clientCalls.updateScreen();
    clc.connectTime = -3000;
    NET_StringToAdr("loopback", &clc.serverAddress, NETADR_ANY);
    CL_CheckForResend();
}

void CL_LoadMap() {
    cls.state = CA_LOADING;
    if (connectionHooks.initCGame) {
        // The module loads the map fresh, on fresh subsystems.
        if (clientCalls.shutdownSubsystems) clientCalls.shutdownSubsystems();
        if (clientCalls.startSubsystems) clientCalls.startSubsystems();
        connectionHooks.initCGame();
    } else {
        // No module to load the map: nothing keeps the client from primed.
        cls.state = CA_PRIMED;
    }
    for (int i = 0; i < 3; i++) CL_WritePacketUnlessDemo();
}

const char* CL_ServerAddressText() {
    if (clc.serverAddress.type == NETADR_BOT && cls.servername.empty()) return "";
    return NET_AdrToStringwPort(clc.serverAddress);
}

namespace {

bool DemoGameState(Demo::GameState& state, int32_t& serverMessageSequence) {
    state.reliableSequence = clc.reliableSequence;
    state.serverCommandSequence = clc.serverCommandSequence;
    state.configstrings.assign(clGame.configstrings.begin(), clGame.configstrings.end());
    state.baselines.assign(clGame.baselines, clGame.baselines + MAX_GENTITIES);
    state.clientNum = clGame.clientNum;
    state.checksumFeed = clGame.checksumFeed;
    serverMessageSequence = clc.serverMessageSequence;
    return true;
}

void DemoParse(msg_t* msg) {
    // Demo messages stand for the server's packets, time-out and sequence
    // included: snapshots are numbered and delta-decoded by it.
    clc.serverMessageSequence = Demo::GetState().serverMessageSequence;
    clc.lastPacketTime = cls.realtime;
    CL_ParseServerMessage(msg);
}

} // namespace

void CL_InitConnection(void (*add)(const char* name, void (*handler)())) {
    add("connect", &CL_Connect_f);
    add("reconnect", &CL_Reconnect_f);
    add("disconnect", &CL_Disconnect_f);
    add("cmd", &CL_ForwardToServer_f);
    add("configstrings", &CL_Configstrings_f);
    for (const char* name : {"cl_currentServerAddress", "cl_currentServerIP", "com_errorMessage", "cl_downloadName"})
        Cvar_RegisterLegacy(name, "", 0);
    Cvar_RegisterLegacy("sv_killserver", "0", 0);
    // "connect" sends the qport the channel writes: the channel's cvars come
    // first (again, should the registry have been rebuilt since).
    Netchan_Init();

    Demo::Hooks& demo = Demo::GetHooks();
    demo.gameState = &DemoGameState;
    demo.serverIsLoopback = [] { return clc.serverAddress.type == NETADR_LOOPBACK; };
    demo.serverAddress = [] { return std::string(NET_AdrToString(clc.serverAddress)); };
    demo.mapPath = [] {
        return "maps/" + std::string(Info_ValueForKey(clGame.configstrings[CS_SERVERINFO].c_str(), "mapname")) + ".bsp";
    };
    demo.parseServerMessage = &DemoParse;
    demo.snapshotServerTime = [] { return clGame.snap.serverTime; };
}
