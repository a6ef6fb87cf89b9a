// The abstract application and the client application's small operations.
#include "engine/sys/Application.h"

#include <chrono>
#include <thread>

#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/sys/System.h"

namespace Application {

void Application::LoadStartupConfig(bool) {}
void Application::Initialize(Str::StringRef) {}
void Application::Frame() {}
void Application::HandleDrop(bool, Str::StringRef) {}
void Application::Shutdown(bool, Str::StringRef) {}
void Application::HandleUnknownCommand(const Cmd::Args& args) { Log::Notice("Unknown command '%s'", args.Argv(0)); }

ClientApplication::ClientApplication() : Application(Properties{true, "", false, false}) {}

void ClientApplication::LoadStartupConfig(bool resetConfig) {
    // Packages and the script commands come later; until they exist, queueing
    // the scripts would only report unknown commands at every start.
    if (Cmd::CommandExists("preset")) Cmd::AppendCommandText("preset default.cfg");
    if (resetConfig || !Cmd::CommandExists("exec")) return;
    Cmd::AppendCommandText("exec -f autogen.cfg");
    Cmd::AppendCommandText("exec -f keybindings.cfg");
    Cmd::AppendCommandText("exec -f autoexec.cfg");
}

void ClientApplication::Initialize(Str::StringRef) {
    int developer = 0;
    if (Str::ParseInt(developer, Cvar::GetValue("developer")) && developer != 0) Sys::RegisterDeveloperCommands();
    Cmd::ExecuteCommandBuffer();
}

void ClientApplication::Frame() {
    // Stand-in for the full frame: run the buffer at the default frame rate.
    constexpr int MIN_FRAME_MSEC = 1000 / 125;
    int start = Sys::ElapsedMilliseconds();
    Cmd::ExecuteCommandBuffer();
    int spent = Sys::ElapsedMilliseconds() - start;
    if (spent < MIN_FRAME_MSEC) std::this_thread::sleep_for(std::chrono::milliseconds(MIN_FRAME_MSEC - spent));
}

void ClientApplication::HandleDrop(bool, Str::StringRef) {}

void ClientApplication::Shutdown(bool, Str::StringRef) {}

void ClientApplication::HandleUnknownCommand(const Cmd::Args& args) {
    const std::string& name = args.Argv(0);
    // The release of a "+" button command that does not exist stays silent.
    if (Str::IsPrefix("-", name)) return;
    // Nothing connects to a server yet, so every unknown name is reported.
    Log::Notice("Unknown command \"%s\"\n", name);
}

Application& GetApplication() {
    static ClientApplication app;
    return app;
}

bool IsClient() { return GetApplication().GetProperties().isClient; }

} // namespace Application
