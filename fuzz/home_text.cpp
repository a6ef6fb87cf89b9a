// Fuzzes the text a home directory gives the engine at start-up: parts cut
// at "@@" become "config/autogen.cfg", "config/keybindings.cfg",
// "config/autoexec.cfg" and the console history "conhistory". Byte 0:
// bit 0 starts with the configuration reset (only the base package's
// "default.cfg"), bit 1 also runs "exec" on the first part with arguments.
// The start-up configuration is queued and run to its end as start-up runs
// it (only harmless commands are registered), the history loaded and
// browsed. Nothing may crash, hang or
// leave a history entry holding a line feed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ClientFixture.h"
#include "CommandSetup.h"
#include "LogSink.h"
#include "engine/core/Command.h"
#include "engine/core/Cvar.h"
#include "engine/core/Errors.h"
#include "engine/filesystem/ConfigFile.h"
#include "engine/filesystem/FileSystem.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/sys/ConsoleField.h"
#include "support/PakWriter.h"
#include "support/TempDir.h"

namespace {

int64_t SlowDropClock() {
    static int64_t now = 0;
    return now += 1000000000;
}

struct Fixture {
    TestSupport::TempDir home, paks;
    std::unique_ptr<FuzzCommands::AliasNames> aliases;
    Fixture() {
        FuzzLog::DropAllSlots();
        // What the scripts print ("execing ...", echo) would flood the
        // fuzzer's terminal; its own reports go to the standard error.
        int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0) std::abort();
        close(null);
        Cvar::SetValue("logs.level.default", "error");
        Sys::SetDropClock(&SlowDropClock);
        TestSupport::WriteDirPak(paks.Join("korvessa_0.52.1.dpkdir"), {{"default.cfg", "set fuzz.default 1"}});
        FS::SetHomePath(home.Path());
        FS::SetPakSearchPaths({paks.Path()});
        FS::RefreshPaks();
        // Scripts only reach commands that touch nothing outside: no quit,
        // no writeconfig, no package or network commands.
        FuzzCommands::KeepOnly(
            {"exec", "preset", "set", "seta", "echo", "alias", "unalias", "vstr", "unset", "clearaliases"});
        aliases = std::make_unique<FuzzCommands::AliasNames>();
        // Scripts that exec themselves go on for ever, until the start-up
        // run's time bound: a low one keeps an input cheap; what is left is
        // dropped after it.
        FuzzCommands::LimitBuffer(500, 1);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* fixture = new Fixture;
    if (size < 1) return 0;
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string> parts = FuzzInput::Split(rest, 4, 4);
    static const char* const names[] = {"config/autogen.cfg", "config/keybindings.cfg", "config/autoexec.cfg",
                                        "conhistory"};
    for (size_t i = 0; i < 4; i++) fixture->home.WriteFile(names[i], parts[i]);

    FS::UnloadAllPaks();
    Com_LoadStartupConfig((data[0] & 1) != 0);
    if (data[0] & 2) Cmd::ExecuteCommand("exec -q autogen.cfg one \"two words\" $x");
    Cmd::ExecuteCommandBufferToEnd();
    Cmd::ClearCommandBuffer();

    Console::LoadHistory();
    for (const std::string& entry : Console::GetHistory())
        if (entry.find('\n') != std::string::npos) std::abort();
    Console::InputField field;
    for (int i = 0; i < 3; i++) field.HistoryPrevious();
    field.HistoryNext();
    Console::SetHistory({});
    Cmd::ExecuteCommand("unset fuzz.default");
    // Aliases would outlive the input: libFuzzer takes what stays for a leak
    // and runs the input again to look for it.
    fixture->aliases->RemoveMade();
    return 0;
}
