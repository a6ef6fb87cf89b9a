// The client application's operations and its links from the system
// layer's frame and event loops to the client and the local server.
#include "engine/client/ClientApplication.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/audio/Audio.h"
#include "engine/client/Client.h"
#include "engine/client/ClientHooks.h"
#include "engine/client/cgame/cg_vm.h"
#include "engine/client/cl_cgame_view.h"
#include "engine/client/connection/cl_main.h"
#include "engine/client/input/Keys.h"
#include "engine/client/screen/ClientRenderer.h"
#include "engine/client/screen/cl_console.h"
#include "engine/core/Crypto.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/Hunk.h"
#include "engine/core/KeyPair.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"
#include "engine/core/Platform.h"
#include "engine/core/TranslationFileSystem.h"
#include "engine/core/TranslationGlue.h"
#include "engine/filesystem/ConfigFile.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/LegacyFile.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/network/msg.h"
#include "engine/network/net.h"
#include "engine/renderer/Renderer.h"
#include "engine/server/GameVM.h"
#include "engine/server/Server.h"
#include "engine/sys/ComponentHooks.h"
#include "engine/sys/Input.h"
#include "engine/sys/System.h"

namespace {

// What the input pump reads of the client.
class PumpSeam : public Sys::InputClient {
public:
    // Runs while the program's statics are constructed, so no step of Initialize has to connect
    // the input pump to the client.
    PumpSeam() { Sys::SetInputClient(this); }
    int KeyCatchers() override { return cls.keyCatchers; }
    bool IsKeyDown(Keyboard::Key key) override { return Keyboard::IsKeyDown(key); }
    const std::vector<Keyboard::Key>& ConsoleKeys() override { return Keyboard::GetConsoleKeys(); }
    std::string KeyToString(Keyboard::Key key) override { return Keyboard::KeyToString(key); }
    void ConsoleCharEvent(int ch) override { Con_CharEvent(ch); }
};
PumpSeam pumpSeam;

} // namespace

namespace Application {

namespace {

// PacketMessage relies on this equality: the largest datagram the system layer hands over fills
// packetBuffer exactly.
static_assert(Sys::MAX_PACKET_SIZE == MAX_MSGLEN, "a datagram must fit one message");

// Reused by every datagram: no allocation per packet.
uint8_t packetBuffer[MAX_MSGLEN];

// The message returned is a copy, but its data stays in packetBuffer. It holds good only until the
// next packet arrives, so a handler must finish with it, or copy what it needs, before it returns.
msg_t PacketMessage(const uint8_t* data, size_t length) {
    msg_t msg;
    MSG_Init(&msg, packetBuffer);
    std::memcpy(packetBuffer, data, length);
    msg.length = static_cast<int32_t>(length);
    return msg;
}

// Must come first in InitCommon, which reads "developer" right afterwards. The CVAR_ROM entries
// report state: the code sets them, as Initialize does with "cl_running".
void RegisterCommonCvars() {
    Cvar_RegisterLegacy("developer", "0", CVAR_TEMP);
    Cvar_RegisterLegacy("timescale", "1", CVAR_CHEAT | CVAR_SYSTEMINFO);
    Cvar_RegisterLegacy("com_dropsim", "0", CVAR_CHEAT);
    Cvar_RegisterLegacy("com_speeds", "0", 0);
    Cvar_RegisterLegacy("sv_running", "0", CVAR_ROM);
    Cvar_RegisterLegacy("cl_running", "0", CVAR_ROM);
    Cvar_RegisterLegacy("com_unfocused", "0", CVAR_ROM);
    Cvar_RegisterLegacy("com_minimized", "0", CVAR_ROM);
}

void PublishHunkUsed(const std::string& value) { Cvar_SetString("com_hunkused", value.c_str()); }

// The order matters: the size and the allocator must be known before InitMemory reserves the hunk,
// and "com_hunkused" must exist before the sink that writes it is installed. If the cvar cannot be
// registered, the size falls back to 512.
void InitHunk() {
    legacyCvar_t* megs = Cvar_RegisterLegacy("com_hunkMegs", "512", CVAR_LATCH);
    Hunk::SetAlignedAllocator(&Sys::AlignedAlloc);
    Hunk::InitMemory(megs ? megs->integer : 512);
    Cmd_AddCallbackCommand("meminfo", &Com_Meminfo_f);
    Cvar_RegisterLegacy("com_hunkused", "0", 0);
    Hunk::SetHunkUsedSink(&PublishHunkUsed);
}

// Translations write their read-only cvars too, and without the warning a
// forced set of a writable cvar gives.
TransCvarAccess TranslationCvars() {
    return {[](const std::string& name) { return Cvar::GetValue(name); },
            [](const std::string& name, const std::string& value) {
                Cvar::InternalSetValue(name, value, true, false);
            }};
}

void UpdateLanguageCmd() { Trans_UpdateLanguage(TranslationCvars()); }

// Catalogues come from the packages and the home directory through the
// legacy file calls.
void InitTranslations() {
    // The file calls go in first, because the file system object built by the factory below reads
    // through them. The cvars follow before Trans_InitWithCvars, which gets at them by name
    // through the TranslationCvars pair.
    OrvaneFileSystem::SetLegacyCalls({&FS_ListFiles, &FS_FreeNameList, &FS_FOpenFileRead, &FS_Read, &FS_FCloseFile});
    for (const TransCvarInfo& cvar : TRANS_CVARS) Cvar_RegisterLegacy(cvar.name, cvar.defaultValue, cvar.flags);
    Cmd_AddCallbackCommand(TRANS_UPDATE_COMMAND, &UpdateLanguageCmd);
    Trans_InitWithCvars(TranslationCvars(), [] { return std::make_unique<OrvaneFileSystem>(); });
    Trans_ChooseStartupLanguage(TranslationCvars());
}

void InputRestartCmd() {
    // The hook is looked up at each use, so a hook replaced after registration still takes effect,
    // and a null one turns "in_restart" into a command that does nothing.
    if (auto restart = Client::GetHooks().inputRestart) restart();
}

void InitCommon() {
    RegisterCommonCvars();
    // Decided once, at start: setting "developer" later does not add these commands here.
    if (Cvar_IntegerValue("developer") != 0) Sys::RegisterDeveloperCommands();
    Com_AddConfigCommands(Client::GetHooks().bindingsWriter);
    Cvar_RegisterLegacy("version", Sys::VersionLine().c_str(), CVAR_ROM | CVAR_SERVERINFO);
    Cmd_AddCallbackCommand("in_restart", &InputRestartCmd);
    // "showpackets", "showdrop" and "net_qport" with its random default.
    if (auto netInit = Client::GetHooks().netInit) netInit();
}

void InitKeyPair() {
    KeyPair::SetHomePath(FS::GetHomePath());
    KeyPair::LoadOrGenerate(FS::GetHomePath());
}

// Set once Initialize has called the network's configure hook. Shutdown closes sockets and GeoIP
// only when it is set, so a stop during an early start leaves the network alone.
bool networkConfigured = false;

} // namespace

ClientApplication::ClientApplication() : Application(Properties{true, "", false, false}) {}

// Only queues text; Initialize drains the buffer once the handlers exist. The order is the
// precedence: defaults first, then saved settings, then key bindings, and "autoexec.cfg" last so
// that it wins. With resetConfig only the defaults are queued.
void ClientApplication::LoadStartupConfig(bool resetConfig) {
    if (auto loadBasePak = Sys::GetComponentHooks().loadBasePak) loadBasePak();
    Cmd::AppendCommandText("preset default.cfg");
    if (resetConfig) return;
    Cmd::AppendCommandText("exec -f autogen.cfg");
    Cmd::AppendCommandText("exec -f keybindings.cfg");
    Cmd::AppendCommandText("exec -f autoexec.cfg");
}

// Builds from the bottom up: hunk, translations, shared cvars, server commands, then the client,
// the network and the subsystems. A step may use what stands above it, so moving one means
// checking which cvars, commands or hooks it reads.
void ClientApplication::Initialize(Str::StringRef uri) {
    InitHunk();
    InitTranslations();
    // The language chosen above is no reason to write "autogen.cfg".
    cvar_modifiedFlags &= ~(CVAR_ARCHIVE | CVAR_USER_ARCHIVE);
    InitCommon();
    SV_AddOperatorCommands();
    SV_RegisterCvars();
    SV_SetMapLoadingHook(&CL_MapLoading);
    SV_GameVM().SetDebugDrawSink(&CL_SetBotDebugDrawCommands);

    Log::Notice("----- %s -----", "Client Initialization");
    CL_InstallCGameHost();
    CL_InitConsoleAndInput();
    Con_RegisterLogTarget();
    InitKeyPair();
    CL_InitCommands();
    // Runs the configuration queued by LoadStartupConfig. It has to wait until here, when the
    // client's and server's commands and cvars are registered and the key pair is loaded.
    Cmd::ExecuteCommandBuffer();
    // From here on Shutdown knows there is a client to stop, and CL_StartClientSubsystems below
    // applies the latched restart values that the configuration may have set.
    Cvar_SetString("cl_running", "1");
    Log::Notice("----- %s -----", "Client Initialization Complete");
    Sys::RecordFrameTime();

    CL_InitGeoIP(Sys::GetLibPath());
    if (auto configure = Client::GetHooks().netConfigure) {
        configure(true);
        networkConfigured = true;
    }

    // Events are let in only now, with the client's commands, bindings and network in place.
    Sys::SetEventTargets(this);
    Sys::SetConfigurationReady(true);
    Log::Notice("--- Common Initialization Complete ---");
    CL_StartClientSubsystems();
    // Escaping keeps the URI one argument, whatever characters it holds. The command is only put
    // into the buffer here and runs when the buffer is next executed, after the subsystems are up.
    if (!uri.empty()) Cmd::InsertCommandText("connect " + Cmd::Escape(uri), false, nullptr, false);
}

void ClientApplication::Frame() { Com_RunFrame(*this); }

// Brings the program back to the main menu after a drop. Packages are reduced to the base set
// first, so the subsystems restarted at the end load from it and not from the game just left. With
// error set and the message "bad map", the server stops with "Server crashed: bad map".
void ClientApplication::HandleDrop(bool error, Str::StringRef message) {
    FS::UnloadAllPaks();
    if (auto loadBasePak = Sys::GetComponentHooks().loadBasePak) loadBasePak();
    SV_Shutdown(Str::Format("Server %s: %s", error ? "crashed" : "shutdown", message));
    CL_Disconnect(true);
    CL_ShutdownAllSubsystems();
    CL_StartClientSubsystems();
}

// Stops the client, then the server, then the network, then SDL. Each of the first three stages
// has its own try block, so a drop thrown in one does not keep the later ones from running.
void ClientApplication::Shutdown(bool error, Str::StringRef message) {
    const Client::Hooks& hooks = Client::GetHooks();
    if (error && hooks.showErrorBox) hooks.showErrorBox("Korvessa", std::string(message).c_str());
    try {
        legacyCvar_t* running = Cvar_FindLegacy("cl_running");
        // The null test covers a shutdown that comes before RegisterCommonCvars, the value test
        // one that comes before the client was complete.
        if (running && running->integer != 0) CL_Shutdown();
    } catch (const Sys::DropErr&) {
    }
    try {
        SV_Shutdown(error ? Str::Format("Server fatal crashed: %s", message) : std::string(message));
    } catch (const Sys::DropErr&) {
    }
    // From here the event loop has no target, so no input or packet reaches the client and server
    // just stopped.
    Sys::SetEventTargets(nullptr);
    try {
        if (networkConfigured) {
            // Cleared before the calls, so that a drop inside them cannot lead to a second close.
            networkConfigured = false;
            if (hooks.netConfigure) hooks.netConfigure(false);
            if (hooks.geoipClose) hooks.geoipClose();
        }
        std::fflush(nullptr);
    } catch (const Sys::DropErr&) {
    }
    // SDL's video would talk to a display that is gone.
    if (hooks.quitSDL && !Sys::DisplayLost()) hooks.quitSDL();
    CL_RemoveCGameHost();
}

void ClientApplication::HandleUnknownCommand(const Cmd::Args& args) {
    const std::string& name = args.Argv(0);
    // The release of a "+" button command that does not exist stays silent.
    if (Str::IsPrefix("-", name)) return;
    // Stays local when there is no live server to ask, and for a "+" command, which names a button
    // of this client. Otherwise the server may know the command.
    if (cls.demoPlaying || cls.state < CA_CONNECTED || Str::IsPrefix("+", name) || name.empty()) {
        Log::Notice("Unknown command \"%s\"\n", name);
        return;
    }
    // Escaping the arguments again keeps their borders: an argument with a space in it arrives at
    // the server as one argument.
    CL_AddReliableCommand(args.Argc() == 1 ? name : args.EscapedArgs(0));
}

void ClientApplication::ServerFrame(int msec) { SV_Frame(msec); }

void ClientApplication::ClientFrame(int msec) { CL_Frame(msec); }

Sys::FrameStatistics ClientApplication::Statistics() {
    Renderer::FrameTimes renderer = Renderer::GetFrameTimes();
    return {SV_GameModuleMsec(), renderer.frontEndMsec, renderer.backEndMsec};
}

int ClientApplication::KeyCatchers() { return cls.keyCatchers; }

int ClientApplication::ConnectionState() { return cls.state; }

void ClientApplication::KeyEvent(Keyboard::Key key, bool down, int time) { CL_KeyEvent(key, down, time); }

void ClientApplication::ConsoleCharEvent(int ch) { Con_CharEvent(ch); }

// Adds rather than sets, because several motion events can arrive before the sums in the current
// slot are used.
void ClientApplication::AddMouseMotion(int dx, int dy) {
    cl.mouseDx[cl.mouseIndex] += dx;
    cl.mouseDy[cl.mouseIndex] += dy;
}

// The module's input messages; nothing reaches a module that is not running.
void ClientApplication::CGameCharacterInput(int ch) {
    if (CL_CGameRunning()) CL_CGameVM().SendCharacterInputMsg(ch);
}
void ClientApplication::CGameMouseEvent(int dx, int dy) {
    if (CL_CGameRunning()) CL_CGameVM().SendMouseEventMsg(dx, dy);
}
void ClientApplication::CGameMousePosEvent(int x, int y) {
    if (CL_CGameRunning()) CL_CGameVM().SendMousePosEventMsg(x, y);
}
void ClientApplication::CGameFocusEvent(bool focus) {
    if (CL_CGameRunning()) CL_CGameVM().SendFocusEventMsg(focus);
}

// An axis reports a position, so the new value replaces the old one, unlike the mouse motion
// summed above.
void ClientApplication::SetJoystickAxis(int axis, int value) { cl.joystickAxis[axis] = value; }

void ClientApplication::ServerPacketEvent(const netadr_t& from, const uint8_t* data, size_t length) {
    msg_t msg = PacketMessage(data, length);
    SV_PacketEvent(from, &msg);
}

void ClientApplication::ClientPacketEvent(const netadr_t& from, const uint8_t* data, size_t length) {
    msg_t msg = PacketMessage(data, length);
    CL_PacketEvent(from, &msg);
}

// Empties both loopback queues, the client's first. What the client sends to the local server
// while handling its packets is therefore picked up by the second loop in the same call; the
// server's replies wait for the next call.
void ClientApplication::DeliverLoopbackPackets() {
    netadr_t from{};
    msg_t msg;
    MSG_Init(&msg, packetBuffer);
    while (NET_GetLoopPacket(NETSRC_CLIENT, &from, &msg)) {
        CL_PacketEvent(from, &msg);
        // Handling a packet moves the message's read state, so it is set up afresh before the next
        // one is fetched into the same buffer.
        MSG_Init(&msg, packetBuffer);
    }
    while (NET_GetLoopPacket(NETSRC_SERVER, &from, &msg)) {
        // Packets for a stopped server are still taken off the queue and dropped, so a server
        // started later does not receive them.
        if (SV_Running()) SV_PacketEvent(from, &msg);
        MSG_Init(&msg, packetBuffer);
    }
}

ClientApplication& GetClientApplication() {
    static ClientApplication app;
    return app;
}

} // namespace Application
