// The cgame's service calls, made by our cgame in script mode against the
// fake client connection and the null renderer: each row is a script, its
// printed answers or the drop that refuses it.
#include <gtest/gtest.h>

#include "engine/client/cgame/cg_TestEnv.h"
#include "engine/client/input/KeyBindings.h"
#include "engine/client/input/Keys.h"
#include "engine/client/input/UserCommands.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "support/LogCapture.h"
#include "support/ScriptRows.h"

namespace {

using CGameTest::CGameEnv;

// Test fixture whose rows share one module for as long as it keeps running. What one row
// registers, binds or marks can still be there for the next, so the order of rows matters.
class CGameServices : public CGameEnv {
protected:
    using Row = TestSupport::ScriptRow;

    // Hands the row checker three callbacks: one starts the module only when none is running, one
    // runs a script, and one shuts the module down after a drop. A row that follows an expected
    // drop therefore gets a fresh module, while state set in the view beforehand stays.
    void Check(const std::vector<Row>& rows) {
        TestSupport::CheckScriptRows(
            rows, [&] { if (!CL_CGameRunning()) Start(); }, [&](const char* script) { return Script(script); },
            // A refused module is ended by the drop's handling.
            [](bool dropped) { if (dropped) CL_ShutdownCGame(); });
    }
};

TEST_F(CGameServices, Snapshots) {
    view.AddServerCommand("cp one");
    view.AddServerCommand("cp two");
    view.AddServerCommand("cp three");
    // Adds 32 snapshots, 9 to 40, with a time of 25 per number, so 39 reads 975 and 40 reads 1000.
    // The third argument is the command number: 2 for all but snapshot 40, which has 3. That is
    // why going back to 39 makes only "cp three" come again.
    for (int n = 9; n <= 40; n++) view.AddSnapshot(n, {1, 2}, n == 40 ? 3 : 2, n * 25);
    // 35 lies within the range just added, so its invalid answer comes from this flag, whereas 8
    // is invalid because it is older than any snapshot added.
    view.ring[35 % CG_PACKET_BACKUP].valid = false;
    Check({
        {"snapnum", {"snapnum: 40 1000"}},
        // The newer snapshot hands over the commands up to its number; an
        // older one after it sets the mark back, so the newer one again
        // hands over what lies between.
        {"snapshot 40\nsnapshot 39\nsnapshot 40\nsnapshot 40",
         {"snapshot: valid flags 0 ping 5 time 1000 ps 100 entities 2 [cp one] [cp two] [cp three]",
          "snapshot: valid flags 0 ping 5 time 975 ps 100 entities 2",
          "snapshot: valid flags 0 ping 5 time 1000 ps 100 entities 2 [cp three]",
          "snapshot: valid flags 0 ping 5 time 1000 ps 100 entities 2"}},
        {"snapshot 9\nsnapshot 8\nsnapshot 35",
         {"snapshot: valid flags 0 ping 5 time 225 ps 100 entities 2",
          "snapshot: invalid flags 0 ping 0 time 0 ps 0 entities 0",
          "snapshot: invalid flags 0 ping 0 time 0 ps 0 entities 0"}},
        {"snapshot 41", {}, "CL_GetSnapshot: snapshotNumber > cl.snapshot.messageNum"},
    });
}

TEST_F(CGameServices, ServerCommandsLeftBehind) {
    // The snapshot asks for commands up to 5 while the newest received is set to 4 below, so the
    // fifth cannot be handed over.
    view.AddSnapshot(1, {}, 5, 100);
    view.newestCommand = 4;
    Check({{"snapshot 1", {}, "CL_FillServerCommand: requested a command not received"}});
    // The next one to hand over has left the 256-entry ring.
    view.newestCommand = 300;
    // With the mark at 0 the next command is 1, but a ring of 256 whose newest is 300 holds only
    // 45 to 300.
    view.lastExecuted = 0;
    view.AddSnapshot(2, {}, 300, 200);
    Check({{"snapshot 2", {}, "CL_FillServerCommand: a reliable command was cycled out"}});
    // While a demo plays they are skipped.
    view.demoPlaying = true;
    // Puts the mark back so that the same 300 commands are pending again, this time with the demo
    // flag set.
    view.lastExecuted = 0;
    Check({{"snapshot 2", {"snapshot: valid flags 0 ping 5 time 200 ps 100 entities 0"}}});
    // Skipping still moves the mark up to the snapshot's command number.
    EXPECT_EQ(view.lastExecuted, 300);
}

TEST_F(CGameServices, UserCommands) {
    // The 64 commands from -53 to 10 can be read; -54 is too old and answers 0, while 11 is not
    // made yet and drops. The second number printed is ten times the command number, which shows
    // that the right one came back.
    view.cmdNumber = 10;
    Check({
        {"cmdnum\nusercmd 10\nusercmd -53\nusercmd -54", {"cmdnum: 10", "usercmd: 1 100", "usercmd: 1 -530",
                                                           "usercmd: 0 0"}},
        {"usercmd 11", {}, "CL_GetUserCmd: 11 >= 10"},
        {"setcmdvalue 3 4 0.5\nsnapnum", {"setcmdvalue: ", "snapnum: 0 0"}},
    });
    EXPECT_EQ(cl.cgameUserCmdValueA, 3);
    EXPECT_EQ(cl.cgameUserCmdValueB, 4);
    EXPECT_EQ(cl.cgameSensitivity, 0.5f);
}

TEST_F(CGameServices, TextsCutToTheModulesBuffer) {
    // The size counts the terminating zero: 3 leaves two characters and 1 leaves none. Zero and
    // negative sizes give an empty text, and the largest int must still return a short text whole.
    Check({
        {"quote 1 \"a b\"\nquote 100 \"a b\"\nquote 3 \"a b\"", {"quote: ", "quote: \"a b\"", "quote: \"a"}},
        {"quote 0 x\nquote -5 x", {"quote: ", "quote: "}},
        {"gettext 100 Hello\ngettext 3 Hello", {"gettext: Hello", "gettext: He"}},
        {"pgettext 100 menu Quit\nplural 100 apple apples 2", {"pgettext: Quit", "plural: apples"}},
        {"quote 2147483647 abc", {"quote: abc"}},
    });
}

// A model the renderer has no file for comes back as handle 0 with a
// warning naming it; one it has, quietly.
TEST_F(CGameServices, AMissingModelIsWarnedAbout) {
    // The module has to be up before the function is swapped, so that its own start uses the
    // normal one.
    if (!CL_CGameRunning()) Start();
    auto saved = re.RegisterModel;
    // Any nonzero handle would do for a model that is found; 7 shows that the renderer's answer
    // reaches the script unchanged.
    re.RegisterModel = [](const char* name) { return std::string(name) == "models/missing.md3" ? 0 : 7; };
    LogCapture log;
    std::vector<std::string> out = Script("model models/missing.md3\nmodel models/here.md3");
    // The renderer table is global, so the saved function goes back before anything else uses it.
    re.RegisterModel = saved;
    EXPECT_EQ(out, (std::vector<std::string>{"model: 0", "model: 7"}));
    EXPECT_TRUE(log.Has("Model 'models/missing.md3' not found.")) << log.Text();
    EXPECT_FALSE(log.Has("models/here.md3' not found")) << log.Text();
}

TEST_F(CGameServices, RendererRegistrationAndQueries) {
    // Registering the same name twice gives the same handle, as models/a.md3 shows. A 2 by 2
    // texture needs 16 bytes, four per pixel, so 15 is refused with handle 0, as is an empty size.
    Check({
        {"model models/a.md3\nmodel models/b.md3\nmodel models/a.md3\nskin s\nshader white 0\nanimation run",
         {"model: 1", "model: 2", "model: 1", "skin: 1", "shader: 1", "animation: 1"}},
        {"shadername 1\nbounds 1\nlight 0 0 0\ninpvs 0 0 0 1 1 1\ninpvvs 0 0 0 1 1 1",
         {"shadername: ", "bounds: 0 0 0 0 0 0", "light: 0", "inpvs: 0", "inpvvs: 0"}},
        {"marks 3 0 0\nmarks 3 5 2", {"marks: 0 0", "marks: 5 0"}},
        {"marks 3 -1 2", {}, "CG_CM_MARKFRAGMENTS: maxima of -1 points and 2 fragments are out of range"},
        {"marks 3 70000 2", {}, "CG_CM_MARKFRAGMENTS: maxima of 70000 points and 2 fragments are out of range"},
        // The module registered its three 2D materials at its start: the
        // generated texture is the fourth.
        {"gentexture 16 2 2\ngentexture 15 2 2\ngentexture 0 0 0", {"gentexture: 4", "gentexture: 0",
                                                                    "gentexture: 0"}},
        {"lerptag 1 tag_head 0\nskeleton 1\nboneindex 1 spine\nframerate 1\nnumframes 1",
         {"lerptag: -1 0", "skeleton: 0 0", "boneindex: -1", "framerate: 0", "numframes: 0"}},
        {"lerptag 1 tag 257", {}, "IPC: Too many bones for refSkeleton_t: 257"},
        {"vistest\nvisibility 1\ntexsize 1\ntoken 64", {"vistest: 1", "visibility: 0", "texsize: 0 0",
                                                         "token: 0 "}},
        {"loadworld maps/plaza.bsp\ntokens a\nremap a b 0", {"loadworld: ", "tokens: ", "remap: "}},
    });
    // Only accepted requests show up here: the mark maxima of -1 and 70000 and the two refused
    // textures never reach the renderer.
    EXPECT_EQ(RendererCalls({"R_MarkFragments", "RE_GenerateTexture", "RE_LoadWorldMap", "R_RemapShader"}),
              (std::vector<std::string>{"R_MarkFragments(3 0 0)", "R_MarkFragments(3 5 2)", "RE_GenerateTexture(2 2)",
                                        "RE_LoadWorldMap(maps/plaza.bsp)", "R_RemapShader(a b 0)"}));
}

TEST_F(CGameServices, KeysAndCatchers) {
    cls.keyCatchers = KEYCATCH_CONSOLE;
    // The module cannot clear the console's catcher bit: setting 0 leaves 1, and setting 2 gives
    // 3. Key numbers out of range have character 0, and a command without a key gives an empty
    // list.
    Check({
        {"setcatcher 0\ngetcatcher\nsetcatcher 2\ngetcatcher", {"setcatcher: ", "getcatcher: 1", "setcatcher: ",
                                                                "getcatcher: 3"}},
        {"charforkey 4\ncharforkey -1\ncharforkey 100000", {"charforkey: 97", "charforkey: 0", "charforkey: 0"}},
        {"bind 2 120 0 +forward\nkeysfor 0 +forward +back", {"bind: ", "keysfor: [2:120][]"}},
        {"keysdown 2 120 3 4", {"keysdown: 00"}},
        {"setconsolekeys 3 53 3 41 0 0\nconsolekeys", {"setconsolekeys: ", "consolekeys: 3:53,3:41"}},
        {"buttons cgtestbutton,cgtestother", {"buttons: "}},
        {"bindteam 2\nkeyrelease\nreleasekeys\nclearbuttons\nmousemode 1",
         {"bindteam: ", "keyrelease: ", "releasekeys: ", "clearbuttons: ", "mousemode: "}},
    });
    // The binding made by the script must be in the engine's own table, not just in the module's
    // answer.
    EXPECT_EQ(Keyboard::GetBinding(Keyboard::KeyFromNumber(120), 0, false).value_or(""), "+forward");
    EXPECT_TRUE(Cmd::CommandExists("+cgtestother"));
    // Button commands, the console keys cvar and the bindings are global and outlive the fixture,
    // so they are undone here for later tests.
    CL_UnregisterCGameButtons();
    Cvar::SetValue("cl_consoleKeys", Cvar::FindCvar("cl_consoleKeys")->resetValue);
    Keyboard::ClearAllBindings();
}

TEST_F(CGameServices, SecretsStayWithTheEngine) {
    // The cvar needs a value, or the empty answer would prove nothing.
    Cvar::SetValue("rcon.client.password", "hunter2");
    Check({{"cvar rcon.client.password\ncvar activeAction", {"cvar: ", "cvar: "}}});
    Cvar::SetValue("rcon.client.password", "");
}

TEST_F(CGameServices, ClientCommandsAndTheScreen) {
    Check({{"clientcmd \"say hi\"\nupdatescreen\nupdatescreen", {"clientcmd: ", "updatescreen: ", "updatescreen: "}},
           // Without audio there are no samples.
           {"sound sound/beep.wav", {"sound: -1"}}});
    // The quotes only group the words into one argument; the command arrives without them.
    EXPECT_EQ(view.reliable, std::vector<std::string>{"say hi"});
    EXPECT_EQ(view.screenUpdates, 2);
}

TEST_F(CGameServices, ServerBrowser) {
    // 4095 is the last index of the 4096 global servers, so 4096 in the rows is the first one out
    // of range.
    view.global[4095].ping = 33;
    // Index -1 marks a whole list visible, up to entry 127, even though source 0 counts only 3
    // servers. Unknown sources and bad indices answer -1 for a ping and 0 for visibility. The ping
    // of 33 must be read before resetpings turns it into -1. A size of 10 holds the nine
    // characters of \hostname and the terminator.
    Check({
        {"servercount 1\nservercount 0\nservercount 3", {"servercount: 4096", "servercount: 3", "servercount: 0"}},
        {"serverping 1 4095\nserverping 1 4096\nserverping 3 0\nserverping 0 -1",
         {"serverping: 33", "serverping: -1", "serverping: -1", "serverping: -1"}},
        {"markvisible 0 -1 1\nisvisible 0 127\nisvisible 0 128\nmarkvisible 0 5 0\nisvisible 0 5\nisvisible 4 0",
         {"markvisible: ", "isvisible: 1", "isvisible: 0", "markvisible: ", "isvisible: 0", "isvisible: 0"}},
        {"resetpings 1\nserverping 1 4095\nupdatepings 1\nupdatepings 7",
         {"resetpings: ", "serverping: -1", "updatepings: 1", "updatepings: 0"}},
        {"serverinfo 1 7 100\nserverinfo 1 4096 100\nserverinfo 0 1 10",
         {"serverinfo: \\hostname\\server 1.7", "serverinfo: ", "serverinfo: \\hostname"}},
        {"serverstatus 127.0.0.1 10\nresetstatus", {"serverstatus: status of 1", "resetstatus: "}},
    });
    EXPECT_EQ(view.statusResets, 1);
}

} // namespace
