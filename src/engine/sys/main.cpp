// Program entry point of the korvessa client: names the application and
// links the components' hooks, then runs the engine.
#include "engine/client/ClientApplication.h"
#include "engine/sys/ComponentHooks.h"
#include "engine/sys/Input.h"
#include "engine/sys/System.h"

int main(int argc, char** argv) {
    Application::SetApplication(Application::GetClientApplication());
    Sys::ComponentHooks& hooks = Sys::GetComponentHooks();
    hooks.pumpInput = IN_ProcessSDLEvents;
    hooks.inputWaitOver = [] { IN_SetIgnoreInput(false); };
    Sys::Main(argc, argv);
}
