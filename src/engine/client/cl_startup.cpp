// "clientinfo", "vid_restart" and "setRecommended".
#include "engine/client/cl_startup.h"

#include "engine/audio/SoundRequests.h"
#include "engine/client/Client.h"
#include "engine/client/ClientHooks.h"
#include "engine/client/connection/cl_main.h"
#include "engine/client/demos/cl_avi.h"
#include "engine/client/screen/ClientRenderer.h"
#include "engine/core/Command.h"
#include "engine/core/Cvar.h"
#include "engine/core/Hunk.h"
#include "engine/core/InfoString.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"

// The state prints as its bare number, so an active game shows 8; the settings come from the cvars
// flagged CVAR_USERINFO.
void CL_PrintClientInfo_f() {
    Cmd::Print("--------- Client Information ---------");
    Cmd::Print("state: %s", std::to_string(cls.state));
    Cmd::Print("Server: %s", cls.servername);
    Cmd::Print("User info settings:");
    Info_Print(Cvar_InfoString(CVAR_USERINFO, false));
    Cmd::Print("--------------------------------------");
}

// Tears down the users of the renderer before the renderer itself, then starts the client's
// subsystems again.
void CL_VideoRestart_f() {
    const Client::Hooks& hooks = Client::GetHooks();
    if (CL_VideoRecording()) CL_CloseVideoCapture();
    Audio::StopAllSounds();
    // Hooks are null once CL_RemoveCGameHost has run, hence the test before each call.
    if (hooks.shutdownCGame) hooks.shutdownCGame();
    // Every font goes, the console's with them.
    if (re.UnregisterFont) re.UnregisterFont(nullptr);
    // The console's resources, its white shader among them, come from the renderer about to stop,
    // so they must not outlive it.
    CL_ForgetConsoleResources();
    if (hooks.shutdownRenderer) hooks.shutdownRenderer(true);
    if (Hunk::GetStats().initialized) Hunk_Clear();
    CL_StartClientSubsystems();
    const CL_ConnectionHooks& connection = CL_GetConnectionHooks();
    // Must follow the subsystem start: the hook, InitCGameForMap, starts the module only if it is
    // not running, then initialises it for the map.
    if (cls.state > CA_CONNECTED && connection.initCGame) connection.initCGame();
}

void CL_ApplyRecommendedPreset_f() {
    legacyCvar_t* quality = Cvar_RegisterLegacy("r_highQualityVideo", "1", 0);
    // A null cvar takes the same path as 0, the fastest preset.
    if (quality && quality->integer != 0) {
        Log::Notice("Found high quality video and slow CPU\n");
        Cmd::AppendCommandText("preset preset_fast.cfg");
        return;
    }
    Log::Notice("Found low quality video and slow CPU\n");
    Cmd::AppendCommandText("preset preset_fastest.cfg");
}
