// Command-line parsing and the frame loop's drop handling.
#include "engine/sys/System.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/core/Errors.h"
#include "engine/sys/Application.h"

namespace {

// Feeds argument lists to the command-line parser and checks the commands, cvars, paths and
// warnings that come out, then the default home directory, the frame loop's answer to thrown drops
// and the logged command line. Parse puts a program name in front, because the parser skips the
// first argument, and returns the filled result by value. Tests that end the process run in a
// child through EXPECT_EXIT, so the test program itself goes on. The drop tests throw from a fake
// application's frame and look at what RunFrame hands back to it.
Sys::CmdlineArgs Parse(std::vector<const char*> argv) {
    argv.insert(argv.begin(), "korvessa");
    Sys::CmdlineArgs args;
    Sys::ParseCmdline(static_cast<int>(argv.size()), argv.data(), args);
    return args;
}

TEST(Cmdline, Parses) {
    // A "+" opens a command, and the arguments up to the next "+" join it with blanks; commands
    // are parted by line feeds.
    EXPECT_EQ(Parse({"+set", "a", "b", "+map", "x"}).commands, "set a b\nmap x");
    // An argument holding a blank gets quotes, so it is still one argument when the command text
    // is split again.
    EXPECT_EQ(Parse({"+echo", "two words"}).commands, "echo \"two words\"");
    // Inside a "+" command, "-set" is plain text for that command, so no cvar may come of it.
    Sys::CmdlineArgs echo = Parse({"+echo", "-set", "x", "y"});
    EXPECT_EQ(echo.commands, "echo -set x y");
    EXPECT_TRUE(echo.cvars.empty());
    EXPECT_EQ(Parse({"+"}).commands, "");
    // A lone "+" between two others is an empty command, which leaves an empty line in the text.
    EXPECT_EQ(Parse({"+a", "+", "+b"}).commands, "a\n\nb");

    EXPECT_EQ(Parse({"-set", "a", "1", "-set", "a", "2"}).cvars.at("a"), "2");
    EXPECT_EQ(Parse({"-set", "A", "1", "-set", "a", "2"}).cvars.size(), 2u); // keys are case-sensitive
    EXPECT_TRUE(Parse({"-set", "a"}).cvars.empty());

    // The URI ends the parsing: "+quit" after it must not turn into a command.
    Sys::CmdlineArgs connect = Parse({"-connect", "kor://host", "+quit"});
    EXPECT_EQ(connect.uri, "kor://host");
    EXPECT_EQ(connect.commands, "");

    EXPECT_EQ(Parse({"-pakpath", "a", "-pakpath", "b"}).pakPaths, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(Parse({"-pakpath"}).pakPaths.empty());
    Sys::CmdlineArgs paths = Parse({"-homepath", "/h", "-libpath", "/l", "-resetconfig", "-curses"});
    EXPECT_EQ(paths.homePath, "/h");
    EXPECT_EQ(paths.libPath, "/l");
    EXPECT_TRUE(paths.resetConfig);
    EXPECT_TRUE(paths.useCurses);
    EXPECT_FALSE(Parse({"-CURSES"}).useCurses);
}

TEST(Cmdline, WarnsAboutBadOptions) {
    // The first two rows share their arguments because one bad "-set a" gives two warnings: the
    // value is missing, and "a", which was not consumed, is then looked at as an option of its
    // own.
    struct Case {
        std::vector<const char*> argv;
        const char* warning;
    } cases[] = {
        {{"-set", "a"}, "Missing argument for -set"},
        {{"-set", "a"}, "Ignoring unrecognized parameter \"a\""},
        {{"-pakpath"}, "Missing argument for -pakpath"},
        {{"-libpath"}, "Missing argument for -libpath"},
        {{"-homepath"}, "Missing argument for -homepath"},
        {{"-connect"}, "Missing command line parameter for -connect"},
        {{"-connect", "u", "+quit"}, "Ignoring extraneous arguments after -connect URI"},
        {{"-CURSES"}, "Ignoring unrecognized parameter \"-CURSES\""},
    };
    for (const Case& c : cases) {
        // The capture starts anew for each case, so a warning from an earlier row cannot satisfy a
        // later one.
        testing::internal::CaptureStderr();
        Parse(c.argv);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.warning), std::string::npos) << c.warning << " in " << err;
    }
}

TEST(Cmdline, HelpAndVersionExitWithZero) {
    // Both spellings, before any option after them is looked at.
    for (const char* help : {"--help", "-help"}) {
        // EXPECT_EXIT matches its pattern against the child's error stream, so the child first
        // points standard output there. The option after the help must not keep it from exiting.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                Parse({help, "-homepath", "x"});
            },
            ::testing::ExitedWithCode(0), "\nPossible options are:\n")
            << help;
    }
    // The usage text's options, each on a line of its own (the help goes to
    // standard output; here it is read from the error stream). The whole text
    // is checked by the program's start-up test.
    for (const char* option : {"-homepath <path>", "-libpath <path>", "-pakpath <path>", "-resetconfig", "-curses",
                               "-set <variable> <value>", "\\+<command> <args>"}) {
        // The option is part of a regular expression, which is why the plus sign in the list above
        // is escaped.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                Parse({"--help"});
            },
            ::testing::ExitedWithCode(0), std::string("\n  ") + option + " ")
            << option;
    }
    // The empty pattern matches whatever is printed; the exit code alone is checked.
    EXPECT_EXIT(Parse({"-version"}), ::testing::ExitedWithCode(0), "");
}

TEST(DefaultHomePath, FollowsXdgThenHome) {
    // The values are copied into strings first, because setenv and unsetenv may invalidate what
    // getenv returned. The environment belongs to the whole process, so the end of the test puts
    // it back for later tests.
    std::string home = getenv("HOME") ? getenv("HOME") : "";
    const char* xdg = getenv("XDG_DATA_HOME");
    std::string savedXdg = xdg ? xdg : "";
    setenv("HOME", "/home/u", 1);
    setenv("XDG_DATA_HOME", "/x", 1);
    EXPECT_EQ(Sys::DefaultHomePath(), "/x/korvessa");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(Sys::DefaultHomePath(), "/home/u/.local/share/korvessa");
    unsetenv("HOME");
    // With neither variable set there is no default, and the result is empty.
    EXPECT_EQ(Sys::DefaultHomePath(), "");
    if (!home.empty()) setenv("HOME", home.c_str(), 1);
    // The old pointer serves here just to tell whether the variable was set; the value comes from
    // the copy.
    if (xdg) setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
}

class DropApp : public Application::Application {
public:
    DropApp() : Application(::Application::Properties{}) {}
    void Frame() override {
        if (!toThrow.empty()) {
            // The drop is taken off the list before it is thrown, so the next frame goes on with
            // the one before it. The list is used from its back: the last drop queued is the first
            // thrown.
            Sys::DropErr err = toThrow.back();
            toThrow.pop_back();
            throw err;
        }
    }
    void HandleDrop(bool error, Str::StringRef message) override {
        drops.emplace_back(error, message.str());
        // The call is recorded before this throw, which stands for a handler that fails itself.
        if (dropAgain) throw Sys::DropErr(true, "while handling");
    }
    std::vector<Sys::DropErr> toThrow;
    std::vector<std::pair<bool, std::string>> drops;
    bool dropAgain = false;
};

TEST(FrameLoop, DropsReachHandleDrop) {
    DropApp app;
    app.toThrow = {Sys::DropErr(false, "Disconnecting."), Sys::DropErr(true, "Server crashed")};
    testing::internal::CaptureStderr();
    Sys::RunFrame(app);
    Sys::RunFrame(app);
    // The third frame finds the list empty and must add no drop.
    Sys::RunFrame(app);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(app.drops, (std::vector<std::pair<bool, std::string>>{{true, "Server crashed"}, {false, "Disconnecting."}}));
    // A drop flagged as an error is logged with the "Warn: " prefix, a plain one without it.
    EXPECT_NE(err.find("Warn: Server crashed"), std::string::npos) << err;
    EXPECT_EQ(err.find("Warn: Disconnecting."), std::string::npos) << err;
    EXPECT_NE(err.find("Disconnecting."), std::string::npos) << err;
}

TEST(FrameLoop, ADropOutOfHandleDropIsFatal) {
    EXPECT_EXIT(
        {
            DropApp app;
            app.toThrow = {Sys::DropErr(true, "first")};
            app.dropAgain = true;
            Sys::RunFrame(app);
        },
        ::testing::ExitedWithCode(1), "Error during error handling: while handling");
}

} // namespace

namespace {

TEST(CmdlineLog, HidesSecretValues) {
    // The last two elements are single arguments that each hold a whole command, so names and
    // values must be found inside an argument as well.
    std::vector<const char*> argv = {"korvessa", "-set", "rcon.server.password", "hunter2", "-set", "name", "me",
                                     "+set", "password", "s3cret", "+sv_privatePassword", "letmein", "+echo", "hi",
                                     "+seta net_socksPassword \"two words\"", "+set name x"};
    std::string line = Sys::CmdlineLogLine(static_cast<int>(argv.size()), argv.data());
    // Names containing "password" in either case lose their value, even when used as a command
    // themselves; the quoted two-word value is replaced as one.
    EXPECT_EQ(line, "cmdline: -set rcon.server.password <hidden> -set name me +set password <hidden> "
                    "+sv_privatePassword <hidden> +echo hi +seta net_socksPassword <hidden> +set name x");

    // A connect's password, given as a command or as the -connect URI.
    argv = {"korvessa", "+connect", "kor://pw@host:27960", "-connect", "kor://s3cret@host", "+connect", "host"};
    line = Sys::CmdlineLogLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(line, "cmdline: +connect kor://<hidden>@host:27960 -connect kor://<hidden>@host +connect host");
}

} // namespace
