// A small program around the terminal console for the terminal tests: it
// starts the console, shows typed lines and runs them as commands.
//   console_driver [--curses] [--spam N] [--no-color] [--command TEXT]
// Commands: "print TEXT" shows TEXT and a newline, "stop" ends the program.
// Lines the console hands back (plain mode) are shown as "line: TEXT" and
// then run. The program ends by itself after 60 seconds.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "engine/core/Command.h"
#include "engine/filesystem/File.h"
#include "engine/sys/Console.h"
#include "engine/sys/ConsoleField.h"

namespace {

std::atomic<bool> running{true};

class PrintCmd : public Cmd::StaticCmd {
public:
    PrintCmd() : StaticCmd("print", Cmd::CMD_BASE, "shows its arguments") {}
    void Run(const Cmd::Args& args) const override { CON_Print(args.ConcatArgs(1) + "\n"); }
};

class StopCmd : public Cmd::StaticCmd {
public:
    StopCmd() : StaticCmd("stop", Cmd::CMD_BASE, "ends the driver") {}
    void Run(const Cmd::Args&) const override { running = false; }
};

PrintCmd printCmd;
StopCmd stopCmd;

void OnUnknownCommand(const Cmd::Args& args) {
    CON_Print("unknown command: " + (args.Argc() > 0 ? args.Argv(0) : std::string()) + "\n");
}

} // namespace

int main(int argc, char** argv) {
    bool curses = false;
    int spam = 0;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--curses")) curses = true;
        else if (!strcmp(argv[i], "--no-color")) CON_SetAnsiColor(false);
        else if (!strcmp(argv[i], "--spam") && i + 1 < argc) spam = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--command") && i + 1 < argc) CON_SetConsoleCommand(argv[++i]);
    }
    const char* home = getenv("HOME");
    FS::SetHomePath(home ? home : ".");
    Cmd::SetUnknownCommandHandler(OnUnknownCommand);
    Console::LoadHistory();

    CON_Start(curses);
    CON_Print("console driver ready\n");

    std::thread spammer;
    if (spam > 0) {
        spammer = std::thread([spam] {
            for (int i = 0; i < spam; i++) CON_Print("spam " + std::to_string(i) + "\n");
            CON_Print("spam done\n");
        });
    }

    // A driver whose test is gone ends by itself: after five minutes without
    // a line typed (a loaded machine may take long between two lines).
    const auto idle = std::chrono::minutes(5);
    auto deadline = std::chrono::steady_clock::now() + idle;
    while (running && std::chrono::steady_clock::now() < deadline) {
        if (const char* line = CON_Input()) {
            deadline = std::chrono::steady_clock::now() + idle;
            std::string text = line;
            CON_Print("line: " + text + "\n");
            Cmd::AppendCommandText(text);
            continue;
        }
        Cmd::ExecuteCommandBuffer();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (spammer.joinable()) spammer.join();
    CON_Print("console driver stopped\n");
    CON_Shutdown();
    return 0;
}
