// Fuzzes what reaches the engine locally from outside the process: byte 0
// picks the input. Even: the commands a second instance forwards over the
// singleton socket (the rest of the input through a pipe), queued and run
// with no command registered, so only the splitting and the unknown-command
// path run. Odd: a command line (arguments split at 0x00 bytes) parsed as
// at start-up, whose -connect URI must reach the connect command as one
// argument. Nothing may crash, hang or run past the input.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/Command.h"
#include "engine/core/Log.h"
#include "engine/sys/SingleInstance.h"
#include "engine/sys/System.h"

namespace {

size_t unknownCommands = 0;

void Setup() {
    Log::DefaultLogger().SetLevel(static_cast<Log::Level>(4));
    // Forwarded text must never run a real command here (quit, exec, writeconfig).
    for (const Cmd::CompletionItem& item : Cmd::CompleteCommandNames("")) Cmd::RemoveCommand(item.first);
    Cmd::SetUnknownCommandHandler([](const Cmd::Args&) { unknownCommands++; });
}

void Forwarded(const uint8_t* data, size_t size) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    // A pipe holds 64 KiB; more would block the writer before the reader runs.
    size = std::min<size_t>(size, 60000);
    if (size && write(fds[1], data, size) != static_cast<ssize_t>(size)) std::abort();
    close(fds[1]);
    Sys::ReadSingletonConnection(fds[0]);
    close(fds[0]);
    Cmd::ExecuteCommandBuffer();
}

void CommandLine(const uint8_t* data, size_t size) {
    std::vector<std::string> words{"korvessa"};
    std::string word;
    for (size_t i = 0; i < size; i++) {
        if (data[i]) {
            word += static_cast<char>(data[i]);
            continue;
        }
        words.push_back(word);
        word.clear();
    }
    words.push_back(word);
    std::vector<const char*> argv;
    for (const std::string& w : words) {
        // Help and version print and exit: not what is fuzzed here.
        if (w == "--help" || w == "-help" || w == "--version" || w == "-version") return;
        argv.push_back(w.c_str());
    }
    Sys::CmdlineArgs args;
    Sys::ParseCmdline(static_cast<int>(argv.size()), argv.data(), args);
    if (!args.uri.empty()) {
        Cmd::Args connect("connect " + Cmd::Escape(args.uri));
        if (connect.Argc() != 2 || connect.Argv(1) != args.uri) std::abort();
    }
    (void)Sys::CmdlineLogLine(static_cast<int>(argv.size()), argv.data());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    if (size < 1) return 0;
    if (data[0] & 1)
        CommandLine(data + 1, size - 1);
    else
        Forwarded(data + 1, size - 1);
    return 0;
}
