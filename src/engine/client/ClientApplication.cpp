// The client application's operations and its links from the system
// layer's frame and event loops to the client and the local server.
#include "engine/client/ClientApplication.h"

#include <cstring>

#include "engine/audio/Audio.h"
#include "engine/client/Client.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/network/msg.h"
#include "engine/renderer/Renderer.h"
#include "engine/server/Server.h"
#include "engine/sys/ComponentHooks.h"
#include "engine/sys/System.h"

namespace Application {

namespace {

static_assert(Sys::MAX_PACKET_SIZE == MAX_MSGLEN, "a datagram must fit one message");

// Reused by every datagram: no allocation per packet.
uint8_t packetBuffer[MAX_MSGLEN];

msg_t PacketMessage(const uint8_t* data, size_t length) {
    msg_t msg;
    MSG_Init(&msg, packetBuffer);
    std::memcpy(packetBuffer, data, length);
    msg.length = static_cast<int32_t>(length);
    return msg;
}

// The common cvars the loops read; the rest of the client's lists come with
// the client itself.
void RegisterCommonCvars() {
    Cvar_RegisterLegacy("developer", "0", CVAR_TEMP);
    Cvar_RegisterLegacy("timescale", "1", CVAR_CHEAT | CVAR_SYSTEMINFO);
    Cvar_RegisterLegacy("com_dropsim", "0", CVAR_CHEAT);
    Cvar_RegisterLegacy("com_speeds", "0", 0);
    Cvar_RegisterLegacy("sv_running", "0", CVAR_ROM);
    Cvar_RegisterLegacy("cl_running", "0", CVAR_ROM);
    Cvar_RegisterLegacy("com_unfocused", "0", CVAR_ROM);
    Cvar_RegisterLegacy("com_minimized", "0", CVAR_ROM);
    Cvar_RegisterLegacy("version", Sys::VersionLine().c_str(), CVAR_ROM | CVAR_SERVERINFO);
}

} // namespace

ClientApplication::ClientApplication() : Application(Properties{true, "", false, false}) {}

void ClientApplication::LoadStartupConfig(bool resetConfig) {
    if (auto loadBasePak = Sys::GetComponentHooks().loadBasePak) loadBasePak();
    Cmd::AppendCommandText("preset default.cfg");
    if (resetConfig) return;
    Cmd::AppendCommandText("exec -f autogen.cfg");
    Cmd::AppendCommandText("exec -f keybindings.cfg");
    Cmd::AppendCommandText("exec -f autoexec.cfg");
}

void ClientApplication::Initialize(Str::StringRef uri) {
    cvar_modifiedFlags &= ~(CVAR_ARCHIVE | CVAR_USER_ARCHIVE);
    RegisterCommonCvars();
    if (Cvar_IntegerValue("developer") != 0) Sys::RegisterDeveloperCommands();
    SV_AddOperatorCommands();

    Log::Notice("----- %s -----", "Client Initialization");
    CL_Init();
    Cmd::ExecuteCommandBuffer();
    Cvar_SetString("cl_running", "1");
    Log::Notice("----- %s -----", "Client Initialization Complete");

    Sys::SetEventTargets(this);
    Sys::SetConfigurationReady(true);
    Log::Notice("--- Common Initialization Complete ---");
    if (!uri.empty()) Cmd::InsertCommandText("connect " + Cmd::Escape(uri), false, nullptr, false);
}

void ClientApplication::Frame() { Com_RunFrame(*this); }

void ClientApplication::HandleDrop(bool error, Str::StringRef message) {
    FS::UnloadAllPaks();
    if (auto loadBasePak = Sys::GetComponentHooks().loadBasePak) loadBasePak();
    SV_Shutdown(Str::Format("Server %s: %s", error ? "crashed" : "shutdown", message));
    cls.state = CA_DISCONNECTED;
}

void ClientApplication::Shutdown(bool error, Str::StringRef message) {
    if (Cvar_IntegerValue("cl_running") != 0) {
        Audio::Shutdown();
        CL_Shutdown();
        Cvar_SetString("cl_running", "0");
    }
    try {
        SV_Shutdown(error ? Str::Format("Server fatal crashed: %s", message) : std::string(message));
    } catch (const Sys::DropErr&) {
    }
    Sys::SetEventTargets(nullptr);
}

void ClientApplication::HandleUnknownCommand(const Cmd::Args& args) {
    const std::string& name = args.Argv(0);
    // The release of a "+" button command that does not exist stays silent.
    if (Str::IsPrefix("-", name)) return;
    if (cls.demoPlaying || cls.state < CA_CONNECTED || Str::IsPrefix("+", name) || name.empty()) {
        Log::Notice("Unknown command \"%s\"\n", name);
        return;
    }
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

void ClientApplication::AddMouseMotion(int dx, int dy) {
    cl.mouseDx[cl.mouseIndex] += dx;
    cl.mouseDy[cl.mouseIndex] += dy;
}

void ClientApplication::SetJoystickAxis(int axis, int value) { cl.joystickAxis[axis] = value; }

void ClientApplication::ServerPacketEvent(const netadr_t& from, const uint8_t* data, size_t length) {
    msg_t msg = PacketMessage(data, length);
    SV_PacketEvent(from, &msg);
}

void ClientApplication::ClientPacketEvent(const netadr_t& from, const uint8_t* data, size_t length) {
    msg_t msg = PacketMessage(data, length);
    CL_PacketEvent(from, &msg);
}

ClientApplication& GetClientApplication() {
    static ClientApplication app;
    return app;
}

} // namespace Application
