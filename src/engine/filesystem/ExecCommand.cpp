// exec and preset: run a script file from the home directory's "config/" or
// from the loaded packages, with its arguments in the arg_ cvars.
#include <system_error>

#include "engine/core/Command.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/Path.h"
#include "engine/filesystem/PakPath.h"

namespace Cmd {

namespace {

// Runs a script by queueing its text for the command environment instead of executing it on the
// spot. Run splits off an option and the file name, turns the remaining arguments into set
// commands, fetches the script through ReadScript and queues both texts. The two static instances
// at the end differ only in their name and in userScript, which decides where scripts are read and
// how file names are completed.
class ExecCmd : public StaticCmd {
public:
    ExecCmd(const char* name, bool userScript)
        : StaticCmd(name, CMD_BASE, "executes a command file"), userScript(userScript) {}

    void Run(const Args& args) const override {
        if (args.Argc() < 2) {
            PrintUsage(args, "[-q|-f|-s] <filename> [<arguments>…]",
                       userScript ? "execute a user script file from config/." : "execute a script file from a pak.");
            return;
        }
        int nameIndex = 1;
        bool quiet = false, failSilently = false;
        const std::string& first = args.Argv(1);
        // An option counts only when another word follows, so "exec -f" alone looks for a file
        // called "-f". Just the second character is examined: "-quiet" acts as "-q", "-s" sets
        // both flags, and an unknown letter is skipped without effect.
        if (args.Argc() >= 3 && first.size() > 1 && first[0] == '-') {
            nameIndex = 2;
            quiet = first[1] == 'q' || first[1] == 's';
            failSilently = first[1] == 'f' || first[1] == 's';
        }
        const std::string& fileName = args.Argv(nameIndex);

        std::string assignments = ArgumentAssignments(args, nameIndex + 1);
        std::error_code err;
        std::string text = ReadScript(fileName, err);
        // Deferred text goes to the front of the buffer: the script first, so
        // that the assignments queued after it run before it.
        if (!err) {
            if (!quiet) Print("execing '%s'", fileName);
            GetEnv()->ExecuteNext(text, true);
        } else if (!failSilently) {
            Print("couldn't exec '%s'", fileName);
        }
        // Queued even when the script could not be read, so the arg_ cvars take the new arguments
        // either way.
        GetEnv()->ExecuteNext(assignments, false);
    }

    CompletionResult Complete(int argNum, const Args& args, const std::string& prefix) const override {
        bool optionGiven = args.Argc() > 1 && !args.Argv(1).empty() && args.Argv(1)[0] == '-';
        // The file name is argument 1, or argument 2 after an option; the script's own arguments
        // get no completion.
        if (argNum != 1 && !(argNum == 2 && optionGiven)) return {};
        if (userScript) return FS::HomePath::CompleteFilename(prefix, "config", true, ".cfg", false);
        return FS::PakPath::CompleteFilename(prefix, "", ".cfg");
    }

private:
    // For "exec a.cfg x y", start is 2 and the text, leaving aside what Escape adds, is "set
    // arg_all x y;set arg_count 2;set arg_0 x;set arg_1 y". Higher arg_ numbers set by an earlier
    // call with more arguments are not reset, so arg_count tells which ones belong to this call.
    static std::string ArgumentAssignments(const Args& args, int start) {
        std::vector<std::string> scriptArgs;
        for (int i = start; i < args.Argc(); ++i) scriptArgs.push_back(args.Argv(i));
        std::string joined;
        for (size_t i = 0; i < scriptArgs.size(); ++i) {
            if (i) joined += ' ';
            joined += scriptArgs[i];
        }
        std::string text = Str::Format("set arg_all %s;set arg_count %d", Escape(joined), int(scriptArgs.size()));
        for (size_t i = 0; i < scriptArgs.size(); ++i) text += Str::Format(";set arg_%d %s", int(i), Escape(scriptArgs[i]));
        return text;
    }

    std::string ReadScript(const std::string& fileName, std::error_code& err) const {
        if (!userScript) return FS::PakPath::ReadFile(fileName, err);
        FS::File file = FS::HomePath::Open(FS::Path::Build("config", fileName), FS::OpenMode::MODE_READ, err);
        // A failed open returns a File without a stream, which ReadAll must not touch.
        if (err) return "";
        return file.ReadAll(err);
    }

    // True for exec (home directory), false for preset (packages).
    bool userScript;
};

ExecCmd execRegistration("exec", true);
ExecCmd presetRegistration("preset", false);

} // namespace

} // namespace Cmd
