// which, listPaths and dir: where a file comes from, what is loaded, what a
// directory holds in the packages and in the home directory.
#include <system_error>

#include "engine/core/Command.h"
#include "engine/core/LegacyString.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/filesystem/PakPath.h"

namespace {

// Holds three console commands that print filesystem state and change none of it. Each is a
// StaticCmd subclass with one file-scope instance, whose constructor passes the command name,
// group and help text to the base. Run checks the argument count where it matters, hands the typed
// name to the package or home directory functions and prints what comes back. Nothing is kept
// between two runs.
class WhichCmd : public Cmd::StaticCmd {
public:
    WhichCmd() : StaticCmd("which", Cmd::CMD_SYSTEM, "shows which pak a file is in") {}

    void Run(const Cmd::Args& args) const override {
        if (args.Argc() != 2) {
            PrintUsage(args, "<file>");
            return;
        }
        const std::string& name = args.Argv(1);
        const FS::LoadedPakInfo* pak = FS::PakPath::LocateFile(name);
        if (pak) {
            Print("File \"%s\" found in \"%s\"", name, pak->path);
            return;
        }
        Print("File not found: \"%s\"", name);
    }

    // Only the first argument is a file name, so later positions offer nothing. Candidates come
    // from the packages alone, the same place Run looks.
    Cmd::CompletionResult Complete(int argNum, const Cmd::Args&, const std::string& prefix) const override {
        if (argNum != 1) return {};
        return FS::PakPath::CompleteFilename(prefix, "", "");
    }
};
WhichCmd whichCmdRegistration;

class ListPathsCmd : public Cmd::StaticCmd {
public:
    ListPathsCmd() : StaticCmd("listPaths", Cmd::CMD_SYSTEM, "list filesystem search paths") {}

    void Run(const Cmd::Args&) const override {
        Print("Home path: %s", FS::GetHomePath());
        for (const FS::LoadedPakInfo& pak : FS::GetLoadedPaks()) Print("Loaded pak: %s", pak.path);
    }
};
ListPathsCmd listPathsCmdRegistration;

class DirCmd : public Cmd::StaticCmd {
public:
    DirCmd()
        : StaticCmd("dir", Cmd::CMD_SYSTEM, "list all files in a given directory with the option to pass a filter") {}

    void Run(const Cmd::Args& args) const override {
        if (args.Argc() != 2 && args.Argc() != 3) {
            PrintUsage(args, "<path> [filter]");
            return;
        }
        const std::string& path = args.Argv(1);
        // A null pointer means no filter was typed, which keeps that case apart from a filter that
        // is an empty string.
        const std::string* filter = args.Argc() == 3 ? &args.Argv(2) : nullptr;
        // Both listings below print through this one function, so the filter treats package and
        // home entries alike.
        auto printMatching = [&](const std::string& name) {
            if (name.empty()) return;
            if (filter && !Com_Filter(filter->c_str(), name.c_str(), 0)) return;
            Print(Str::StringRef(name));
        };

        Print(Str::StringRef("In Paks:"));
        Print(Str::StringRef("--------"));
        std::error_code err;
        FS::PakPath::DirectoryRange paks = FS::PakPath::ListFiles(path, err);
        // A failed package listing does not end the command: the path may exist only in the home
        // directory, which is listed next.
        if (err) {
            Print(Str::StringRef("^1ERROR^*: Path does not exist"));
        } else {
            for (const std::string& name : paks) printMatching(name);
        }

        Print(Str::StringRef("\n"));
        Print(Str::StringRef("In Homepath"));
        Print(Str::StringRef("-----------"));
        // The listing throws both when opening the directory and while reading
        // it; what was printed before a read error stays.
        try {
            for (const std::string& name : FS::HomePath::ListFiles(path)) printMatching(name);
        } catch (const std::system_error&) {
            Print(Str::StringRef("^1ERROR^*: Path does not exist"));
        }
    }
};
DirCmd dirCmdRegistration;

} // namespace
