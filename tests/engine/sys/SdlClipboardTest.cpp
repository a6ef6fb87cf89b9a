// The clipboard paste on a real X server: the suite starts its own Xvfb on a
// free display, runs SDL's X11 driver against it and stops it at the end.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/String.h"
#include "engine/sys/Input.h"
#include "support/Xvfb.h"

// SDL's X11 video start has libdbus make a block that nothing frees, once
// per process however often SDL starts and stops (SDL 2.26 does not shut
// libdbus down): a library's, not ours, and LeakSanitizer would report it at
// the exit of every run of these tests.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

using TestSupport::XServer;

class TypingClient : public Sys::InputClient {
public:
    void ConsoleCharEvent(int ch) override { typed.push_back(ch); }
    std::vector<int> typed;
};

class SdlClipboard : public testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new XServer;
        std::string error;
        if (!server->Start(error)) {
            startError = error;
            return;
        }
        setenv("DISPLAY", server->Name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
    }
    static void TearDownTestSuite() {
        unsetenv("DISPLAY");
        unsetenv("SDL_VIDEODRIVER");
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(startError.empty()) << startError;
        ASSERT_EQ(0, SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        ASSERT_STREQ("x11", SDL_GetCurrentVideoDriver());
        window = SDL_CreateWindow("clipboard", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
        ASSERT_NE(nullptr, window) << SDL_GetError();
        Sys::SetInputClient(&client);
        IN_Init(window);
    }
    void TearDown() override {
        IN_Shutdown();
        Sys::SetInputClient(nullptr);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
    }

    static XServer* server;
    static std::string startError;
    SDL_Window* window = nullptr;
    TypingClient client;
};

XServer* SdlClipboard::server = nullptr;
std::string SdlClipboard::startError;

TEST_F(SdlClipboard, PasteTypesFilteredText) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<int> typed;
    };
    const Case cases[] = {
        {"tab becomes a blank", "a\tb", {'a', ' ', 'b'}},
        {"controls and DEL", "x\x01\x7fy", {'x', ' ', ' ', 'y'}},
        {"two to four byte sequences", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {0xE9, 0x20AC, 0x1F600}},
        {"overlong slash", "\xC0\xAF", {}},
        {"overlong three-byte slash", "\xE0\x80\xAF", {}},
        {"byte order mark", "a\xEF\xBB\xBF" "b", {'a', 'b'}},
        {"U+FFFE", "\xEF\xBF\xBE", {}},
        {"C1 control", "\xC2\x85", {}},
        {"surrogate", "\xED\xA0\x80", {}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {}},
        {"stray continuation and bad bytes", "a\x80\xBF\xF5\xFF" "b", {'a', 'b'}},
        {"lead byte without continuation", "x\xC3" "Ay", {'x', 'A', 'y'}},
        {"text ends inside a sequence", "ab\xE2\x82", {'a', 'b'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, SDL_SetClipboardText(c.text.c_str())) << SDL_GetError();
        client.typed.clear();
        IN_PasteClipboard();
        EXPECT_EQ(c.typed, client.typed);
    }
}

TEST_F(SdlClipboard, PasteStopsBeforeTheLineIsFull) {
    std::string text(1022, 'a');
    text += "\xC3\xA9";  // would need bytes 1023 and 1024
    text += "bcd";
    ASSERT_EQ(0, SDL_SetClipboardText(text.c_str())) << SDL_GetError();
    IN_PasteClipboard();
    EXPECT_EQ(std::vector<int>(1022, 'a'), client.typed);

    ASSERT_EQ(0, SDL_SetClipboardText(std::string(3000, 'z').c_str())) << SDL_GetError();
    client.typed.clear();
    IN_PasteClipboard();
    EXPECT_EQ(std::vector<int>(1023, 'z'), client.typed);
}

TEST_F(SdlClipboard, EmptyClipboardTypesNothing) {
    ASSERT_EQ(0, SDL_SetClipboardText("")) << SDL_GetError();
    IN_PasteClipboard();
    EXPECT_TRUE(client.typed.empty());
}

} // namespace
