// Calls from start-up and the main loop into components that the executable
// links in: each is a plain function pointer, null until the executable's
// main sets it, and a null hook is skipped without a word. Set them before
// Sys::Main; read on the main thread only.
#pragma once

#include <string>

namespace Sys {

struct ComponentHooks {
    // Start-up: the terminal console, plain or curses.
    void (*initConsole)(bool useCurses) = nullptr;
    // LoadStartupConfig: loads the base package and the extra packages.
    void (*loadBasePak)() = nullptr;
    // Start-up: reads the console history file, after the -set values.
    void (*readConsoleHistory)() = nullptr;
    // Restores the terminal (a forwarding second instance calls it before
    // exiting; shutdown calls it too).
    void (*consoleShutdown)() = nullptr;
    // The terminal console's poll for a finished line (the event loop).
    bool (*consoleInput)(std::string& line) = nullptr;

    // Frame step 1: writes "autogen.cfg" and "keybindings.cfg" when changed.
    void (*writeConfiguration)() = nullptr;
    // The SDL input pump, and the end of the frame wait (clears the pump's
    // ignore-input flag).
    void (*pumpInput)() = nullptr;
    void (*inputWaitOver)() = nullptr;
    // Frame step 6: buffers the "bind" lines deferred until video was up.
    void (*flushDeferredBinds)() = nullptr;
    // Frame step 9.3: steps the frame counter and buffers the due delayed
    // commands.
    void (*runDelayedCommands)() = nullptr;
};

ComponentHooks& GetComponentHooks();

} // namespace Sys
