// The abstract application and the accessor of the process's one.
#include "engine/sys/Application.h"

#include "engine/core/Log.h"

namespace Application {

namespace {

// Null until SetApplication runs. It is a borrowed pointer, so the object passed in has to outlive
// later GetApplication calls.
Application* installed = nullptr;

} // namespace

void Application::LoadStartupConfig(bool) {}
void Application::Initialize(Str::StringRef) {}
void Application::Frame() {}
void Application::HandleDrop(bool, Str::StringRef) {}
void Application::Shutdown(bool, Str::StringRef) {}
void Application::HandleUnknownCommand(const Cmd::Args& args) { Log::Notice("Unknown command '%s'", args.Argv(0)); }

void SetApplication(Application& app) { installed = &app; }

Application& GetApplication() {
    if (installed) return *installed;
    // Built on the first call that finds nothing installed. A later SetApplication still wins,
    // because the pointer is tested first.
    static Application plain{Properties{}};
    return plain;
}

bool IsClient() { return GetApplication().GetProperties().isClient; }

} // namespace Application
