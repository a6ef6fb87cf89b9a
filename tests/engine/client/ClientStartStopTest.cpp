// The client's start and stop: its commands and their removal, the buttons,
// the subsystem starts, the order of a shutdown and the recovery from a drop.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/client/Client.h"
#include "engine/client/ClientApplication.h"
#include "engine/client/ClientHooks.h"
#include "engine/client/connection/cl_cgame_state.h"
#include "engine/client/input/Keys.h"
#include "engine/client/input/UserCommands.h"
#include "engine/client/screen/ClientRenderer.h"
#include "engine/collision/CollisionModel.h"
#include "engine/core/Command.h"
#include "engine/core/Errors.h"
#include "engine/core/Hunk.h"
#include "engine/core/KeyPair.h"
#include "engine/core/LegacyCvar.h"
#include "support/Drops.h"
#include "support/LogCapture.h"

namespace {

// Commands of other owners that share names the client once removed blindly.
class OtherOwnerCmd : public Cmd::StaticCmd {
public:
    explicit OtherOwnerCmd(const char* name) : StaticCmd(name, 0, "owned elsewhere") {}
    void Run(const Cmd::Args&) const override {}
};
// Being constructed at file scope, these own their names before the first test runs. A client that
// removed commands by name without having added them would take them away.
OtherOwnerCmd rconCmd("rcon");
OtherOwnerCmd modelCmd("model");
OtherOwnerCmd userinfoCmd("userinfo");

// Filled by hooks that are lambdas without captures and therefore need a global to write to. The
// order of the entries is what most tests here compare.
std::vector<std::string> calls;

class ClientStartStop : public ::testing::Test {
protected:
    // Each test begins with no hook set, so a subsystem takes part only if the test gives it one.
    // The hooks found here are kept in "saved" and come back in TearDown.
    void SetUp() override {
        saved = Client::GetHooks();
        Client::GetHooks() = Client::Hooks{};
        calls.clear();
        Cvar_RegisterLegacy("cl_running", "0", CVAR_ROM);
    }
    void TearDown() override {
        // Removal also runs after tests that added no commands, so it has to cope with having
        // nothing to remove.
        CL_RemoveCommands();
        Client::GetHooks() = saved;
        Cvar_SetString("cl_running", "0");
    }

    Client::Hooks saved;
};

// Both loops of the test below walk this list, so a command the client gains goes unchecked until
// it is added here as well.
const char* const clientCommands[] = {
    "toggleConsole", "clear",     "condump",   "search",        "searchDown",   "grep",          "centerview",
    "keyup",         "+moveup",   "-moveup",   "+mlook",        "-mlook",       "cmd",           "configstrings",
    "clientinfo",    "snd_restart", "vid_restart", "disconnect", "connect",     "reconnect",     "localservers",
    "globalservers", "ping",      "serverstatus", "updatescreen", "setRecommended",
};

TEST_F(ClientStartStop, RemovesExactlyItsOwnCommands) {
    // The list spans what both calls add, so both have to run before it is checked.
    CL_InitConsoleAndInput();
    CL_InitCommands();
    for (const char* name : clientCommands) EXPECT_TRUE(Cmd::CommandExists(name)) << name;
    EXPECT_TRUE(CL_ScreenReady());

    CL_RemoveCommands();
    for (const char* name : clientCommands) EXPECT_FALSE(Cmd::CommandExists(name)) << name;
    // Names the client never added stay with their owners.
    for (const char* name : {"rcon", "model", "userinfo", "showip"}) EXPECT_TRUE(Cmd::CommandExists(name)) << name;
}

TEST_F(ClientStartStop, ButtonsFollowTheirPlusAndMinusCommands) {
    CL_InitConsoleAndInput();
    // As a binding runs them: with the key that pressed them.
    std::string withKey = Str::Format("setkeydata %d hw:a 5", Keyboard::KeyDataId());
    for (const ClientButtonName& entry : clientButtonNames) {
        std::string name = entry.name;
        Cmd::ExecuteCommand(withKey);
        Cmd::ExecuteCommand("+" + name);
        EXPECT_TRUE(CL_ButtonHeld(entry.button)) << name;
        Cmd::ExecuteCommand("-" + name);
        EXPECT_FALSE(CL_ButtonHeld(entry.button)) << name;
    }
    // Pressed and not released, so that CL_ClearClientState has a held button to let go of.
    Cmd::ExecuteCommand("+speed");
    EXPECT_TRUE(CL_ButtonHeld(BUTTON_SPEED));
    CL_ClearClientState();
    EXPECT_FALSE(CL_ButtonHeld(BUTTON_SPEED));
    // Numbers that name no single button read as not held instead of reaching outside the button
    // table.
    EXPECT_FALSE(CL_ButtonHeld(-1));
    EXPECT_FALSE(CL_ButtonHeld(CL_ALL_BUTTONS));
    Cmd::ExecuteCommand("setkeydata -1");
}

TEST_F(ClientStartStop, SubsystemsStartInOrderWhileTheClientRuns) {
    Client::Hooks& hooks = Client::GetHooks();
    hooks.startRenderer = [] { calls.push_back("renderer"); return true; };
    hooks.startConsoleFont = [] { calls.push_back("font"); };
    hooks.startAudio = [] { calls.push_back("audio"); return true; };
    hooks.cgameRunning = [] { return false; };
    hooks.startCGame = [] { calls.push_back("cgame"); };
    // Before the client's start (and after its shutdown) nothing starts.
    CL_StartClientSubsystems();
    EXPECT_TRUE(calls.empty());

    // cl_running is registered as read-only, so the value has to be forced.
    Cvar::SetValueForce("cl_running", "1");
    CL_StartClientSubsystems();
    EXPECT_EQ(calls, (std::vector<std::string>{"renderer", "font", "audio", "cgame"}));

    // A running client game module is kept.
    calls.clear();
    // Only the start of the game module is skipped when it already runs. The renderer, font and
    // audio hooks are called again on each start, so they must bear being called while their
    // subsystem is up.
    hooks.cgameRunning = [] { return true; };
    CL_StartClientSubsystems();
    EXPECT_EQ(calls, (std::vector<std::string>{"renderer", "font", "audio"}));

    // Without any subsystem built in nothing is started and nothing fails.
    Client::GetHooks() = Client::Hooks{};
    // cl_running is still 1 here, so the start really goes past the empty hooks. DropMessage gives
    // "<no drop>" when the call returns without a drop.
    EXPECT_EQ(TestSupport::DropMessage([] { CL_StartClientSubsystems(); }), "<no drop>");
}

// The fatal error's message and the shutdown it asked for, on stderr.
void PrintFatal(bool error, Str::StringRef message) {
    // The flag is printed as a digit so that the pattern of the death test can require error=1.
    std::fprintf(stderr, "shutdown error=%d: %s\n", error ? 1 : 0, message.str().c_str());
}

TEST_F(ClientStartStop, AFailedRendererOrAudioStartIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        bool rendererStarts, audioStarts;
        const char* message;
    } cases[] = {
        {false, true, "Couldn't load a renderer"},
        {true, false, "Couldn't initialize the audio subsystem."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The hooks cannot capture the loop variable. A static can be used in them without a
        // capture, so the case is passed through this pointer.
        static const Case* current;
        current = &c;
        // A failed start has to end the process with code 1; a child that goes on prints "went on"
        // and leaves with 0. For the renderer the pattern also wants "renderer down 1" before the
        // shutdown message, so the window is gone by the time the error is reported. For the audio
        // case no such line is required.
        EXPECT_EXIT(
            {
                Sys::SetShutdownHook(&PrintFatal);
                Client::Hooks& hooks = Client::GetHooks();
                hooks.startRenderer = [] { return current->rendererStarts; };
                // A failed renderer goes down with its window before the error.
                hooks.shutdownRenderer = [](bool window) { std::fprintf(stderr, "renderer down %d\n", window); };
                hooks.startAudio = [] { return current->audioStarts; };
                hooks.startCGame = [] { std::fprintf(stderr, "cgame started\n"); };
                Cvar::SetValueForce("cl_running", "1");
                CL_StartClientSubsystems();
                std::fprintf(stderr, "went on\n");
                std::exit(0);
            },
            testing::ExitedWithCode(1),
            std::string(c.rendererStarts ? "" : "renderer down 1[^|]*") + "shutdown error=1: " + c.message);
    }
}

// Puts a recorder in each hook a shutdown uses, so "calls" shows the order in which the client
// takes itself down. The renderer's entry tells whether its window goes too: a quit destroys it,
// while a drop keeps it.
void RecordingHooks() {
    Client::Hooks& hooks = Client::GetHooks();
    hooks.showErrorBox = [](const char* title, const char* message) {
        calls.push_back(std::string("box ") + title + ": " + message);
    };
    hooks.shutdownCGame = [] { calls.push_back("cgame down"); };
    hooks.releaseConsoleFont = [] { calls.push_back("font released"); };
    hooks.shutdownRenderer = [](bool destroyWindow) {
        calls.push_back(destroyWindow ? "renderer down" : "renderer down, window kept");
    };
    hooks.clearKeyBindings = [] { calls.push_back("bindings cleared"); };
    hooks.quitSDL = [] { calls.push_back("sdl quit"); };
}

TEST_F(ClientStartStop, FatalShutdownShowsTheBoxFirst) {
    struct Case {
        bool error;
        std::vector<std::string> expected;
    } cases[] = {
        {true,
         {"box Korvessa: it broke", "cgame down", "font released", "renderer down", "bindings cleared", "sdl quit"}},
        {false, {"cgame down", "font released", "renderer down", "bindings cleared", "sdl quit"}},
    };
    // A shutdown undoes all of the set-up, so commands, key pair and cl_running are made anew for
    // each case. Without that, the checks for their absence would pass in the second case without
    // proving anything.
    for (const Case& c : cases) {
        calls.clear();
        RecordingHooks();
        CL_InitConsoleAndInput();
        CL_InitCommands();
        KeyPair::Init();
        Cvar_SetString("cl_running", "1");
        Application::GetClientApplication().Shutdown(c.error, "it broke");
        // The two orders differ in the box alone: it comes before anything is taken down, and a
        // shutdown without an error shows none.
        EXPECT_EQ(calls, c.expected) << c.error;
        EXPECT_EQ(Cvar_IntegerValue("cl_running"), 0);
        EXPECT_FALSE(KeyPair::IsInitialized());
        EXPECT_FALSE(Cmd::CommandExists("connect"));
        EXPECT_FALSE(CL_ScreenReady());
    }
}

TEST_F(ClientStartStop, ShutdownWithoutARunningClientOnlyQuitsSDL) {
    RecordingHooks();
    // cl_running is 0 from SetUp, so the client's own teardown is passed over and the other
    // recorders stay silent. SDL is quit either way.
    Application::GetClientApplication().Shutdown(false, "bye");
    EXPECT_EQ(calls, (std::vector<std::string>{"sdl quit"}));
}

TEST_F(ClientStartStop, ShutdownInsideShutdownIsRefused) {
    // The hook runs in the middle of CL_Shutdown and calls it again. Without a guard the two would
    // call each other without end; with it the inner call prints its line and returns.
    Client::GetHooks().shutdownCGame = [] { CL_Shutdown(); };
    Cvar_SetString("cl_running", "1");
    testing::internal::CaptureStdout();
    CL_Shutdown();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "recursive shutdown\n");
    // The outer shutdown still runs to its end after the refused inner one.
    EXPECT_EQ(Cvar_IntegerValue("cl_running"), 0);
}

TEST_F(ClientStartStop, DropRestartsTheSubsystemsOnAnEmptyHunk) {
    // Static, because the hunk goes on using the block through the drop and the restart, until
    // Hunk::Shutdown at the end of the test.
    static unsigned char block[1 << 16];
    Hunk::UseBlock(block, sizeof(block));
    // Makes the hunk a used one. The renderer's start can then report an empty hunk only if it was
    // cleared after the old subsystems went down and before the new ones came up.
    Hunk_Alloc(1000, 1);
    Client::Hooks& hooks = Client::GetHooks();
    hooks.shutdownCGame = [] { calls.push_back("cgame down"); };
    // The drop passes false here: the window outlives the renderer, and the expected list holds
    // "renderer down" without the window.
    hooks.shutdownRenderer = [](bool destroyWindow) {
        calls.push_back(destroyWindow ? "renderer and window down" : "renderer down");
    };
    hooks.startRenderer = [] {
        calls.push_back(Hunk::GetStats().low.permanent == 0 ? "renderer on empty hunk" : "renderer on used hunk");
        return true;
    };
    hooks.startCGame = [] { calls.push_back("cgame"); };
    // A drop reaches a running client only.
    Cvar::SetValueForce("cl_running", "1");
    Cvar_RegisterLegacy("com_errorMessage", "", 0);
    Cvar_SetString("com_errorMessage", "");
    // A state other than disconnected, so that the check after the drop shows a change.
    cls.state = CA_CONNECTED;
    Application::GetClientApplication().HandleDrop(true, "boom");
    // No font or audio hook is set in this test, so those steps leave no entry between the
    // renderer and the game module.
    EXPECT_EQ(calls, (std::vector<std::string>{"cgame down", "renderer down", "renderer on empty hunk", "cgame"}));
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    // The menu's reason is left by the drops the server or a time-out cause
    // only: a drop of its own (a module that did not start) leaves none.
    EXPECT_EQ(Cvar::GetValue("com_errorMessage"), "");
    Hunk::Shutdown();
}

TEST_F(ClientStartStop, ARestartWithoutAServerClearsTheCollisionMap) {
    Cvar_RegisterLegacy("sv_running", "0", CVAR_ROM);
    // A server in the same process uses the same collision map, so a client restart must leave it
    // alone while sv_running is 1. With no server nobody else needs the map and its name is
    // emptied.
    for (bool serverRunning : {true, false}) {
        SCOPED_TRACE(serverRunning);
        Cvar::SetValueForce("sv_running", serverRunning ? "1" : "0");
        cm.name = "maps/plaza.bsp";
        CL_ShutdownAllSubsystems();
        EXPECT_EQ(cm.name, serverRunning ? "maps/plaza.bsp" : "");
    }
    // The collision map is global; the name set above must not reach other tests.
    cm = clipMap_t();
}

// Globals again, since the hooks that read and write them cannot capture.
bool geoip4 = false;
bool geoip6 = false;
std::string geoipPath;
int geoipOpens = 0;

TEST_F(ClientStartStop, GeoIPNoticeShowsWhichDatabasesAreOpen) {
    Client::Hooks& hooks = Client::GetHooks();
    // This hook counts the call and notes the path but opens nothing, so the notice shows the
    // flags as the case set them.
    hooks.geoipOpen = [](const std::string& libPath) {
        geoipPath = libPath;
        ++geoipOpens;
    };
    hooks.geoipIsOpen = [](bool ipv6) { return ipv6 ? geoip6 : geoip4; };
    struct Case {
        bool v4, v6;
        int opens;
        const char* notice;
    } cases[] = {
        {true, true, 0, "Loaded GeoIP data: ^2IPv4 ^2IPv6"},
        {true, false, 1, "Loaded GeoIP data: ^2IPv4 ^1IPv6"},
        {false, true, 1, "Loaded GeoIP data: ^1IPv4 ^2IPv6"},
        {false, false, 1, "Loaded GeoIP data: ^1IPv4 ^1IPv6"},
    };
    // One missing database is enough for an open call, and a single call serves both: both open
    // gives 0 calls, any other mix gives 1. In the notice ^2 marks an open database and ^1 a
    // closed one, so IPv4 alone reads "^2IPv4 ^1IPv6".
    for (const Case& c : cases) {
        geoip4 = c.v4;
        geoip6 = c.v6;
        geoipOpens = 0;
        LogCapture log;
        CL_InitGeoIP("/lib/path");
        EXPECT_EQ(geoipOpens, c.opens) << c.notice;
        EXPECT_TRUE(log.Has(c.notice)) << log.Text();
    }
    EXPECT_EQ(geoipPath, "/lib/path");

    // Without a way to ask, both read as closed.
    hooks.geoipIsOpen = nullptr;
    LogCapture log;
    CL_InitGeoIP("/lib/path");
    EXPECT_TRUE(log.Has("Loaded GeoIP data: ^1IPv4 ^1IPv6")) << log.Text();
}

// The renderer slot takes a lambda without captures, so the bytes it receives are moved out to
// here.
std::vector<char> debugDrawn;
TEST(ClientRenderer, TheGamesDebugDrawReachesTheRenderersSlot) {
    // The renderer's table is global. It is saved, emptied to look like a client without a
    // renderer, and restored before the check, so a failure there cannot leave the fake slot
    // behind.
    refExports_t saved = re;
    re = refExports_t{};
    // No renderer: the bytes are dropped.
    CL_SetBotDebugDrawCommands({1, 2, 3});
    re.SetBotDebugDrawCommands = [](std::vector<char>&& commands) { debugDrawn = std::move(commands); };
    // The zero in the middle shows that the bytes are not handled as a C string. 255 does not fit
    // a signed char, hence the cast in the comparison.
    CL_SetBotDebugDrawCommands({7, 0, 255});
    re = saved;
    EXPECT_EQ(debugDrawn, (std::vector<char>{7, 0, static_cast<char>(255)}));
}

TEST(ClientRendererHeap, RefusesNegativeSizes) {
    void* block = Hunk::AllocZeroed(16);
    ASSERT_NE(block, nullptr);
    // The last of the 16 bytes is looked at, to show that the zeroing reaches the end of the
    // block.
    EXPECT_EQ(static_cast<unsigned char*>(block)[15], 0);
    Hunk::Free(block);
    // Turned into an unsigned size, -8 would become a huge request; it is refused with a drop that
    // names the size.
    EXPECT_EQ(TestSupport::DropMessage([] { Hunk::AllocZeroed(-8); }), "AllocZeroed: negative size -8");
}

} // namespace
