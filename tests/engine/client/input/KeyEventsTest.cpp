// Key events: where presses and releases go (bindings, console, game module,
// window shortcuts), "setkeydata" and "keyup", the held-key count, releasing
// all keys and the game module's release commands.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/client/Client.h"
#include "engine/client/connection/cl_cgame_state.h"
#include "engine/client/input/KeyBindings.h"
#include "engine/client/input/Keys.h"
#include "engine/client/input/UserCommands.h"
#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/ScriptTestEnv.h"
#include "support/LogCapture.h"

namespace {

using Keyboard::Key;

Key KeyNum(int n) { return {Key::Kind::KEYNUM, n}; }
Key Scancode(int n) { return {Key::Kind::SCANCODE, n}; }
const Key CONSOLE_KEY{Key::Kind::CONSOLE, 0};
const Key A = Scancode(4);

std::vector<std::string> routed;

std::string Name(Key key) { return Keyboard::KeyToString(key); }

// "+zoom" asks for its release command, as the game module does.
void ZoomDown() { Keyboard::RegisterKeyReleaseCommand(); }
void ZoomUp() { routed.push_back("-zoom ran"); }

class KeyEvents : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        if (!SDL_WasInit(SDL_INIT_VIDEO)) ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_SetModState(KMOD_NONE);
        CL_InitConsoleAndInput();
        Cvar_RegisterLegacy("cl_altTab", "1", 0);
        Cvar_RegisterLegacy("r_fullscreen", "1", 0);
        Cmd_AddCallbackCommand("+zoom", &ZoomDown);
        Cmd_AddCallbackCommand("-zoom", &ZoomUp);
        routed.clear();
        Keyboard::KeyRoutes& routes = Keyboard::GetKeyRoutes();
        routes.toggleConsole = [] {
            routed.push_back("toggle");
            cls.keyCatchers ^= KEYCATCH_CONSOLE;
        };
        routes.consoleKey = [](Key key) { routed.push_back("console " + Name(key)); };
        routes.cgameKey = [](Key key, bool down) { routed.push_back(std::string("cgame ") + (down ? "+" : "-") + Name(key)); };
        cls.state = CA_ACTIVE;
        cls.keyCatchers = 0;
        Keyboard::ReleaseAllKeys();
        ScriptTest::RunLine("unbindall");
        Cmd::ExecuteCommandBuffer();
    }
    void TearDown() override {
        Keyboard::ReleaseAllKeys();
        Cmd::ExecuteCommandBuffer();
        Keyboard::GetKeyRoutes() = Keyboard::KeyRoutes{};
        Keyboard::ClearKeyReleaseCommands();
        Cmd_RemoveCallbackCommand("+zoom");
        Cmd_RemoveCallbackCommand("-zoom");
        ScriptTest::RunLine("unbindall");
        Keyboard::TakeBindingsChanged();
        Cmd::ExecuteCommand("setkeydata -1");
        CL_RemoveCommands();
        CL_ClearClientState();
        cls.state = CA_DISCONNECTED;
        cls.keyCatchers = 0;
    }
    // Runs the buffer and returns the names of the commands it held
    // ("keyup" included, which is not run).
    std::vector<std::string> QueuedNames() {
        static std::vector<std::string> names;
        names.clear();
        Cmd_RemoveCallbackCommand("keyup");
        // A renderer started earlier in this process leaves its "minimize".
        Cmd::RemoveCommand("minimize");
        Cmd::SetUnknownCommandHandler([](const Cmd::Args& args) { names.push_back(args.Argv(0)); });
        Cmd::ExecuteCommandBuffer();
        Cmd::SetUnknownCommandHandler(nullptr);
        Cmd_AddCallbackCommand("keyup", &Keyboard::KeyUpCommand);
        // Its "keyup" lines did not run: no release waits any more.
        Keyboard::ForgetQueuedReleases();
        return names;
    }
    // The command buffer's text, run at once; what it echoed.
    std::vector<std::string> Run() {
        LogCapture log;
        Cmd::ExecuteCommandBuffer();
        std::vector<std::string> lines;
        for (const std::string& line : log.Lines())
            if (line.rfind("echo:", 0) == 0) lines.push_back(line.substr(5));
        return lines;
    }
};

TEST_F(KeyEvents, ABindingRunsBetweenItsKeyDataAheadOfQueuedText) {
    ScriptTest::RunLine("bind hw:a \"echo echo:bound; +forward\"");
    Cmd::AppendCommandText("echo echo:earlier");
    CL_KeyEvent(A, true, 1234);
    EXPECT_EQ(Run(), (std::vector<std::string>{"bound ", "earlier "}));
    const clientButton_t* forward = CL_GetButton(BUTTON_FORWARD);
    EXPECT_TRUE(forward->active);
    EXPECT_TRUE(forward->down[0] == A);
    EXPECT_EQ(forward->downtime, 1234);
    // After the binding the key is gone: a "+" typed now has none.
    EXPECT_TRUE(Keyboard::GetCurrentKey() == Key{});
    Cmd::ExecuteCommand("+back");
    EXPECT_FALSE(CL_ButtonHeld(BUTTON_BACK));

    // The release becomes "keyup", which lets go of the button.
    CL_KeyEvent(A, false, 1300);
    Run();
    EXPECT_FALSE(forward->active);
    EXPECT_EQ(forward->msec, 66);
}

TEST_F(KeyEvents, BindingsFollowTheTeamAndTheState) {
    ScriptTest::RunLine("bind hw:a \"echo echo:default\"; teambind 1 hw:a \"echo echo:aliens\"");
    Keyboard::SetBindingTeam(1);
    CL_KeyEvent(A, true, 1);
    CL_KeyEvent(A, false, 2);
    EXPECT_EQ(Run(), (std::vector<std::string>{"aliens "}));
    Keyboard::SetBindingTeam(0);
    CL_KeyEvent(A, true, 3);
    CL_KeyEvent(A, false, 4);
    EXPECT_EQ(Run(), (std::vector<std::string>{"default "}));

    // Disconnected or with the console open, presses go to the console.
    for (int step = 0; step < 2; ++step) {
        if (step == 0) cls.state = CA_DISCONNECTED;
        if (step == 1) cls.state = CA_ACTIVE, cls.keyCatchers = KEYCATCH_CONSOLE;
        CL_KeyEvent(A, true, 5);
        CL_KeyEvent(A, false, 6);
        EXPECT_TRUE(Run().empty());
    }
    EXPECT_EQ(routed, (std::vector<std::string>{"console hw:a", "console hw:a"}));
}

TEST_F(KeyEvents, Routing) {
    struct Event {
        Key key;
        bool down;
    };
    struct Case {
        const char* what;
        int catchers;
        connstate_t state;
        std::vector<Event> events;
        std::vector<std::string> routed;
        std::vector<std::string> queued;
    } cases[] = {
        {"console key toggles on its press", 0, CA_ACTIVE, {{CONSOLE_KEY, true}, {CONSOLE_KEY, false}}, {"toggle"}, {}},
        {"shift+escape toggles and releases all keys",
         0,
         CA_ACTIVE,
         {{KeyNum(138), true}, {KeyNum(27), true}, {KeyNum(27), false}},
         {"toggle"},
         // How many "keyup" lines depends on the order the keys go up in.
         {"*"}},
        {"the module gets presses and releases",
         KEYCATCH_CGAME,
         CA_ACTIVE,
         {{A, true}, {A, false}, {KeyNum(27), false}},
         {"cgame +hw:a", "cgame -hw:a", "cgame -ESCAPE"},
         {}},
        {"the open console comes before the module",
         KEYCATCH_CGAME | KEYCATCH_CONSOLE,
         CA_ACTIVE,
         {{A, true}, {A, false}},
         {"console hw:a"},
         {"keyup"}},
        {"alt+tab minimises", 0, CA_ACTIVE, {{KeyNum(136), true}, {KeyNum(9), true}}, {}, {"keyup", "keyup", "minimize"}},
        {"keys of no kind are dropped",
         0,
         CA_DISCONNECTED,
         {{Key{}, true}, {Key{static_cast<Key::Kind>(5), 1}, true}},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        routed.clear();
        cls.keyCatchers = c.catchers;
        cls.state = c.state;
        for (const Event& e : c.events) CL_KeyEvent(e.key, e.down, 10);
        EXPECT_EQ(routed, c.routed);
        std::vector<std::string> queued = QueuedNames();
        if (c.queued != std::vector<std::string>{"*"}) EXPECT_EQ(queued, c.queued);
        Keyboard::ReleaseAllKeys();
        Cmd::ExecuteCommandBuffer();
    }
}

// Escape goes to the game module whenever it catches keys, in every state;
// without it, only in a game does Escape close the console or ask for the
// menu: outside one it does nothing, also with the console open.
TEST_F(KeyEvents, EscapeByStateAndCatchers) {
    const int CONSOLE = KEYCATCH_CONSOLE, CGAME = KEYCATCH_CGAME;
    const struct {
        connstate_t state;
        int catchers;
        std::vector<std::string> routed;
        std::vector<std::string> queued;
        int catchersAfter;
    } cases[] = {
        {CA_ACTIVE, 0, {}, {"toggleMenu"}, 0},
        {CA_ACTIVE, CONSOLE, {"toggle"}, {}, 0},
        {CA_ACTIVE, CGAME, {"cgame +ESCAPE"}, {}, CGAME},
        {CA_ACTIVE, CGAME | CONSOLE, {"cgame +ESCAPE"}, {}, CGAME | CONSOLE},
        {CA_PRIMED, 0, {}, {}, 0},
        {CA_PRIMED, CONSOLE, {}, {}, CONSOLE},
        {CA_PRIMED, CGAME, {"cgame +ESCAPE"}, {}, CGAME},
        {CA_CONNECTING, 0, {}, {}, 0},
        {CA_CONNECTING, CONSOLE, {}, {}, CONSOLE},
        {CA_CONNECTING, CGAME | CONSOLE, {"cgame +ESCAPE"}, {}, CGAME | CONSOLE},
        {CA_DISCONNECTED, 0, {}, {}, 0},
        {CA_DISCONNECTED, CONSOLE, {}, {}, CONSOLE},
        {CA_DISCONNECTED, CGAME, {"cgame +ESCAPE"}, {}, CGAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " catchers " << c.catchers);
        routed.clear();
        cls.state = c.state;
        cls.keyCatchers = c.catchers;
        CL_KeyEvent(KeyNum(27), true, 10);
        EXPECT_EQ(routed, c.routed);
        EXPECT_EQ(cls.keyCatchers, c.catchersAfter);
        EXPECT_EQ(QueuedNames(), c.queued);
        cls.keyCatchers = 0;
        Keyboard::ReleaseAllKeys();
        Cmd::ExecuteCommandBuffer();
    }
}

// A key released and pressed again before the buffer runs (both in one
// frame) stays held: its binding runs after the release's "keyup", not
// before it. Once the buffer has run, a press goes in front again.
TEST_F(KeyEvents, AKeyPressedAgainWithinAFrameStaysHeld) {
    ScriptTest::RunLine("bind hw:a \"+forward; echo echo:bound\"");
    CL_KeyEvent(A, true, 100);
    Cmd::ExecuteCommandBuffer();
    ASSERT_TRUE(CL_ButtonHeld(BUTTON_FORWARD));

    CL_KeyEvent(A, false, 200);
    CL_KeyEvent(A, true, 205);
    Cmd::ExecuteCommandBuffer();
    EXPECT_TRUE(CL_ButtonHeld(BUTTON_FORWARD));
    EXPECT_EQ(CL_GetButton(BUTTON_FORWARD)->downtime, 205);

    // Twice within one frame, ending released, and ending held.
    CL_KeyEvent(A, false, 300);
    CL_KeyEvent(A, true, 302);
    CL_KeyEvent(A, false, 304);
    Cmd::ExecuteCommandBuffer();
    EXPECT_FALSE(CL_ButtonHeld(BUTTON_FORWARD));
    CL_KeyEvent(A, true, 400);
    CL_KeyEvent(A, false, 402);
    CL_KeyEvent(A, true, 404);
    Cmd::ExecuteCommandBuffer();
    EXPECT_TRUE(CL_ButtonHeld(BUTTON_FORWARD));

    // The next frame's press runs ahead of text queued before it again.
    CL_KeyEvent(A, false, 500);
    Cmd::ExecuteCommandBuffer();
    Cmd::AppendCommandText("echo echo:earlier");
    CL_KeyEvent(A, true, 600);
    EXPECT_EQ(Run(), (std::vector<std::string>{"bound ", "earlier "}));
}

TEST_F(KeyEvents, AltEnterTogglesFullscreenOnly) {
    ScriptTest::RunLine("bind ENTER \"echo echo:enter\"");
    CL_KeyEvent(KeyNum(136), true, 1);
    CL_KeyEvent(KeyNum(13), true, 2);
    EXPECT_EQ(Cvar::GetValue("r_fullscreen"), "0");
    CL_KeyEvent(KeyNum(13), false, 3);
    CL_KeyEvent(KeyNum(13), true, 4);
    EXPECT_EQ(Cvar::GetValue("r_fullscreen"), "1");
    EXPECT_TRUE(Run().empty());
    // Without ALT the binding runs.
    CL_KeyEvent(KeyNum(136), false, 5);
    CL_KeyEvent(KeyNum(13), false, 6);
    CL_KeyEvent(KeyNum(13), true, 7);
    EXPECT_EQ(Run(), (std::vector<std::string>{"enter "}));
}

TEST_F(KeyEvents, NumLockKeypadKeysTypeInsteadOfEditing) {
    cls.keyCatchers = KEYCATCH_CONSOLE;
    SDL_SetModState(KMOD_NUM);
    for (int keynum : {160, 170, 171, 177, 169}) CL_KeyEvent(KeyNum(keynum), true, 1);
    SDL_SetModState(KMOD_NONE);
    CL_KeyEvent(KeyNum(160), true, 1);
    EXPECT_EQ(routed, (std::vector<std::string>{"console KP_ENTER", "console KP_HOME"}));
}

TEST_F(KeyEvents, HeldKeyCount) {
    ASSERT_EQ(Keyboard::KeysDownCount(), 0);
    CL_KeyEvent(A, true, 1);
    CL_KeyEvent(A, true, 2);
    EXPECT_EQ(Keyboard::KeysDownCount(), 1);
    EXPECT_EQ(Keyboard::GetKeyState(A).repeats, 2);
    CL_KeyEvent(KeyNum(178), true, 3);
    EXPECT_EQ(Keyboard::KeysDownCount(), 2);
    CL_KeyEvent(A, false, 4);
    CL_KeyEvent(A, false, 5);
    CL_KeyEvent(KeyNum(178), false, 6);
    CL_KeyEvent(KeyNum(178), false, 7);
    EXPECT_EQ(Keyboard::KeysDownCount(), 0);
    EXPECT_EQ(Keyboard::GetKeyState(A).repeats, 0);
    EXPECT_FALSE(Keyboard::IsKeyDown(A));
}

TEST_F(KeyEvents, ReleasingAllKeysNeverReachesTheModule) {
    cls.keyCatchers = KEYCATCH_CGAME;
    CL_KeyEvent(A, true, 1);
    ScriptTest::RunLine("bind hw:b +forward");
    cls.keyCatchers = 0;
    CL_KeyEvent(Scancode(5), true, 2);
    Cmd::ExecuteCommandBuffer();
    ASSERT_TRUE(CL_ButtonHeld(BUTTON_FORWARD));
    cls.keyCatchers = KEYCATCH_CGAME;
    int oldId = Keyboard::KeyDataId();
    std::string staleKeyData = Str::Format("setkeydata %d hw:a 5", oldId);
    Keyboard::ReleaseAllKeys();
    EXPECT_NE(Keyboard::KeyDataId(), oldId);
    EXPECT_EQ(cls.keyCatchers, KEYCATCH_CGAME);
    EXPECT_EQ(Keyboard::KeysDownCount(), 0);
    EXPECT_FALSE(Keyboard::IsKeyDown(A));
    EXPECT_EQ(routed, (std::vector<std::string>{"cgame +hw:a"}));
    // The releases are "keyup" lines with the old identifier; they still let go.
    Cmd::ExecuteCommandBuffer();
    EXPECT_FALSE(CL_ButtonHeld(BUTTON_FORWARD));
    // A stale "setkeydata" only clears the current key.
    Cmd::ExecuteCommand(staleKeyData);
    EXPECT_TRUE(Keyboard::GetCurrentKey() == Key{});
}

TEST_F(KeyEvents, ReleaseCommandsRunOnceWhenTheKeyGoesUp) {
    ScriptTest::RunLine("bind hw:a +zoom");
    CL_KeyEvent(A, true, 1);
    Cmd::ExecuteCommandBuffer();
    // Typed at the console, "+zoom" has no key to wait for.
    Cmd::ExecuteCommand("+zoom");
    CL_KeyEvent(A, false, 2);
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(routed, (std::vector<std::string>{"-zoom ran"}));
    CL_KeyEvent(A, true, 3);
    CL_KeyEvent(A, false, 4);
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(routed.size(), 2u);
    // Forgotten when the module starts a map.
    CL_KeyEvent(A, true, 5);
    Cmd::ExecuteCommandBuffer();
    Keyboard::ClearKeyReleaseCommands();
    CL_KeyEvent(A, false, 6);
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(routed.size(), 2u);
}

TEST_F(KeyEvents, KeyupReleasesEveryButtonTheKeyHolds) {
    ScriptTest::RunLine("bind hw:a \"+forward; +moveup; +attack\"");
    CL_RegisterCGameButtons("attack");
    CL_KeyEvent(A, true, 100);
    Cmd::ExecuteCommandBuffer();
    ASSERT_TRUE(CL_ButtonHeld(BUTTON_FORWARD));
    ASSERT_TRUE(CL_ButtonHeld(BUTTON_MOVEUP));
    ASSERT_TRUE(CL_ButtonHeld(CL_ENGINE_BUTTONS));
    Cmd::ExecuteCommand(Str::Format("keyup %d hw:a 150", Keyboard::KeyDataId()));
    EXPECT_FALSE(CL_ButtonHeld(BUTTON_FORWARD));
    EXPECT_FALSE(CL_ButtonHeld(BUTTON_MOVEUP));
    EXPECT_FALSE(CL_ButtonHeld(CL_ENGINE_BUTTONS));
    EXPECT_EQ(CL_GetButton(BUTTON_MOVEUP)->msec, 50);
    // The key data is cleared again afterwards.
    EXPECT_TRUE(Keyboard::GetCurrentKey() == Key{});
    CL_UnregisterCGameButtons();
    // Texts that name no key do nothing.
    Cmd::ExecuteCommand("keyup 0 nokey 1");
    Cmd::ExecuteCommand("keyup");
}

} // namespace
