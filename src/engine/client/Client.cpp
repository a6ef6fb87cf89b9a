// The client seam: a client that stays disconnected, with its cvars and
// commands, its buttons and the start and stop of its subsystems.
#include "engine/client/Client.h"

#include <cstdio>
#include <string>
#include <vector>

#include "engine/audio/Audio.h"
#include "engine/audio/SoundRequests.h"
#include "engine/client/ClientAudio.h"
#include "engine/client/ClientHooks.h"
#include "engine/client/browser/cl_serverlist.h"
#include "engine/client/cgame/cg_vm.h"
#include "engine/client/cl_cgame_view.h"
#include "engine/client/cl_scrn.h"
#include "engine/client/cl_startup.h"
#include "engine/client/connection/cl_download.h"
#include "engine/client/connection/cl_main.h"
#include "engine/client/connection/cl_rcon.h"
#include "engine/client/demos/cl_avi.h"
#include "engine/client/demos/cl_demo.h"
#include "engine/client/input/Keys.h"
#include "engine/client/input/UserCommands.h"
#include "engine/client/screen/cl_console.h"
#include "engine/client/shared/LegacyCvarTable.h"
#include "engine/core/Command.h"
#include "engine/core/Cvar.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/Hunk.h"
#include "engine/core/KeyPair.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"
#include "engine/server/Server.h"
#include "engine/sys/FrameLoop.h"
#include "engine/sys/System.h"

namespace {

// Says plainly that a client feature needs what this build lacks.
class UnavailableCmd : public Cmd::StaticCmd {
public:
    UnavailableCmd(std::string name, std::string description, const char* missing)
        : StaticCmd(std::move(name), Cmd::CMD_SYSTEM, std::move(description)), missing_(missing) {}
    void Run(const Cmd::Args& args) const override {
        Print("%s: %s is not available in this build of the client", args.Argv(0), missing_);
    }

private:
    const char* missing_;
};


using Client::LegacyCvarDef;

const LegacyCvarDef consoleCvars[] = {
    {"con_animationSpeed", "3", 0},     {"con_animationType", "2", 0},      {"con_autoclear", "1", 0},
    {"con_scrollLock", "2", 0},         {"con_prompt", "^3->", 0},          {"con_height", "55", 0},
    {"con_colorRed", "0", 0},           {"con_colorBlue", "0.3", 0},        {"con_colorGreen", "0.18", 0},
    {"con_colorAlpha", "0.5", 0},       {"con_margin", "10", 0},            {"con_horizontalPadding", "0", 0},
    {"con_borderWidth", "1", 0},        {"con_borderColorRed", "1", 0},     {"con_borderColorBlue", "1", 0},
    {"con_borderColorGreen", "1", 0},   {"con_borderColorAlpha", "0.2", 0}, {"con_debug", "0", 0},
};

const LegacyCvarDef clientCvars[] = {
    {"cl_noprint", "0", 0},
    {"cl_timeout", "200", 0},
    {"cl_timeNudge", "0", CVAR_TEMP},
    {"cl_shownet", "0", CVAR_TEMP},
    {"cl_shownuments", "0", CVAR_TEMP},
    {"cl_showServerCommands", "0", 0},
    {"cl_showSend", "0", CVAR_TEMP},
    {"cl_showTimeDelta", "0", CVAR_TEMP},
    {"activeAction", "", CVAR_TEMP},
    {"cl_autorecord", "0", CVAR_TEMP},
    {"cl_aviFrameRate", "25", 0},
    {"cl_aviMotionJpeg", "1", 0},
    {"cl_maxpackets", "125", 0},
    {"cl_packetdup", "1", 0},
    {"cl_allowDownload", "1", 0},
    {"r_inGameVideo", "1", 0},
    {"cl_serverStatusResendTime", "750", 0},
    {"cl_consoleFontKerning", "0", 0},
    {"cl_consoleCommand", "say", 0},
    {"cl_logs", "0", 0},
    {"p_team", "0", CVAR_ROM},
    {"cl_gamename", "KORVESSA", CVAR_TEMP},
    {"cl_altTab", "1", 0},
    {"cl_packetloss", "0", CVAR_CHEAT},
    {"cl_packetdelay", "0", CVAR_CHEAT},
    {"cl_maxPing", "800", 0},
    {"name", "UnnamedPlayer", CVAR_ARCHIVE | CVAR_USERINFO},
    {"rate", "25000", CVAR_ARCHIVE | CVAR_USERINFO},
    {"snaps", "40", CVAR_USERINFO},
    {"password", "", CVAR_USERINFO},
    {"cl_useMumble", "0", CVAR_LATCH},
    {"cl_mumbleScale", "0.0254", 0},
    {"cg_viewsize", "100", 0},
    {"cl_cgameSyscallStats", "0", 0},
};

// The commands this client added, so that shutdown removes those and no
// other command that happens to share a name.
std::vector<std::string> addedCommands;

void AddCommand(const char* name, xcommand_t handler) {
    Cmd_AddCallbackCommand(name, handler);
    addedCommands.push_back(name);
}

// Connection, console and server-query commands need the parts of the
// client this build does not have yet; they say so rather than pretend.
void NotAvailableCmd() { Log::Notice("%s: not available in this build of the client", Cmd_ArgValue(0)); }

bool screenReady = false;
bool shutdownUnderWay = false;

} // namespace

void CL_Init() {
    CL_ClearClientState();
    cls.state = CA_DISCONNECTED;
    // 0, unless a test starts the clock as if the client had run for days.
    cls.realtime = Sys::ClockStartMilliseconds();
}

void CL_InitConsoleAndInput() {
    Client::RegisterLegacyCvars(consoleCvars);
    Con_Init(&AddCommand);
    CL_Init();
    CL_RegisterButtonCommands(&AddCommand);
    AddCommand("keyup", &Keyboard::KeyUpCommand);
    Cvar_RegisterLegacy("cl_nodelta", "0", 0);
}

void CL_InitCommands() {
    Client::RegisterLegacyCvars(clientCvars);
    CL_RegisterInputCvars();
    CL_InitConnection(&AddCommand);
    AddCommand("clientinfo", &CL_PrintClientInfo_f);
    AddCommand("vid_restart", &CL_VideoRestart_f);
    AddCommand("setRecommended", &CL_ApplyRecommendedPreset_f);
    if (!Cmd::CommandExists("snd_restart")) AddCommand("snd_restart", &CL_AudioRestart_f);
    CL_RegisterServerBrowserCommands(&AddCommand);
    // The browser's and the remote console's answers, and the server being
    // connected to as the remote console's default destination.
    for (const char* answer : {"challengeResponse", "infoResponse", "statusResponse", "rconInfoResponse", "*"})
        CL_SetConnectionlessHandler(answer, &CL_BrowserPacket);
    Rcon::SetServerAddressHook([](netadr_t& out) {
        if (cls.state < CA_CONNECTED) return false;
        out = clc.serverAddress;
        return true;
    });
    // The network layer has its own "showip"; it stays.
    if (!Cmd::CommandExists("showip")) AddCommand("showip", &NotAvailableCmd);
    AddCommand("updatescreen", &SCR_UpdateScreen);
    screenReady = true;
}

void CL_RemoveCommands() {
    for (const std::string& name : addedCommands) Cmd_RemoveCallbackCommand(name);
    addedCommands.clear();
    Con_Shutdown();
}

void CL_InitGeoIP(const std::string& libPath) {
    const Client::Hooks& hooks = Client::GetHooks();
    auto isOpen = [&hooks](bool ipv6) { return hooks.geoipIsOpen && hooks.geoipIsOpen(ipv6); };
    if (hooks.geoipOpen && !(isOpen(false) && isOpen(true))) hooks.geoipOpen(libPath);
    Log::Notice("Loaded GeoIP data: ^%dIPv4 ^%dIPv6", isOpen(false) ? 2 : 1, isOpen(true) ? 2 : 1);
}

bool CL_ScreenReady() { return screenReady; }

void CL_Frame(int msec) {
    // While a video is captured, every frame is one video frame of game time.
    int videoStep = CL_VideoFrameStep(Cvar_FloatValue("timescale"));
    if (videoStep > 0) msec = videoStep;
    cls.frametime = msec;
    cls.realFrametime = msec;
    cls.realtime += msec;
    CL_CheckUserinfo();
    CL_CheckTimeout();
    CL_DownloadFrame();
    CL_CreateCmd(Sys::FrameTime(), msec);
    CL_ConnectionFrame();
    CL_DemoFrame();
    CL_SetCGameTime();
    CL_CGameScreenRefresh();
    CL_TakeVideoFrame();
    Con_ProcessPendingLines(msec);
    if (Audio::IsInitialized()) Audio::Update();
    CL_UpdateMumbleLink();
    ++cls.framecount;
}

void CL_Disconnect(bool showMainMenu) {
    Audio::StopAllSounds();
    CL_DisconnectConnection(showMainMenu);
    CL_CloseMumbleLink();
}

void CL_StartClientSubsystems() {
    const Client::Hooks& hooks = Client::GetHooks();
    // Before the client's start and after its shutdown there is nothing to
    // start for.
    if (Cvar_IntegerValue("cl_running") == 0) return;
    Cvar::ApplyLatchedValues();
    if (hooks.startRenderer && !hooks.startRenderer()) {
        if (hooks.shutdownRenderer) hooks.shutdownRenderer(true);
        Sys::FatalError("Couldn't load a renderer");
    }
    if (hooks.startConsoleFont) hooks.startConsoleFont();
    if (hooks.startAudio && !hooks.startAudio()) Sys::FatalError("Couldn't initialize the audio subsystem.");
    bool cgameRunning = hooks.cgameRunning && hooks.cgameRunning();
    if (hooks.startCGame && !cgameRunning) hooks.startCGame();
}

void CL_ShutdownAllSubsystems() {
    const Client::Hooks& hooks = Client::GetHooks();
    // Audio stays up: the next start finds it running.
    Audio::StopAllSounds();
    DL_Shutdown();
    if (hooks.shutdownCGame) hooks.shutdownCGame();
    if (hooks.releaseConsoleFont) hooks.releaseConsoleFont();
    if (hooks.shutdownRenderer) hooks.shutdownRenderer(false);
    if (CL_VideoRecording()) CL_CloseVideoCapture();
    CL_StopDemoRecording();
    SV_ReleaseIdleServerState();
    // Everything in the hunk belonged to the renderer.
    if (Hunk::GetStats().initialized) Hunk_Clear();
}

void CL_Shutdown() {
    Log::Debug("----- CL_Shutdown -----");
    if (shutdownUnderWay) {
        std::printf("recursive shutdown\n");
        return;
    }
    shutdownUnderWay = true;
    const Client::Hooks& hooks = Client::GetHooks();
    CL_Disconnect(true);
    if (hooks.shutdownCGame) hooks.shutdownCGame();
    Audio::Shutdown();
    // The renderer's shutdown would draw on a display that is gone, or wait
    // for a render thread that met the loss and stays where it met it.
    if (!Sys::DisplayLost()) {
        if (hooks.releaseConsoleFont) hooks.releaseConsoleFont();
        if (hooks.shutdownRenderer) hooks.shutdownRenderer(true);
    }
    CL_RemoveCommands();
    if (hooks.clearKeyBindings) hooks.clearKeyBindings();
    KeyPair::Clear();
    Cvar_SetString("cl_running", "0");
    screenReady = false;
    shutdownUnderWay = false;
    cls = clientStatic_t{};
    cl = clientActive_t{};
    Log::Debug("-----------------------");
}

namespace {

// The connection and the demos reach the client's own steps through these.
struct LowerCallsInstaller {
    LowerCallsInstaller() {
        CL_ClientCalls& calls = CL_GetClientCalls();
        calls.disconnect = &CL_Disconnect;
        calls.shutdownSubsystems = &CL_ShutdownAllSubsystems;
        calls.startSubsystems = &CL_StartClientSubsystems;
        calls.updateScreen = &SCR_UpdateScreen;
        calls.cgameRunning = [] {
            const Client::Hooks& hooks = Client::GetHooks();
            return hooks.cgameRunning && hooks.cgameRunning();
        };
        calls.shutdownCGame = [] {
            if (auto shutdown = Client::GetHooks().shutdownCGame) shutdown();
        };
        calls.startCGame = [] {
            if (auto start = Client::GetHooks().startCGame) start();
        };
        Demo::SetDisconnectCall(&CL_Disconnect);
    }
} lowerCallsInstaller;

} // namespace
