// The in-game console: wrapping, resizing, search, "condump" and the layout
// drawn through the null renderer.
#include "engine/client/screen/cl_console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/client/Client.h"
#include "engine/client/cl_startup.h"
#include "engine/client/input/Keys.h"
#include "engine/client/screen/ClientRenderer.h"
#include "engine/core/Command.h"
#include "engine/core/LegacyCvar.h"
#include "engine/filesystem/File.h"
#include "fakes/NullRenderer.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

using ClientConsole::GetState;

class InGameConsole : public testing::Test {
protected:
    void SetUp() override {
        oldHome_ = FS::GetHomePath();
        FS::SetHomePath(home_.Path());
        const char* defaults[][2] = {{"con_scrollLock", "0"}, {"con_margin", "10"}, {"con_horizontalPadding", "0"},
                                     {"con_borderWidth", "1"}, {"con_height", "55"}, {"con_animationType", "2"},
                                     {"con_prompt", "^3->"}, {"con_colorAlpha", "0.5"}, {"con_borderColorAlpha", "0.2"}};
        for (auto& d : defaults) {
            Cvar_RegisterLegacy(d[0], d[1], 0);
            Cvar_SetString(d[0], d[1]);
        }
        GetState().lines.clear();
        GetState().lineWidth = 10;
        GetState().targetLine = -1;
        if (!Cmd::CommandExists("condump")) Con_Init([](const char* name, xcommand_t f) { Cmd_AddCallbackCommand(name, f); });
    }
    void TearDown() override {
        GetState() = ClientConsole::State{};
        Con_Shutdown();
        FS::SetHomePath(oldHome_);
    }
    TestSupport::TempDir home_;
    std::string oldHome_;
};

TEST_F(InGameConsole, NewTextWrapsAtWordsAndInsideLongWords) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"short", {"short"}},
        {"aaaa bbbb cccc", {"aaaa bbbb ", "cccc"}},
        {"abcdefghijklm", {"abcdefghij", "klm"}},
        {"one\ntwo", {"one", "two"}},
        // Colour codes count as bytes and stay where they arrived.
        {"^1red ^2green", {"^1red ^2", "green"}},
    };
    for (const Case& c : cases) {
        GetState().lines.clear();
        ClientConsole::AppendText(c.text);
        EXPECT_EQ(GetState().lines, c.lines) << c.text;
    }
}

TEST_F(InGameConsole, ResizeSplitsStoredLinesWithoutCountingCodes) {
    GetState().lines = {"^1abcdef^2ghij", "", "xy"};
    // 640 wide: margin 10 and padding 3 leave (640 - 26) / 8 = 76 columns.
    EXPECT_TRUE(ClientConsole::CheckResize(640));
    EXPECT_EQ(GetState().lineWidth, 76);
    GetState().lines = {"^1abcdef^2ghij", "", "xy"};
    GetState().lineWidth = 5;
    ClientConsole::CheckResize(0);
    EXPECT_EQ(GetState().lineWidth, ClientConsole::FALLBACK_WIDTH);
    EXPECT_TRUE(GetState().lines.empty());
    GetState().lines = {"^1abcdef^2ghijkl", "", "xy"};
    GetState().lineWidth = 3;
    // 120 wide: margin 1, padding 0 leave 14 columns.
    EXPECT_TRUE(ClientConsole::CheckResize(120));
    ASSERT_EQ(GetState().lineWidth, 14);
    EXPECT_EQ(GetState().lines, (std::vector<std::string>{"^1abcdef^2ghijkl", "", "xy"}));
    GetState().lines = {"^1abcdefghijklmnopq^2rs"};
    GetState().lineWidth = 3;
    ClientConsole::CheckResize(120);
    EXPECT_EQ(GetState().lines, (std::vector<std::string>{"^1abcdefghijklmn", "opq^2rs"}));
    EXPECT_EQ(GetState().targetLine, 1);
}

TEST_F(InGameConsole, ScrollBackDropsTheOldestLines) {
    for (size_t i = 0; i < ClientConsole::MAX_LINES + 5; ++i) ClientConsole::AppendText(std::to_string(i));
    ASSERT_EQ(GetState().lines.size(), ClientConsole::MAX_LINES);
    EXPECT_EQ(GetState().lines.front(), "5");
    EXPECT_EQ(GetState().targetLine, static_cast<int>(ClientConsole::MAX_LINES) - 1);
}

TEST_F(InGameConsole, SearchMovesToTheNearestMatchOrStays) {
    GetState().lines = {"alpha", "^1be^2ta", "gamma", "beta two", "delta"};
    GetState().targetLine = 4;
    EXPECT_TRUE(ClientConsole::Search({"beta"}, false));
    EXPECT_EQ(GetState().targetLine, 3);
    EXPECT_TRUE(ClientConsole::Search({"beta"}, false));
    EXPECT_EQ(GetState().targetLine, 1);
    EXPECT_FALSE(ClientConsole::Search({"beta"}, false));
    EXPECT_EQ(GetState().targetLine, 1);
    EXPECT_TRUE(ClientConsole::Search({"nothing", "delta"}, true));
    EXPECT_EQ(GetState().targetLine, 4);
    EXPECT_FALSE(ClientConsole::Search({"Alpha"}, false));
}

TEST_F(InGameConsole, CondumpWritesPlainLinesInsideItsFolder) {
    GetState().lines = {"^1red", "a^^b", ""};
    LogCapture log;
    Cmd::ExecuteCommand("condump out");
    EXPECT_TRUE(log.Has("Dumped console text to condump/out.txt."));
    EXPECT_EQ(TestSupport::ReadWholeFile(home_.Join("condump/out.txt")), "red\na^b\n\n");
    for (const char* line : {"condump ../escape", "condump /tmp/abs", "condump a b"}) Cmd::ExecuteCommand(line);
    EXPECT_TRUE(log.Has("not a plain file name"));
    EXPECT_FALSE(FS::RawPath::FileExists(home_.Join("escape.txt")));
    Cmd::ExecuteCommand("condump");
    auto files = FS::HomePath::ListFiles("condump");
    int count = 0;
    for (auto it = files.begin(); it != files.end(); ++it) count++;
    EXPECT_EQ(count, 2);
}

TEST_F(InGameConsole, LayoutDrawsBackgroundBorderAndScrollbarWhereComputed) {
    re = NullRenderer::Exports();
    // The console's materials as the client start registers them; no font
    // file in this home, so the characters come from the sheet.
    CL_InitConsoleFont();
    const CL_ConsoleResources& res = CL_GetConsoleResources();
    ASSERT_NE(res.whiteShader, 0);
    ASSERT_NE(res.charSetShader, 0);
    ASSERT_NE(res.whiteShader, res.charSetShader);
    const std::string white = " " + std::to_string(res.whiteShader), sheet = " " + std::to_string(res.charSetShader);
    NullRenderer::ClearCalls();
    GetState().fraction = 1;
    GetState().field.SetText(U"ab");
    Con_DrawConsole(640, 480);
    std::vector<std::string> rects;
    for (const NullRenderer::Call& call : NullRenderer::Calls())
        if (call.slot == 22) rects.push_back(call.args);
    CL_ReleaseConsoleFont();
    re = refExports_t{};
    // margin 10: hm 10, vm 10, borders 1, top padding 3, bottom 3; usable
    // 480 - 1 - 1 - 20 = 458, 55 % = 251, less (251 - 6) % 16 = 5: 246.
    ASSERT_GE(rects.size(), 6u);
    EXPECT_EQ(rects[0], "10.000000 10.000000 620.000000 246.000000" + white);
    EXPECT_EQ(rects[1], "9.000000 9.000000 621.000000 1.000000" + white);
    EXPECT_EQ(rects[2], "9.000000 10.000000 1.000000 247.000000" + white);
    EXPECT_EQ(rects[3], "630.000000 9.000000 1.000000 247.000000" + white);
    EXPECT_EQ(rects[4], "10.000000 256.000000 621.000000 1.000000" + white);
    // Scrollbar track: x = 640 - 3 - 10 - 2, y = 14 + 0.1 x 240, 0.8 x 240 high.
    EXPECT_EQ(rects.back(), "625.000000 38.000000 2.000000 192.000000" + white);
    auto drawn = [&](const std::string& r) { return std::find(rects.begin(), rects.end(), r) != rects.end(); };
    // Info row 0 right-aligned: 640 - 15 x 8 - 13, baseline 1 + 10 + 3 + 16.
    EXPECT_TRUE(drawn("507.000000 18.000000 8.000000 16.000000" + sheet));
    // The typed text after "[hh:mm] ->" (10 cells) from x 13, baseline 251.
    EXPECT_TRUE(drawn("93.000000 239.000000 8.000000 16.000000" + sheet));
    EXPECT_TRUE(drawn("101.000000 239.000000 8.000000 16.000000" + sheet));
    // Nothing is drawn with the default material.
    for (const std::string& r : rects) EXPECT_NE(r.substr(r.rfind(' ')), " 0") << r;
}

// Scrolled back with lines that arrived while it was closed: the markers in
// the free row, the separator above those lines, and with "con_debug" the
// figures right-aligned in their rows.
TEST_F(InGameConsole, ScrollBackMarkersSeparatorAndDebugRows) {
    Cvar_RegisterLegacy("con_debug", "0", 0);
    re = NullRenderer::Exports();
    CL_InitConsoleFont();
    const std::string white = " " + std::to_string(CL_GetConsoleResources().whiteShader);
    const std::string sheet = " " + std::to_string(CL_GetConsoleResources().charSetShader);
    const std::string debugText = "Animation: target 0 current fraction 1.000000 alpha 1.000000";
    for (const char* debug : {"0", "1"}) {
        SCOPED_TRACE(debug);
        Cvar_SetString("con_debug", debug);
        GetState().lines = {"l0", "l1", "l2", "l3", "l4"};
        GetState().lineWidth = 76;
        GetState().targetLine = 4;
        GetState().scrollLine = 2;
        GetState().closeMarker = 3;
        GetState().fraction = 1;
        NullRenderer::ClearCalls();
        Con_DrawConsole(640, 480);
        std::vector<std::string> rects;
        for (const NullRenderer::Call& call : NullRenderer::Calls())
            if (call.slot == 22) rects.push_back(call.args);
        auto count = [&](const std::string& r) { return std::count(rects.begin(), rects.end(), r); };
        // The text's bottom is 10 + 246 - 1 - 3 - 1 = 251; the first row at
        // 251 - 32 shows line 2, the separator (closeMarker - 1) at its bottom:
        // x 10 + 1 + 3 / 2, 640 - 1 - 2 x 11 - 2 x 4 wide.
        EXPECT_EQ(count("12.000000 219.000000 609.000000 1.000000" + white), 1);
        // Markers every 4 columns of 76 at 13 + (k + 1.5) x 8, baseline 235.
        EXPECT_EQ(count("25.000000 223.000000 8.000000 16.000000" + sheet), 1);
        EXPECT_EQ(count("601.000000 223.000000 8.000000 16.000000" + sheet), 1);
        // Debug row 8: baseline 1 + 10 + 3 + 16 x 9.
        float x = 640 - 8.0f * debugText.size() - 13;
        EXPECT_EQ(count(Str::Format("%f 146.000000 8.000000 16.000000", x) + sheet), debug[0] == '1' ? 1 : 0);
    }
    CL_ReleaseConsoleFont();
    re = refExports_t{};
}

// The console drawn through the null renderer with the glyph sheet; each
// draw returns the rectangles of the picture slot (22) with their material.
class ConsoleDrawing : public InGameConsole {
protected:
    void SetUp() override {
        InGameConsole::SetUp();
        re = NullRenderer::Exports();
        CL_InitConsoleFont();
        white = " " + std::to_string(CL_GetConsoleResources().whiteShader);
        sheet = " " + std::to_string(CL_GetConsoleResources().charSetShader);
        cls.realtime = 0;
    }
    void TearDown() override {
        cls.realtime = 0;
        CL_ReleaseConsoleFont();
        re = refExports_t{};
        InGameConsole::TearDown();
    }
    static std::vector<std::string> DrawnRects() {
        NullRenderer::ClearCalls();
        Con_DrawConsole(640, 480);
        std::vector<std::string> rects;
        for (const NullRenderer::Call& call : NullRenderer::Calls())
            if (call.slot == 22) rects.push_back(call.args);
        return rects;
    }
    static bool WithMaterial(const std::string& rect, const std::string& material) {
        return rect.substr(rect.rfind(' ')) == material;
    }
    std::string white, sheet;
};

// The input line's cursor: 8 wide under the character at the cursor, moved
// by the editing keys, taller in overstrike mode, and hidden in the second
// 256 ms of every 512.
TEST_F(ConsoleDrawing, CursorStandsAtTheCursorAndBlinks) {
    using Keyboard::KeyFromNumber;
    constexpr int LEFT = 134, RIGHT = 135, HOME = 143, END = 144, INS = 139;
    // The typed text starts at x 93 (see the layout above), baseline 251.
    const struct {
        std::vector<int> keys;
        int realtime;
        int cell;
        bool overstrike;
        bool drawn;
    } cases[] = {
        {{}, 0, 3, false, true}, {{LEFT}, 0, 2, false, true},
        {{LEFT, LEFT, LEFT}, 0, 0, false, true}, {{LEFT, LEFT, LEFT, LEFT}, 0, 0, false, true},
        {{HOME, RIGHT}, 0, 1, false, true}, {{HOME, END}, 0, 3, false, true},
        {{LEFT, INS}, 0, 2, true, true},  {{}, 256, 3, false, false},
        {{}, 512 + 255, 3, false, true},  {{}, 1024 + 256 + 100, 3, false, false},
    };
    // A first frame lays the console out, as the game's first frame does:
    // the field's width comes from the window, not from an earlier test.
    GetState().fraction = 1;
    DrawnRects();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.keys.size() << " keys, time " << c.realtime);
        GetState().fraction = 1;
        GetState().overstrike = false;
        GetState().field.SetText(U"abc");
        for (int key : c.keys) Con_KeyEvent(KeyFromNumber(key));
        EXPECT_EQ(GetState().overstrike, c.overstrike);
        cls.realtime = c.realtime;
        std::vector<std::string> cursors;
        for (const std::string& rect : DrawnRects()) {
            float x, y, w, h;
            if (std::sscanf(rect.c_str(), "%f %f %f %f", &x, &y, &w, &h) == 4 && w == 8 && h < 16 &&
                WithMaterial(rect, white))
                cursors.push_back(rect);
        }
        const float h = c.overstrike ? 160.0f / 13 : 2;
        const std::string expected =
            Str::Format("%f %f 8.000000 %f", 93.0f + 8 * c.cell, 251 + 2 - h, h) + white;
        EXPECT_EQ(cursors, c.drawn ? std::vector<std::string>{expected} : std::vector<std::string>{});
    }
}

// A field longer than it can show scrolls: the cursor stands at its place
// among the visible characters, after the first one shown.
TEST_F(ConsoleDrawing, CursorOfAScrolledFieldCountsFromTheFirstShownCharacter) {
    using Keyboard::KeyFromNumber;
    GetState().fraction = 1;
    Con_DrawConsole(640, 480);
    const int width = GetState().field.GetWidth();
    ASSERT_GT(width, 10);
    GetState().field.SetText(std::u32string(static_cast<size_t>(width) * 2, U'x'));
    for (int i = 0; i < 3; ++i) Con_KeyEvent(KeyFromNumber(134));
    const int scroll = GetState().field.GetScrollPos(), cursor = GetState().field.GetCursorPos();
    ASSERT_GT(scroll, 0);
    ASSERT_EQ(cursor, 2 * width - 3);
    const std::string expected = Str::Format("%f 251.000000 8.000000 2.000000", 93.0f + 8 * (cursor - scroll)) + white;
    std::vector<std::string> rects = DrawnRects();
    EXPECT_EQ(std::count(rects.begin(), rects.end(), expected), 1);
    // Inside the shown part of the field.
    EXPECT_LT(cursor - scroll, width);
}

// The markers show only while the view is scrolled back: at the bottom the
// row above the input line stays empty.
TEST_F(ConsoleDrawing, ScrollBackMarkersOnlyWhileScrolledBack) {
    const struct {
        int target;
        float scroll;
        bool markers;
    } cases[] = {{4, 4, false}, {4, 3, true}, {4, 3.5f, true}, {2, 2, true}, {4, 3.75f, true}, {0, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "target " << c.target << " scroll " << c.scroll);
        GetState().lines = {"l0", "l1", "l2", "l3", "l4"};
        GetState().lineWidth = 76;
        GetState().targetLine = c.target;
        GetState().scrollLine = c.scroll;
        GetState().closeMarker = 4;
        GetState().fraction = 1;
        // Glyphs on the free row's baseline 235 (cell top 223).
        int onFreeRow = 0;
        for (const std::string& rect : DrawnRects()) {
            float x, y;
            if (std::sscanf(rect.c_str(), "%f %f", &x, &y) == 2 && y == 223 && WithMaterial(rect, sheet)) ++onFreeRow;
        }
        // One '^' every 4 of the 76 columns.
        EXPECT_EQ(onFreeRow, c.markers ? 19 : 0);
    }
}

} // namespace

namespace {

std::vector<std::string> notified;

class PendingLines : public InGameConsole {
protected:
    void SetUp() override {
        InGameConsole::SetUp();
        Cvar_RegisterLegacy("cl_noprint", "0", 0);
        Cvar_SetString("cl_noprint", "0");
        Cvar_RegisterLegacy("con_animationSpeed", "3", 0);
        notified.clear();
        ClientConsole::SetModuleNotify([](const std::string& line) { notified.push_back(line); });
        cl_glconfig.windowWidth = 640;
        cls.keyCatchers = 0;
    }
    void TearDown() override {
        ClientConsole::SetModuleNotify(nullptr);
        cl_glconfig = refGLConfig_t{};
        cls.keyCatchers = 0;
        InGameConsole::TearDown();
    }
};

TEST_F(PendingLines, PrefixesDecideWhatTheModuleSees) {
    for (const char* line : {"plain", "[skipnotify]quiet", "EXCL: kept"}) Con_QueueLine(line);
    Con_ProcessPendingLines(16);
    EXPECT_EQ(GetState().lines, (std::vector<std::string>{"plain", "quiet", "EXCL: kept"}));
    EXPECT_EQ(notified, std::vector<std::string>{"plain"});
    // Open: nothing goes to the module.
    cls.keyCatchers = KEYCATCH_CONSOLE;
    Con_QueueLine("while open");
    Con_ProcessPendingLines(16);
    EXPECT_EQ(notified.size(), 1u);
    EXPECT_EQ(GetState().lines.back(), "while open");
}

TEST_F(PendingLines, NoPrintAndAScreenWithoutWidthDropLines) {
    Cvar_SetString("cl_noprint", "1");
    Con_QueueLine("dropped");
    Con_ProcessPendingLines(16);
    EXPECT_TRUE(GetState().lines.empty());
    Cvar_SetString("cl_noprint", "0");
    cl_glconfig.windowWidth = 0;
    Con_QueueLine("no screen");
    Con_ProcessPendingLines(16);
    EXPECT_TRUE(GetState().lines.empty());
    EXPECT_TRUE(notified.empty());
}

TEST_F(PendingLines, ScrollLockKeepsAScrolledBackView) {
    struct Case { const char* lock; int expected; };
    for (const Case& c : {Case{"0", 4}, Case{"2", 1}, Case{"3", 1}}) {
        Cvar_SetString("con_scrollLock", c.lock);
        GetState().lines = {"a", "b", "c", "d"};
        GetState().targetLine = 1;
        ClientConsole::AppendText("new");
        EXPECT_EQ(GetState().targetLine, c.expected) << c.lock;
    }
    Cvar_SetString("con_scrollLock", "2");
    GetState().lines = {"a", "b"};
    GetState().targetLine = 1;
    ClientConsole::AppendText("end");
    EXPECT_EQ(GetState().targetLine, 2);
}

TEST_F(PendingLines, KeysEditSubmitAndPage) {
    using Keyboard::KeyFromNumber;
    cls.keyCatchers = KEYCATCH_CONSOLE;
    for (char c : std::string("echo hi")) Con_CharEvent(c);
    EXPECT_EQ(Str::UTF32To8(GetState().field.GetText()), "echo hi");
    Con_KeyEvent(KeyFromNumber(127));
    EXPECT_EQ(Str::UTF32To8(GetState().field.GetText()), "echo h");
    LogCapture log;
    Con_KeyEvent(KeyFromNumber(13));
    EXPECT_TRUE(log.Has("]echo h"));
    EXPECT_TRUE(GetState().field.GetText().empty());
    // Fewer lines than rows: page up does nothing.
    GetState().layout.visibleRows = 10;
    GetState().lines.assign(5, "x");
    GetState().targetLine = 4;
    Con_KeyEvent(KeyFromNumber(142));
    EXPECT_EQ(GetState().targetLine, 4);
    GetState().lines.assign(40, "x");
    GetState().targetLine = 39;
    Con_KeyEvent(KeyFromNumber(142));
    EXPECT_EQ(GetState().targetLine, 34);
    Con_KeyEvent(KeyFromNumber(141));
    EXPECT_EQ(GetState().targetLine, 39);
    Cmd::ExecuteCommandBuffer();
}

// Disconnected, the console is the screen: it slides open as an opened
// console does and is drawn at its full colour, not faded out, so what is
// typed on it is seen; while the game module catches keys it slides away.
TEST_F(PendingLines, TheDisconnectedScreensConsoleIsSeen) {
    re = NullRenderer::Exports();
    CL_InitConsoleFont();
    cls.state = CA_DISCONNECTED;
    // The background is the first colour set; its alpha is the slide's.
    auto background = [] {
        NullRenderer::ClearCalls();
        Con_DrawConsole(640, 480);
        for (const NullRenderer::Call& c : NullRenderer::Calls())
            if (std::string(c.name) == "RE_SetColor") return std::string(c.args);
        return std::string("none");
    };
    const std::string colour = Str::Format("%f %f %f ", Cvar_FloatValue("con_colorRed"),
                                           Cvar_FloatValue("con_colorGreen"), Cvar_FloatValue("con_colorBlue"));
    const float alpha = Cvar_FloatValue("con_colorAlpha");
    EXPECT_GT(alpha, 0.0f);
    for (int i = 0; i < 50; i++) Con_ProcessPendingLines(25);
    EXPECT_EQ(background(), colour + Str::Format("%f", alpha));
    cls.keyCatchers = KEYCATCH_CGAME;
    for (int i = 0; i < 50; i++) Con_ProcessPendingLines(25);
    EXPECT_EQ(background(), colour + "0.000000");
    CL_ReleaseConsoleFont();
    re = refExports_t{};
    cls.state = CA_ACTIVE;
}

// The entered line is logged with its passwords hidden.
TEST_F(PendingLines, AnEnteredPasswordIsLoggedHidden) {
    cls.keyCatchers = KEYCATCH_CONSOLE;
    GetState().field.SetText(U"/connect \"kor://secret@host\"; set password secret");
    LogCapture log;
    Con_KeyEvent(Keyboard::KeyFromNumber(13));
    EXPECT_TRUE(log.Has("]/connect \"kor://<hidden>@host\"; set password <hidden>")) << log.Text();
    EXPECT_EQ(log.Text().find("secret"), std::string::npos) << log.Text();
    Cmd::ClearCommandBuffer();
}

TEST_F(PendingLines, TypedCharactersReachTheLineWhileOpenOrDisconnected) {
    struct Case {
        int catchers;
        connstate_t state;
        const char* expected;
    };
    const Case cases[] = {
        {KEYCATCH_CONSOLE, CA_ACTIVE, "ab"},
        {0, CA_DISCONNECTED, "ab"},
        {0, CA_ACTIVE, ""},
        {0, CA_CONNECTING, ""},
        // Disconnected, the line takes them also while the game catches keys.
        {KEYCATCH_CGAME, CA_DISCONNECTED, "ab"},
        {KEYCATCH_CGAME, CA_ACTIVE, ""},
    };
    const connstate_t before = cls.state;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "catchers " << c.catchers << " state " << c.state);
        GetState().field.Clear();
        cls.keyCatchers = c.catchers;
        cls.state = c.state;
        for (int ch : {int('a'), 31, int('b'), 127}) Con_CharEvent(ch);
        EXPECT_EQ(Str::UTF32To8(GetState().field.GetText()), c.expected);
    }
    cls.state = before;
    cls.keyCatchers = 0;
}

} // namespace
