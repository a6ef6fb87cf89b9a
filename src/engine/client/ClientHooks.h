// Calls from the client's start and stop into pieces that live elsewhere or
// come later: the network layer's GeoIP state, SDL, and the renderer, audio
// and client game module starts. Each is a plain function pointer; a null
// one is skipped. Set them before Sys::Main; read on the main thread only.
#pragma once

#include <string>

#include "engine/filesystem/ConfigFile.h"

namespace Client {

struct Hooks {
    // The IPv4/IPv6 GeoIP country databases. open may be called again; it
    // reopens. isOpen says whether a database of that family is open. close
    // releases both and the library's tables.
    void (*geoipOpen)(const std::string& libPath) = nullptr;
    bool (*geoipIsOpen)(bool ipv6) = nullptr;
    void (*geoipClose)() = nullptr;
    // Registers the network channel's cvars ("showpackets", "showdrop",
    // "net_qport").
    void (*netInit)() = nullptr;
    // Opens (true) or closes (false) the UDP sockets.
    void (*netConfigure)(bool enable) = nullptr;

    // SDL: the error message box of a fatal shutdown, and SDL_Quit.
    void (*showErrorBox)(const char* title, const char* message) = nullptr;
    void (*quitSDL)() = nullptr;
    // The key-binding code's writer of "keybindings.cfg"; without it there is
    // no "writebindings" command.
    ConfigWriter bindingsWriter = nullptr;
    // Client shutdown: clears every key's bindings of all four teams and frees
    // the client game module's button-command names.
    void (*clearKeyBindings)() = nullptr;
    // "in_restart".
    void (*inputRestart)() = nullptr;

    // Client subsystems. A start that returns false is the drop named by
    // CL_StartClientSubsystems; a null start means the subsystem is not
    // built in and is skipped.
    bool (*startRenderer)() = nullptr;
    // The flag is set on a full shutdown: the window goes too.
    void (*shutdownRenderer)(bool destroyWindow) = nullptr;
    void (*startConsoleFont)() = nullptr;
    void (*releaseConsoleFont)() = nullptr;
    bool (*startAudio)() = nullptr;
    bool (*cgameRunning)() = nullptr;
    void (*startCGame)() = nullptr;
    void (*shutdownCGame)() = nullptr;
};

// Filled with this build's defaults: the network layer's Netchan_Init,
// NET_Configure and GeoIP calls, SDL's message box and quit, and the key
// bindings' writer and clearing.
Hooks& GetHooks();

} // namespace Client
