// A key press through SDL's X11 driver, on an Xvfb the suite starts itself,
// travels the input pump, the event queue and the client's key handling and
// runs its binding: "+forward" holds the button the user command reads.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/client/Client.h"
#include "engine/client/ClientApplication.h"
#include "engine/client/connection/cl_cgame_state.h"
#include "engine/client/input/KeyBindings.h"
#include "engine/client/input/Keys.h"
#include "engine/client/input/UserCommands.h"
#include "engine/core/Command.h"
#include "engine/core/ScriptTestEnv.h"
#include "engine/sys/EventQueue.h"
#include "engine/sys/Input.h"
#include "support/Xvfb.h"

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using Keyboard::Key;

class KeyInjection : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new TestSupport::XServer;
        if (!server->Start(startError)) return;
        oldDriver = getenv("SDL_VIDEODRIVER") ? getenv("SDL_VIDEODRIVER") : "";
        setenv("DISPLAY", server->Name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
    }
    static void TearDownTestSuite() {
        unsetenv("DISPLAY");
        if (oldDriver.empty())
            unsetenv("SDL_VIDEODRIVER");
        else
            setenv("SDL_VIDEODRIVER", oldDriver.c_str(), 1);
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(startError.empty()) << startError;
        // Other suites of this program may have left the dummy driver up,
        // started more than once.
        while (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        StartVideo();
        Sys::SetEventTargets(&Application::GetClientApplication());
        CL_InitConsoleAndInput();
        cls.state = CA_ACTIVE;
        Sys::GetEventQueue().Clear();
    }
    void TearDown() override {
        Keyboard::ReleaseAllKeys();
        Cmd::ExecuteCommandBuffer();
        ScriptTest::RunLine("unbindall");
        Keyboard::TakeBindingsChanged();
        CL_RemoveCommands();
        CL_ClearClientState();
        cls.state = CA_DISCONNECTED;
        Sys::SetEventTargets(nullptr);
        StopVideo();
    }

    void StartVideo() {
        ASSERT_EQ(0, SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
        ASSERT_STREQ("x11", SDL_GetCurrentVideoDriver());
        window = SDL_CreateWindow("keys", 0, 0, 320, 240, 0);
        ASSERT_NE(nullptr, window) << SDL_GetError();
        IN_Init(window);
    }
    void StopVideo() {
        IN_Shutdown();
        if (window) SDL_DestroyWindow(window);
        window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    // Swaps what the keys a and q type (as an AZERTY layout has them; a second
    // call swaps them back) and starts video again, which reads the layout.
    void SwapAAndQ() {
        StopVideo();
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        KeyCode a = XKeysymToKeycode(display, XK_a);
        KeyCode q = XKeysymToKeycode(display, XK_q);
        KeySym typesQ[2] = {XK_q, XK_Q};
        KeySym typesA[2] = {XK_a, XK_A};
        XChangeKeyboardMapping(display, a, 2, typesQ, 1);
        XChangeKeyboardMapping(display, q, 2, typesA, 1);
        XSync(display, False);
        XCloseDisplay(display);
        StartVideo();
    }

    // One SDL key event as the X11 driver would queue it, then one pass of
    // the frame: pump, event loop, command buffer.
    void Inject(Uint32 type, SDL_Scancode scancode, SDL_Keycode sym) {
        SDL_Event event{};
        event.type = type;
        event.key.windowID = SDL_GetWindowID(window);
        event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.scancode = scancode;
        event.key.keysym.sym = sym;
        ASSERT_EQ(1, SDL_PushEvent(&event)) << SDL_GetError();
        IN_ProcessSDLEvents();
        Com_EventLoop();
        Cmd::ExecuteCommandBuffer();
    }

    static TestSupport::XServer* server;
    static std::string startError;
    static std::string oldDriver;
    SDL_Window* window = nullptr;
};

TestSupport::XServer* KeyInjection::server = nullptr;
std::string KeyInjection::startError;
std::string KeyInjection::oldDriver;

TEST_F(KeyInjection, APressRunsItsBinding) {
    // The key text follows the X server's layout: "w" is the key that types w.
    ScriptTest::RunLine("bind w +forward");
    Key w{Key::Kind::SCANCODE, SDL_GetScancodeFromKey(SDLK_w)};
    ASSERT_EQ(w.id, SDL_SCANCODE_W);
    ASSERT_TRUE(Keyboard::GetBinding(w, 0, false));

    int t = 100000;
    CL_CreateNewCommands(t, 10);
    Inject(SDL_KEYDOWN, SDL_SCANCODE_W, SDLK_w);
    EXPECT_TRUE(Keyboard::IsKeyDown(w));
    EXPECT_TRUE(CL_ButtonHeld(BUTTON_FORWARD));
    EXPECT_TRUE(CL_GetButton(BUTTON_FORWARD)->down[0] == w);
    // Held through the whole command: the full forward move.
    CL_CreateNewCommands(t + 50, 10);
    usercmd_t cmd = CL_CreateNewCommands(t + 100, 10);
    EXPECT_EQ(cmd.forwardmove, 127);
    EXPECT_EQ(cmd.buttons & USERCMD_BUTTON_ANY, USERCMD_BUTTON_ANY);

    Inject(SDL_KEYUP, SDL_SCANCODE_W, SDLK_w);
    EXPECT_FALSE(Keyboard::IsKeyDown(w));
    EXPECT_FALSE(CL_ButtonHeld(BUTTON_FORWARD));
    CL_CreateNewCommands(t + 200, 10);
    EXPECT_EQ(CL_CreateNewCommands(t + 300, 10).forwardmove, 0);
}

TEST_F(KeyInjection, TheConsoleKeyNeverRunsABinding) {
    ScriptTest::RunLine("bind hw:` \"+forward\"");
    static int toggles = 0;
    toggles = 0;
    Keyboard::GetKeyRoutes().toggleConsole = [] { ++toggles; };
    Inject(SDL_KEYDOWN, SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE);
    Inject(SDL_KEYUP, SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE);
    EXPECT_EQ(toggles, 1);
    EXPECT_FALSE(CL_ButtonHeld(BUTTON_FORWARD));
    Keyboard::GetKeyRoutes().toggleConsole = nullptr;
}

TEST_F(KeyInjection, KeyTextsFollowTheLayout) {
    SwapAAndQ();

    // The key that types a now lies where a US q does; "hw:" names stay put.
    const Key usQ{Key::Kind::SCANCODE, SDL_SCANCODE_Q};
    const Key usA{Key::Kind::SCANCODE, SDL_SCANCODE_A};
    EXPECT_TRUE(Keyboard::StringToKey("a") == usQ);
    EXPECT_TRUE(Keyboard::StringToKey("A") == usQ);
    EXPECT_TRUE(Keyboard::StringToKey("hw:a") == usA);
    EXPECT_EQ(Keyboard::KeyDisplayName(usQ), "hw:q (a)");
    EXPECT_EQ(Keyboard::KeyDisplayName(usA), "hw:a (q)");
    EXPECT_EQ(Keyboard::KeyDisplayName(Key{Key::Kind::SCANCODE, SDL_SCANCODE_X}), "hw:x");
    ScriptTest::RunLine("bind a \"say hi\"");
    EXPECT_EQ(ScriptTest::RunLine("bind hw:q"), ScriptTest::Lines{"hw:q (a) [default] → \"say hi\""});
    // The file names the position, so the binding stays on that key.
    EXPECT_NE(Keyboard::BindingsText().find("bind       hw:q \"say hi\"\n"), std::string::npos);
    // A press of that key (SDL names it by position and by what it types).
    Inject(SDL_KEYDOWN, SDL_SCANCODE_Q, SDLK_a);
    EXPECT_TRUE(Keyboard::IsKeyDown(usQ));
    Inject(SDL_KEYUP, SDL_SCANCODE_Q, SDLK_a);

    // Back to the US layout for the tests after this one.
    SwapAAndQ();
    EXPECT_TRUE(Keyboard::StringToKey("a") == usA);
}

} // namespace
