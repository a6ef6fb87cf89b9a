// This build's defaults for the client's outside calls.
#include "engine/client/ClientHooks.h"

#include <SDL.h>

#include "engine/client/ClientAudio.h"
#include "engine/client/cl_startup.h"
#include "engine/client/input/KeyBindings.h"
#include "engine/client/input/UserCommands.h"
#include "engine/client/screen/ClientRenderer.h"
#include "engine/network/net.h"
#include "engine/network/netchan.h"
#include "engine/sys/ErrorBox.h"
#include "engine/sys/Input.h"

namespace Client {

namespace {

// Binds the client's start and stop code to the network, SDL, renderer, audio and key-binding
// functions through one table of function pointers. GetHooks builds the table on its first call
// and then hands out the same object, so a pointer replaced by a caller stays replaced.
void QuitSDL() { SDL_Quit(); }

Hooks MakeDefaults() {
    Hooks hooks;
    hooks.geoipOpen = &NET_GeoIPInit;
    hooks.geoipIsOpen = &NET_GeoIPIsOpen;
    hooks.geoipClose = &NET_GeoIPShutdown;
    hooks.netInit = &Netchan_Init;
    hooks.netConfigure = &NET_Configure;
    hooks.showErrorBox = &Sys::ShowErrorBox;
    hooks.quitSDL = &QuitSDL;
    hooks.startAudio = &CL_StartAudio;
    hooks.inputRestart = &IN_Restart;
    hooks.startRenderer = &CL_InitRenderer;
    hooks.shutdownRenderer = &CL_ShutdownRenderer;
    hooks.startConsoleFont = &CL_InitConsoleFont;
    hooks.releaseConsoleFont = &CL_ReleaseConsoleFont;
    hooks.bindingsWriter = &Keyboard::WriteBindings;
    // A lambda without captures converts to the plain function pointer the table needs, and so
    // joins two clearing steps in one hook.
    hooks.clearKeyBindings = [] {
        Keyboard::ClearAllBindings();
        CL_UnregisterCGameButtons();
    };
    return hooks;
}

} // namespace

Hooks& GetHooks() {
    static Hooks hooks = MakeDefaults();
    return hooks;
}

} // namespace Client
