// Program entry point of the korvessa client: names the application and
// links the components' hooks, then runs the engine.
#include "engine/client/ClientApplication.h"
#include "engine/client/input/KeyBindings.h"
#include "engine/core/DelayedCommands.h"
#include "engine/filesystem/BasePaks.h"
#include "engine/filesystem/ConfigFile.h"
#include "engine/sys/ComponentHooks.h"
#include "engine/sys/Console.h"
#include "engine/sys/ErrorBox.h"
#include "engine/sys/ConsoleField.h"
#include "engine/sys/Input.h"
#include "engine/sys/System.h"

namespace {

bool ConsoleInput(std::string& line) {
    const char* text = CON_Input();
    if (!text) return false;
    line = text;
    return true;
}

void LinkHooks() {
    Sys::ComponentHooks& hooks = Sys::GetComponentHooks();
    hooks.initConsole = &CON_Start;
    hooks.consoleInput = &ConsoleInput;
    hooks.consoleShutdown = &CON_Shutdown;
    hooks.readConsoleHistory = &Console::LoadHistory;
    hooks.loadBasePak = &FS_LoadBasePak;
    hooks.writeConfiguration = [] {
        bool bindingsChanged = Keyboard::TakeBindingsChanged();
        Com_WriteChangedConfigFiles(&bindingsChanged, &Keyboard::WriteBindings);
    };
    hooks.flushDeferredBinds = &Keyboard::FlushDeferredBinds;
    hooks.runDelayedCommands = &Cmd::RunDelayedCommands;
    hooks.pumpInput = &IN_ProcessSDLEvents;
    hooks.inputWaitOver = [] { IN_SetIgnoreInput(false); };
}

} // namespace

#ifdef ORVANE_SANITIZED
// Memory is deliberately not released once the process exits, so leak
// reports at exit would only list what the exit path keeps.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

int main(int argc, char** argv) {
    Sys::RunErrorBoxHelperIfAsked(argc, argv);
    Application::SetApplication(Application::GetClientApplication());
    LinkHooks();
    Sys::Main(argc, argv);
}
