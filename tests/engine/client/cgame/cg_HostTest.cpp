// The cgame host with our cgame: start and ABI check, map initialisation,
// frames drawn from snapshots through the command buffer onto the null
// renderer, the dispatch's refusals, shutdown and the first snapshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <cwchar>

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include "engine/client/Client.h"
#include "engine/client/cgame/cg_TestEnv.h"
#include "engine/client/connection/cl_cgame_state.h"
#include "engine/client/input/Keys.h"
#include "engine/client/screen/cl_console.h"
#include "engine/core/Errors.h"
#include "support/LogCapture.h"

namespace {

// The allocator's trims, and the client's state at the last one: the
// pages a map load frees go back only in a build with the system's
// allocator, which the sanitizers replace, so the call itself is counted.
int trims = 0;
connstate_t stateAtTrim = CA_UNINITIALIZED;

} // namespace

extern "C" int malloc_trim(size_t pad) noexcept {
    trims++;
    stateAtTrim = cls.state;
    using Trim = int (*)(size_t);
    static Trim real = reinterpret_cast<Trim>(dlsym(RTLD_NEXT, "malloc_trim"));
    return real ? real(pad) : 0;
}

namespace {

using CGameTest::CGameEnv;

class CGameHost : public CGameEnv {
protected:
    // A latched legacy cvar takes its new value when registered again.
    static void SetLatched(const char* name, const char* value) {
        Cvar_SetString(name, value);
        Cvar_RegisterLegacy(name, "0", CVAR_LATCH);
    }
};

TEST_F(CGameHost, AnotherAbiVersionIsRefused) {
    for (const char* abi : {"2", "4"}) {
        SCOPED_TRACE(abi);
        setenv("ORVANE_CGAME_TEST_ABI", abi, 1);
        std::string drop = TestSupport::DropMessage([] { CL_StartCGame(); });
        unsetenv("ORVANE_CGAME_TEST_ABI");
        EXPECT_EQ(drop, std::string("CGame ABI mismatch, expected 3, got ") + abi);
        CL_ShutdownCGame();
        EXPECT_FALSE(CL_CGameRunning());
    }
}

TEST_F(CGameHost, InitialisesForTheMapAndInstallsItsPlayerState) {
    LogCapture log;
    view.clientNum = 3;
    Start();
    ASSERT_TRUE(CL_CGameRunning());
    Cvar::SetValue("logs.logLevel.cgame", "debug");
    // Started without a map: its commands are there, it has its buffer.
    EXPECT_NE(Cmd::FindCommand("cgame_script"), nullptr);
    EXPECT_TRUE(CL_CGameVM().GetCmdBuffer().HasBuffer());
    CL_SetCGameStarted(true);
    ASSERT_EQ(TestSupport::DropMessage([] { CL_InitCGame(); }), "<no drop>");
    EXPECT_EQ(cls.state, CA_PRIMED);
    EXPECT_STREQ(CL_CGameMapPath(), "maps/plaza.bsp");
    EXPECT_TRUE(log.Has("cgame: init map plaza client 3 model 1 sound")) << log.Text();
    EXPECT_EQ(RendererCalls({"RE_LoadWorldMap", "RE_RegisterModel", "RE_EndRegistration"}),
              (std::vector<std::string>{"RE_LoadWorldMap(maps/plaza.bsp)", "RE_RegisterModel(models/player.md3)",
                                        "RE_EndRegistration()"}));

    // Message 8 is the id and the configuration; message 1 adds the two
    // numbers and every configstring with its length.
    size_t init = 4 + 4 + 4 + 7224 + 1024 * 4 + view.ConfigString(0).size();
    EXPECT_EQ(Run("cgame_status"), std::vector<std::string>{"cgame: frames 0 entities drawn 0 last snapshot 0 startup "
                                                            "bytes 7228 init bytes " + std::to_string(init)});

    CL_ShutdownCGame();
    EXPECT_FALSE(CL_CGameStarted());
    EXPECT_FALSE(CL_CGameRunning());
    EXPECT_EQ(Cmd::FindCommand("cgame_script"), nullptr);
    EXPECT_FALSE(CL_CGameVM().GetCmdBuffer().HasBuffer());
    // Again, with nothing running: nothing is sent, the flag is cleared.
    CL_SetCGameStarted(true);
    CL_ShutdownCGame();
    EXPECT_FALSE(CL_CGameStarted());
}

// A map change frees hundreds of megabytes that the next map does not all
// reuse: once the module has loaded its map, the freed pages go back.
TEST_F(CGameHost, TheMapLoadGivesFreedMemoryBack) {
    Start();
    trims = 0;
    CL_SetCGameStarted(true);
    ASSERT_EQ(TestSupport::DropMessage([] { CL_InitCGame(); }), "<no drop>");
    EXPECT_EQ(trims, 1);
    EXPECT_EQ(stateAtTrim, CA_PRIMED) << "the memory went back before the map was loaded";
}

// The module's debug lines reach the console only at its debug level (or
// with its test log on).
TEST_F(CGameHost, DebugLinesOnlyAtTheDebugLevel) {
    struct Case {
        const char* level;
        const char* log;
        bool shown;
    };
    for (const Case& c : {Case{"notice", "0", false}, Case{"warning", "0", false}, Case{"debug", "0", true},
                          Case{"all", "0", true}, Case{"notice", "1", true}}) {
        SCOPED_TRACE(std::string(c.level) + " log " + c.log);
        LogCapture log;
        Start();
        Cvar::SetValue("logs.logLevel.cgame", c.level);
        Cvar::SetValue("cgame.log", c.log);
        CL_SetCGameStarted(true);
        ASSERT_EQ(TestSupport::DropMessage([] { CL_InitCGame(); }), "<no drop>");
        EXPECT_EQ(log.Has("cgame: init map plaza"), c.shown) << log.Text();
        CL_ShutdownCGame();
    }
}

TEST_F(CGameHost, ADropDuringTheShutdownMessageStillFreesTheModule) {
    LogCapture log;
    Start();
    EXPECT_EQ(Script("badshutdown"), std::vector<std::string>{"badshutdown: "});
    CL_ShutdownCGame();
    EXPECT_TRUE(log.Has("Error during cgame shutdown: Bad major game syscall number: 8")) << log.Text();
    EXPECT_FALSE(CL_CGameRunning());
    EXPECT_EQ(Cmd::FindCommand("cgame_script"), nullptr);
    // The next start is a fresh one.
    Start();
    EXPECT_EQ(Script("getcatcher"), std::vector<std::string>{"getcatcher: 0"});
}

TEST_F(CGameHost, DrawsEachFrameFromTheSnapshots) {
    LogCapture log;
    view.clientNum = 0;
    StartForMap();
    Cvar::SetValue("cgame.log", "1");
    view.AddServerCommand("print \"hello\"");
    view.AddSnapshot(5, {0, 7, 9}, 1, 1200);
    cls.state = CA_ACTIVE;
    NullRenderer::ClearCalls();
    CL_CGameRendering();
    EXPECT_TRUE(log.Has("cgame: snapshot 5 time 1200 entities 3 commands 1")) << log.Text();
    EXPECT_TRUE(log.Has("cgame: server command print \"hello\""));
    EXPECT_TRUE(log.Has("cgame: frame 0 drew 3 entities"));
    std::vector<std::string> scene = RendererCalls({"RE_ClearScene", "RE_AddRefEntityToScene", "RE_RenderScene"});
    ASSERT_EQ(scene.size(), 4u);
    EXPECT_EQ(scene[0], "RE_ClearScene()");
    EXPECT_EQ(scene[1].substr(0, 23), "RE_AddRefEntityToScene(");
    EXPECT_EQ(scene[3].substr(0, 15), "RE_RenderScene(");
    // The overlay: the crosshair in the middle, outlined by four dark
    // copies around it, a band behind the line of text, one cell of the
    // character sheet per character, then the server's text under it the
    // same way.
    std::vector<std::string> pics = RendererCalls({"RE_StretchPic"});
    std::string text = "Korvessa plaza 3 entities", printed = "hello";
    const size_t crosshair = 5;
    ASSERT_EQ(pics.size(), crosshair + 1 + text.size() + 1 + printed.size());
    const char* const outline[] = {"306.000000 228", "310.000000 228", "308.000000 226", "308.000000 230"};
    for (size_t i = 0; i < 4; i++) EXPECT_EQ(pics[i].substr(0, 28), std::string("RE_StretchPic(") + outline[i]);
    EXPECT_EQ(pics[4].substr(0, 28), "RE_StretchPic(308.000000 228");
    std::vector<std::string> colored = RendererCalls({"RE_SetColor", "RE_StretchPic"});
    auto dark = std::find(colored.begin(), colored.end(), pics[0]);
    ASSERT_NE(dark, colored.begin());
    EXPECT_EQ(*(dark - 1), "RE_SetColor(0.000000 0.000000 0.000000 0.900000)");
    auto white = std::find(colored.begin(), colored.end(), pics[4]);
    EXPECT_EQ(*(white - 1), "RE_SetColor(1.000000 1.000000 1.000000 1.000000)");
    const std::string& band = pics[crosshair];
    EXPECT_EQ(band, "RE_StretchPic(4.000000 6.000000 258.000000 24.000000 " + band.substr(band.rfind(' ') + 1));
    auto material = [](const std::string& call) { return call.substr(call.rfind(' ') + 1); };
    const std::string& first = pics[crosshair + 1];
    EXPECT_NE(material(band), material(first));
    EXPECT_NE(material(pics[0]), material(first));
    for (size_t i = crosshair + 1; i < crosshair + 1 + text.size(); i++)
        EXPECT_EQ(material(pics[i]), material(first)) << pics[i];
    // The first character at (8, 8), 10 x 20 on the screen.
    EXPECT_EQ(first.substr(0, 50), "RE_StretchPic(8.000000 8.000000 10.000000 20.00000");
    // The printed line's band and first character one line lower, at y 38.
    size_t notify = crosshair + 1 + text.size();
    EXPECT_EQ(pics[notify], "RE_StretchPic(4.000000 36.000000 58.000000 24.000000 " + material(band));
    EXPECT_EQ(pics[notify + 1].substr(0, 50), "RE_StretchPic(8.000000 38.000000 10.000000 20.0000");
    EXPECT_TRUE(log.Has("cgame: text hello"));

    // No new snapshot: the same scene is drawn again, the commands are not
    // handed over again.
    CL_CGameRendering();
    EXPECT_EQ(RendererCalls({"RE_ClearScene"}).size(), 2u);
    EXPECT_EQ(view.lastExecuted, 1);
}

// The stretched pictures drawn: material and the cell of the 16 x 16-cell
// character sheet that the texture coordinates pick.
struct DrawnPic {
    int material;
    int cell;
};
std::vector<DrawnPic> drawnPics;

// Server text in any language: each UTF-8 character is one glyph, a Latin-1
// one from its own cell, any other (and a broken sequence) the replacement
// glyph of cell 0; colour codes are not drawn, a caret that starts none is.
TEST_F(CGameHost, ServerTextIsDrawnCharacterByCharacter) {
    LogCapture log;
    StartForMap();
    Cvar::SetValue("cgame.log", "1");
    drawnPics.clear();
    re.DrawStretchPic = [](float, float, float, float, float s1, float t1, float, float, qhandle_t material) {
        drawnPics.push_back({material, static_cast<int>(std::lround(t1 * 16)) * 16 + static_cast<int>(std::lround(s1 * 16))});
    };
    view.AddServerCommand("print \"^1Zo\xC3\xAB\xE6\x97\xA5\xE6\x9C\xAC^7: h\xC3\xA9llo w\xC3\xB6rld \xE2\x9C\x93 "
                          "\xC3\xB1 ^\xC3\xA9\xFF\"");
    view.AddSnapshot(5, {}, 1, 1200);
    cls.state = CA_ACTIVE;
    CL_CGameRendering();
    // The crosshair's five pictures, the HUD line's band, then its first
    // character, which names the sheet's material.
    const size_t crosshair = 5;
    const std::string hud = "Korvessa plaza 0 entities";
    ASSERT_GT(drawnPics.size(), crosshair + 2 + hud.size());
    const int sheet = drawnPics[crosshair + 1].material;
    std::vector<int> cells;
    for (const DrawnPic& pic : drawnPics)
        if (pic.material == sheet) cells.push_back(pic.cell);
    ASSERT_GT(cells.size(), hud.size());
    EXPECT_EQ(std::vector<int>(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(hud.size())),
              std::vector<int>(hud.begin(), hud.end()));
    std::vector<int> line(cells.begin() + static_cast<std::ptrdiff_t>(hud.size()), cells.end());
    const std::vector<int> expected = {'Z', 'o', 0xEB, 0, 0, ':', ' ', 'h', 0xE9, 'l', 'l', 'o', ' ', 'w', 0xF6, 'r',
                                       'l', 'd', ' ', 0, ' ', 0xF1, ' ', '^', 0xE9, 0};
    EXPECT_EQ(line, expected);
    EXPECT_TRUE(log.Has("cgame: text Zo\xC3\xAB\xE6\x97\xA5\xE6\x9C\xAC: h\xC3\xA9llo w\xC3\xB6rld \xE2\x9C\x93 "
                        "\xC3\xB1 ^\xC3\xA9\xEF\xBF\xBD"))
        << log.Text();
}

// The band behind a line is as wide as its characters, not its bytes.
TEST_F(CGameHost, TheBandBehindTextFitsItsCharacters) {
    StartForMap();
    view.AddServerCommand("print \"Zo\xC3\xAB \xE2\x9C\x93\"");
    view.AddSnapshot(5, {}, 1, 1200);
    cls.state = CA_ACTIVE;
    NullRenderer::ClearCalls();
    CL_CGameRendering();
    std::vector<std::string> pics = RendererCalls({"RE_StretchPic"});
    const size_t band = 5 + 1 + std::string("Korvessa plaza 0 entities").size();
    ASSERT_GT(pics.size(), band);
    // Five characters of 10 pixels and 4 on either side.
    EXPECT_EQ(pics[band].substr(0, 50), "RE_StretchPic(4.000000 36.000000 58.000000 24.0000");
}

// The view origin and axis of the last scene rendered: they follow the
// scene record's rectangle and two fields of view.
struct SceneView {
    float viewOrigin[3];
    float viewAxis[3][3];
};
constexpr size_t SCENE_VIEW_OFFSET = 24;
SceneView lastScene;

// The view turns with the newest user command at every frame, also between
// snapshots; the snapshot's player state gives the angles in a demo and
// before the first command.
TEST_F(CGameHost, TheViewLooksAlongTheNewestUserCommand) {
    StartForMap();
    re.RenderScene = [](const refSceneDef_t* s) {
        std::memcpy(&lastScene, reinterpret_cast<const uint8_t*>(s) + SCENE_VIEW_OFFSET, sizeof(lastScene));
    };
    // The player state's yaw and pitch: words 12 and 11 of our game's state.
    constexpr size_t PS_PITCH = 44, PS_YAW = 48;
    const float snapshotPitch = 10, snapshotYaw = 30, originX = 100;
    view.AddSnapshot(5, {}, 0, 1200);
    std::memcpy(view.ring[5].playerState, &originX, 4);
    std::memcpy(view.ring[5].playerState + PS_PITCH, &snapshotPitch, 4);
    std::memcpy(view.ring[5].playerState + PS_YAW, &snapshotYaw, 4);
    cls.state = CA_ACTIVE;

    const struct {
        int cmdNumber;
        int32_t pitch16, yaw16;
        bool demo;
        float pitch, yaw;
    } frames[] = {
        {0, 0, 0, false, snapshotPitch, snapshotYaw},  // no command yet
        {7, 0, 16384, false, 0, 90},
        {8, 65536 - 8192, 16384 + 65536, false, -45, 90},  // only the low 16 bits count
        {9, 0, 32768 + 8192, false, 0, -135},
        {10, 0, 16384, true, snapshotPitch, snapshotYaw},  // a demo shows the recorded view
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.cmdNumber);
        view.cmdNumber = f.cmdNumber;
        view.cmdAngles[0] = f.pitch16;
        view.cmdAngles[1] = f.yaw16;
        view.demoPlaying = f.demo;
        lastScene = SceneView{};
        // Only the first frame reads a snapshot; the others draw the same one.
        CL_CGameRendering();
        float p = f.pitch * 3.14159265f / 180, y = f.yaw * 3.14159265f / 180;
        const float forward[3] = {std::cos(p) * std::cos(y), std::cos(p) * std::sin(y), -std::sin(p)};
        const float left[3] = {-std::sin(y), std::cos(y), 0};
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(lastScene.viewAxis[0][k], forward[k], 1e-4f) << k;
            EXPECT_NEAR(lastScene.viewAxis[1][k], left[k], 1e-4f) << k;
        }
        // The position stays the snapshot's.
        EXPECT_EQ(lastScene.viewOrigin[0], originX);
    }
    view.demoPlaying = false;
}

TEST_F(CGameHost, ARefreshSendsTheActiveFrameOnlyFromLoadingOn) {
    LogCapture log;
    StartForMap();
    Cvar::SetValue("cgame.log", "1");
    view.clientNum = 6;
    view.AddSnapshot(1, {4}, 0, 100);
    for (connstate_t state : {CA_DISCONNECTED, CA_CONNECTED, CA_DOWNLOADING, CA_LOADING, CA_PRIMED, CA_ACTIVE}) {
        SCOPED_TRACE(state);
        cls.state = state;
        NullRenderer::ClearCalls();
        CL_CGameRendering();
        // Only the active frame clears the scene (the first one after the
        // snapshot, and every one after that).
        EXPECT_EQ(RendererCalls({"RE_ClearScene"}).size(), state >= CA_LOADING ? 1u : 0u);
        // The UI frame goes every time, its second text never filled.
        EXPECT_TRUE(log.Has("cgame: ui state " + std::to_string(state) +
                            " packets 2 client 6 server localhost message welcome blank"))
            << log.Text();
    }
}

// Outside the game every state has its line of text on the screen, drawn
// over black; in the game there is none.
TEST_F(CGameHost, EveryConnectionStateHasItsLine) {
    Start();
    Cvar::SetValue("cgame.log", "1");
    Cvar_SetString("cl_downloadName", "map-far_1.0.dpk");
    Cvar_SetString("cl_downloadSize", "4096000");
    Cvar::SetValue("cl_downloadCount", "1024000");
    const struct {
        connstate_t state;
        const char* errorMessage;
        const char* line; // nullptr: none
    } cases[] = {
        {CA_DISCONNECTED, "", "Not connected: /connect HOST or /devmap MAP on the console"},
        {CA_DISCONNECTED, "Server connection timed out.", "Disconnected: Server connection timed out."},
        {CA_CONNECTING, "", "Connecting to localhost... (attempt 2) welcome"},
        {CA_CHALLENGING, "", "Connecting to localhost... (attempt 2) welcome"},
        {CA_CONNECTED, "", "Awaiting the game state from localhost..."},
        {CA_DOWNLOADING, "", "Downloading map-far_1.0.dpk: 1000 KB of 4000 KB (25%)"},
        {CA_LOADING, "", "Loading the map..."},
        {CA_PRIMED, "", "Awaiting the first snapshot from localhost..."},
        {CA_ACTIVE, "", nullptr},
    };
    std::string previous;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        Cvar_SetString("com_errorMessage", c.errorMessage);
        cls.state = c.state;
        LogCapture log;
        NullRenderer::ClearCalls();
        CL_CGameRendering();
        std::vector<std::string> pics = RendererCalls({"RE_StretchPic"});
        if (!c.line) {
            EXPECT_FALSE(log.Has("cgame: text ")) << log.Text();
            EXPECT_TRUE(pics.empty());
            continue;
        }
        // The log names a line when it first shows, not again while it stays.
        bool again = previous == c.line;
        EXPECT_EQ(log.Has(std::string("cgame: text ") + c.line), !again) << log.Text();
        previous = c.line;
        // Black over the whole screen first, then the band and the text.
        ASSERT_EQ(pics.size(), 2 + std::string(c.line).size());
        EXPECT_EQ(pics[0].substr(0, 50), "RE_StretchPic(0.000000 0.000000 640.000000 480.000");
        // Without a map loaded the module has its materials all the same:
        // the fill and band in plain white, the text from the character sheet.
        auto material = [](const std::string& call) { return call.substr(call.rfind(' ') + 1); };
        EXPECT_NE(material(pics[1]), "0");
        EXPECT_NE(material(pics[2]), "0");
        EXPECT_EQ(material(pics[0]), material(pics[1]));
        EXPECT_NE(material(pics[1]), material(pics[2]));
    }
    // A line wider than the screen (61 characters of 640 pixels) is broken
    // between words.
    {
        Cvar_SetString("com_errorMessage", "Server disconnected: was kicked by the server operator");
        cls.state = CA_DISCONNECTED;
        LogCapture log;
        CL_CGameRendering();
        EXPECT_TRUE(log.Has("cgame: text Disconnected: Server disconnected: was kicked by the server\n")) << log.Text();
        EXPECT_TRUE(log.Has("cgame: text operator\n")) << log.Text();
    }
    Cvar_SetString("com_errorMessage", "");
    Cvar_SetString("cl_downloadName", "");
}

// The reason of a drop shows on the screen after that drop only: the game
// that follows (a local map, a demo: no "connect" clears the reason) ends
// without it, while a module started after the drop that set it shows it.
TEST_F(CGameHost, AReasonShowsOnlyAfterTheEndItBelongsTo) {
    Cvar::SetValue("cgame.log", "1");
    const std::string reason = "Disconnected: Server connection timed out.";
    const std::string none = "Not connected: /connect HOST or /devmap MAP on the console";
    for (bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "restarted" : "first start");
        Start();
        Cvar_SetString("com_errorMessage", "Server connection timed out.");
        cls.state = CA_DISCONNECTED;
        {
            LogCapture log;
            CL_CGameRendering();
            EXPECT_TRUE(log.Has("cgame: text " + reason)) << log.Text();
        }
        for (connstate_t state : {CA_CHALLENGING, CA_LOADING, CA_ACTIVE}) {
            cls.state = state;
            CL_CGameRendering();
        }
        EXPECT_EQ(Cvar::GetValue("com_errorMessage"), "");
        cls.state = CA_DISCONNECTED;
        LogCapture log;
        CL_CGameRendering();
        EXPECT_TRUE(log.Has("cgame: text " + none)) << log.Text();
        EXPECT_FALSE(log.Has(reason)) << log.Text();
        CL_ShutdownCGame();
    }
}

// Escape in the game runs "toggleMenu": the module catches the keys and
// draws its entries; the arrows choose, Enter runs the entry after the
// command being run, Escape goes back to the game.
void PressKey(int key) {
    CL_CGameVM().SendKeyEventMsg(Keyboard::KeyFromNumber(key), true);
    CL_CGameVM().SendKeyEventMsg(Keyboard::KeyFromNumber(key), false);
}
void PressEnter() { PressKey(13); }

struct DeferredEnv : Cmd::Environment {
    void Print(Str::StringRef) override {}
    void ExecuteNext(Str::StringRef text, bool) override { next.push_back(text.str()); }
    std::vector<std::string> next;
};

TEST_F(CGameHost, TheMenuCatchesTheKeysAndRunsItsEntries) {
    LogCapture log;
    StartForMap();
    Cvar::SetValue("cgame.log", "1");
    cls.state = CA_ACTIVE;
    cls.keyCatchers = 0;
    Run("toggleMenu");
    EXPECT_EQ(cls.keyCatchers & KEYCATCH_CGAME, KEYCATCH_CGAME);
    CL_CGameRendering();
    for (const char* entry : {"Korvessa", "> Resume <", "Disconnect", "Quit"})
        EXPECT_TRUE(log.Has(std::string("cgame: text ") + entry)) << entry << "\n" << log.Text();
    // Escape closes it.
    PressKey(27);
    EXPECT_EQ(cls.keyCatchers & KEYCATCH_CGAME, 0);
    EXPECT_TRUE(log.Has("cgame: menu closed"));

    // Enter on each entry: up from the first wraps to Quit, down goes to
    // Disconnect; Resume runs nothing.
    Cmd_AddCallbackCommand("test_enter", &PressEnter);
    const struct {
        std::vector<int> keys;
        const char* shown;
        std::vector<std::string> runs;
    } cases[] = {
        {{132}, "> Quit <", {"quit"}},
        {{133}, "> Disconnect <", {"disconnect"}},
        {{133, 133, 133}, "> Resume <", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        Run("toggleMenu");
        for (int key : c.keys) PressKey(key);
        CL_CGameRendering();
        EXPECT_TRUE(log.Has(std::string("cgame: text ") + c.shown)) << log.Text();
        DeferredEnv env;
        Cmd::ExecuteCommand("test_enter", false, &env);
        EXPECT_EQ(env.next, c.runs);
        EXPECT_EQ(cls.keyCatchers & KEYCATCH_CGAME, 0);
    }
    Cmd_RemoveCallbackCommand("test_enter");
}

// Our screens as the engine drives them: its frames, its command buffer, its
// console and its key routing, which hands Escape to the module only while
// the module catches keys.
class CGameScreens : public CGameHost {
protected:
    void SetUp() override {
        CGameHost::SetUp();
        Cvar::SetValueForce("cl_running", "1");
        CL_InitConsoleAndInput();
        CL_InitCommands();
        // As the module's host routes them in the client.
        Keyboard::GetKeyRoutes().cgameKey = [](Keyboard::Key key, bool down) {
            CL_CGameVM().SendKeyEventMsg(key, down);
        };
    }
    void TearDown() override {
        Keyboard::GetKeyRoutes().cgameKey = nullptr;
        Con_Close();
        CL_RemoveCommands();
        Cvar::SetValueForce("cl_running", "0");
        CGameHost::TearDown();
    }
    // One client frame: the buffer, the console's animation, the refresh.
    static void Frame() {
        Cmd::ExecuteCommandBuffer();
        cls.realtime += 10;
        Con_ProcessPendingLines(10);
        CL_CGameRendering();
    }
    static void Key(int number) {
        CL_KeyEvent(Keyboard::KeyFromNumber(number), true, cls.realtime);
        CL_KeyEvent(Keyboard::KeyFromNumber(number), false, cls.realtime);
    }
};

void EnterKey() {
    CL_KeyEvent(Keyboard::KeyFromNumber(13), true, 0);
    CL_KeyEvent(Keyboard::KeyFromNumber(13), false, 0);
}

// Escape opens the menu on every screen. Outside a game we catch the keys
// for it; disconnected, the console that is the screen is kept open for
// typing under our catching and gives way to the menu. The menu's first
// entry goes back (to the console there), Disconnect shows while there is a
// game or an attempt at one, where it runs "disconnect".
TEST_F(CGameScreens, EscapeOpensTheMenuOnEveryScreen) {
    StartForMap();
    Cvar::SetValue("cgame.log", "1");
    Cmd_AddCallbackCommand("test_enter", &EnterKey);
    const int CONSOLE = KEYCATCH_CONSOLE, CGAME = KEYCATCH_CGAME;
    const struct {
        connstate_t state;
        int screenCatchers;
        std::vector<std::string> entries;
        int downs;
        std::vector<std::string> runs;
        int catchersAfter;
    } cases[] = {
        {CA_DISCONNECTED, CONSOLE | CGAME, {"> Back <", "Quit"}, 0, {}, CONSOLE | CGAME},
        {CA_DISCONNECTED, CONSOLE | CGAME, {"> Back <", "Quit"}, 1, {"quit"}, CONSOLE | CGAME},
        {CA_CONNECTING, CGAME, {"> Back <", "Disconnect", "Quit"}, 1, {"disconnect"}, CGAME},
        {CA_PRIMED, CGAME, {"> Back <", "Disconnect", "Quit"}, 2, {"quit"}, CGAME},
        {CA_ACTIVE, 0, {"> Resume <", "Disconnect", "Quit"}, 1, {"disconnect"}, 0},
        {CA_ACTIVE, 0, {"> Resume <", "Disconnect", "Quit"}, 0, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " downs " << c.downs);
        Con_Close();
        cls.state = c.state;
        cls.keyCatchers = 0;
        for (int i = 0; i < 3; i++) Frame();
        ASSERT_EQ(cls.keyCatchers, c.screenCatchers);
        LogCapture log;
        Key(27);
        Frame();
        EXPECT_EQ(cls.keyCatchers, CGAME);
        std::vector<std::string> shown;
        for (const std::string& line : log.Lines())
            if (line.rfind("cgame: text ", 0) == 0) shown.push_back(line.substr(12));
        std::vector<std::string> menu(std::find(shown.begin(), shown.end(), "Korvessa"), shown.end());
        ASSERT_FALSE(menu.empty()) << log.Text();
        EXPECT_EQ(std::vector<std::string>(menu.begin() + 1, menu.end()), c.entries) << log.Text();
        for (int i = 0; i < c.downs; i++) Key(133);
        DeferredEnv env;
        Cmd::ExecuteCommand("test_enter", false, &env);
        EXPECT_EQ(env.next, c.runs);
        EXPECT_EQ(cls.keyCatchers, c.catchersAfter);
    }
    Cmd_RemoveCallbackCommand("test_enter");
}

// With the console opened over a screen outside a game, Escape closes it
// first, as the engine closes it in a game; the next Escape opens the menu.
TEST_F(CGameScreens, EscapeClosesAConsoleOpenedWhileConnecting) {
    StartForMap();
    cls.state = CA_CONNECTING;
    Frame();
    ASSERT_EQ(cls.keyCatchers, KEYCATCH_CGAME);
    CL_KeyEvent({Keyboard::Key::Kind::CONSOLE, 0}, true, 0);
    Frame();
    ASSERT_EQ(cls.keyCatchers, KEYCATCH_CGAME | KEYCATCH_CONSOLE);
    LogCapture log;
    Key(27);
    Frame();
    EXPECT_EQ(cls.keyCatchers, KEYCATCH_CGAME);
    EXPECT_FALSE(log.Has("cgame: menu open")) << log.Text();
    Cvar::SetValue("cgame.log", "1");
    Key(27);
    EXPECT_TRUE(log.Has("cgame: menu open")) << log.Text();
}

// A restart of the map closes the console, as a new map's load does, so
// the keys walk again.
TEST_F(CGameScreens, AMapRestartClosesTheConsole) {
    StartForMap();
    cls.state = CA_ACTIVE;
    view.AddSnapshot(1, {0}, 0, 100);
    Frame();
    Con_ToggleConsole();
    Frame();
    ASSERT_EQ(cls.keyCatchers, KEYCATCH_CONSOLE);
    view.AddServerCommand("map_restart\n");
    view.AddSnapshot(2, {0}, view.newestCommand, 150);
    Frame();
    Frame();
    EXPECT_EQ(cls.keyCatchers, 0);
}

// The pointer chooses in the open menu once it moves: the first position
// after the menu opens is where the pointer was put (the engine sends it
// with the new mouse mode), not a choice, so Escape and then Enter resumes
// whatever lies under the pointer. A click runs the entry under it.
int menuKey = 0;
void PressMenuKey() { PressKey(menuKey); }

TEST_F(CGameHost, ThePointerChoosesOnceItMovesAndAClickRunsTheEntryUnderIt) {
    LogCapture log;
    StartForMap();
    cls.state = CA_ACTIVE;
    cls.keyCatchers = 0;
    // The module learns the state, and so the menu's entries, at a refresh.
    CL_CGameRendering();
    // On the 640 x 480 screen the rows are Resume y 204-239, Disconnect
    // 240-275 and Quit 276-311, for x 200-439.
    const int QUIT_Y = 290, DISCONNECT_Y = 250, X = 320;
    const struct {
        const char* what;
        std::vector<std::pair<int, int>> positions;
        int key;
        std::vector<std::string> runs;
    } cases[] = {
        {"first position over Quit, Enter", {{X, QUIT_Y}}, 13, {}},
        {"first position again over Quit", {{X, QUIT_Y}, {X, QUIT_Y}}, 13, {}},
        {"a move onto Disconnect, Enter", {{X, QUIT_Y}, {X, DISCONNECT_Y}}, 13, {"disconnect"}},
        {"a move off the entries keeps the choice", {{X, QUIT_Y}, {X, DISCONNECT_Y}, {20, 20}}, 13, {"disconnect"}},
        {"a click on Quit", {{X, QUIT_Y}}, 178, {"quit"}},
        {"a click beside the entries", {{X, QUIT_Y}, {20, QUIT_Y}}, 178, {}},
    };
    Cmd_AddCallbackCommand("test_menu_key", &PressMenuKey);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Run("toggleMenu");
        ASSERT_EQ(cls.keyCatchers & KEYCATCH_CGAME, KEYCATCH_CGAME);
        for (const auto& at : c.positions) CL_CGameVM().SendMousePosEventMsg(at.first, at.second);
        menuKey = c.key;
        DeferredEnv env;
        Cmd::ExecuteCommand("test_menu_key", false, &env);
        EXPECT_EQ(env.next, c.runs);
        // A choice closes the menu; a click beside the entries is none.
        const bool chose = c.key == 13 || !c.runs.empty();
        EXPECT_EQ((cls.keyCatchers & KEYCATCH_CGAME) == 0, chose);
        if (!chose) Run("toggleMenu");
    }
    Cmd_RemoveCallbackCommand("test_menu_key");
}

TEST_F(CGameHost, RefusesCallsOutsideItsFamilies) {
    Start();
    const struct {
        const char* script;
        const char* drop;
    } cases[] = {
        {"raw 0x80000", "Bad major game syscall number: 8"},
        {"raw 0x70002", "Bad CGame Command Buffer syscall minor number: 2"},
        {"shm 127", "Buffer is too small, size is 127"},
        {"raw 16", "Bad CGame QVM syscall minor number: 16"},
        {"raw 39", "Bad CGame QVM syscall minor number: 39"},
        {"raw 90", "Bad CGame QVM syscall minor number: 90"},
        {"raw 0x70001 5", "Reader: Unread bytes at end of message"},
        {"entry 0x10028", "Bad major CGame Command Buffer number: 1"},
        {"entry 23", "Bad minor CGame QVM Command Buffer number: 23"},
        {"entry 53", "Bad minor CGame QVM Command Buffer number: 53"},
        {"entity 257", "IPC: Too many bones for refSkeleton_t: 257"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        if (!CL_CGameRunning()) Start();
        EXPECT_EQ(TestSupport::DropMessage([&] { Script(c.script); }), c.drop);
        // A refused module is ended by the drop's handling.
        CL_ShutdownCGame();
    }
    Start();
    NullRenderer::ClearCalls();
    EXPECT_EQ(Script("entity 256"), std::vector<std::string>{"entity: "});
    EXPECT_EQ(RendererCalls({"RE_AddRefEntityToScene"}).size(), 1u);
}

TEST_F(CGameHost, FirstSnapshotMakesTheClientActive) {
    LogCapture log;
    StartForMap();
    view.AddSnapshot(3, {}, 0, 4500);
    Cvar_SetString("activeAction", "set cg.test.action ran");
    SetLatched("cl_useMumble", "1");
    cvar_modifiedFlags &= ~CVAR_USERINFO;
    CL_FirstSnapshot();
    EXPECT_EQ(cls.state, CA_ACTIVE);
    EXPECT_EQ(view.firstSnapshotTime, 4500);
    EXPECT_STREQ(Cvar_StringValue("activeAction"), "");
    EXPECT_NE(cvar_modifiedFlags & CVAR_USERINFO, 0);
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(Cvar::GetValue("cg.test.action"), "ran");
    // No positional-audio application runs here.
    EXPECT_TRUE(log.Has("Mumble: Linking to Mumble application failed"));
    EXPECT_FALSE(CL_MumbleLinked());

    // One that runs: its link gets our game's name.
    std::string name = "/MumbleLink." + std::to_string(getuid());
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_NE(fd, -1);
    ASSERT_EQ(ftruncate(fd, 10580), 0);
    CL_FirstSnapshot();
    EXPECT_TRUE(log.Has("Mumble: Linking to Mumble application okay"));
    EXPECT_TRUE(CL_MumbleLinked());
    void* region = mmap(nullptr, 10580, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(region, MAP_FAILED);
    const uint8_t* bytes = static_cast<const uint8_t*>(region);
    const wchar_t* gameName = reinterpret_cast<const wchar_t*>(bytes + 44);
    EXPECT_EQ(std::wstring(gameName), L"Korvessa");
    // Every frame: the link's version and tick, who we are and where we play.
    cls.servername = "127.0.0.1:27961";
    clGame.clientNum = 3;
    CL_UpdateMumbleLink();
    CL_UpdateMumbleLink();
    uint32_t version = 0, tick = 0, contextLength = 0;
    std::memcpy(&version, bytes, 4);
    std::memcpy(&tick, bytes + 4, 4);
    std::memcpy(&contextLength, bytes + 2128, 4);
    EXPECT_EQ(version, 2u);
    EXPECT_EQ(tick, 2u);
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(bytes + 1104)), L"3");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 2132), contextLength), "127.0.0.1:27961");
    EXPECT_EQ(std::wstring(gameName), L"Korvessa");
    munmap(region, 10580);
    close(fd);
    shm_unlink(name.c_str());
    CL_CloseMumbleLink();
    EXPECT_TRUE(log.Has("Mumble: Unlinking from Mumble application"));
    EXPECT_FALSE(CL_MumbleLinked());
    SetLatched("cl_useMumble", "0");
    cls.servername.clear();
    clGame.clientNum = 0;
}

TEST(MumbleLink, PlacementIsInTheVoiceApplicationsAxesAndMetres) {
    std::vector<uint8_t> region(10580, 0);
    // Facing along the game's y axis (to the left of its x), upright.
    const float position[3] = {10, 20, 30};
    const float axis[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    CL_WriteMumblePlacement(region.data(), position, axis, 0.5f);
    auto floats = [&](size_t offset) {
        std::vector<float> v(9);
        std::memcpy(v.data(), region.data() + offset, 36);
        return v;
    };
    // x right = -game y, y up = game z, z forward = game x.
    std::vector<float> expected = {-10, 15, 5, -1, 0, 0, 0, 1, 0};
    EXPECT_EQ(floats(8), expected) << "avatar";
    EXPECT_EQ(floats(1068), expected) << "camera";
    EXPECT_EQ(region[44], 0) << "the name is left alone";
}

} // namespace
