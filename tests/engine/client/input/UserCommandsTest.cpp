// The user-command builder: buttons pressed and released by keys at given
// times, held fractions, double taps, mouse acceleration, joystick axes, and
// the cgame's buttons.
#include "engine/client/input/UserCommands.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <cmath>
#include <string>
#include <vector>

#include "engine/client/Client.h"
#include "engine/client/connection/cl_cgame_state.h"
#include "engine/client/input/Keys.h"
#include "engine/core/Command.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/LegacyCvar.h"
#include "support/LogCapture.h"

namespace {

// Drives the user-command builder through console commands and directly written client state, then
// compares the built records and view angles with worked-out values. A case usually calls Sync to
// settle the interval, sends presses and releases through Key at millisecond times, and ends with
// CL_CreateNewCommands. The builder works on process-wide state (cl, cls, cvars, button states),
// so the fixture resets it around a test and the tables release their buttons between rows. The
// shared base time moves forward from test to test, while some tables repeat their rows close to
// the clock's wrap.
constexpr int T = 100000;
// An event that carries no time.
constexpr int NO_TIME = -1;
// A start just before the 32-bit millisecond clock wraps (after 24.8 days):
// the events of a case fall on both sides of it.
constexpr int BEFORE_WRAP = INT32_MAX - 40;

// t + ms on the 32-bit clock, which wraps.
int At(int t, int ms) { return static_cast<int>(static_cast<uint32_t>(t) + static_cast<uint32_t>(ms)); }

// Registers the client's commands and cvars for one test and takes the commands away again, so a
// test may change cvars, key catchers and connection state freely. The helpers only issue
// commands; the expectations stay in the tests.
class UserCommands : public ::testing::Test {
protected:
    void SetUp() override {
        CL_InitConsoleAndInput();
        CL_RegisterInputCvars();
        // Tests leave some of these changed: the pitch test ends with cl_pitchspeed at 100000 and
        // the mouse filter test with sensitivity at 1. Without the reset the expected numbers
        // would depend on the order in which tests run.
        for (const char* name : {"cl_run", "cl_mouseAccel", "cl_mouseAccelStyle", "cl_mouseAccelOffset",
                                 "sensitivity", "m_filter", "cl_pitchspeed", "cl_yawspeed", "cl_doubletapdelay",
                                 "in_gameControllerAvailable", "cl_freelook"})
            Cvar_ResetByName(name);
        cls.state = CA_ACTIVE;
        cls.keyCatchers = 0;
        // The jump of 10 seconds keeps presses and taps of an earlier test far outside the
        // intervals looked at here.
        base += 10000;
    }
    void TearDown() override {
        Cmd::ExecuteCommand("setkeydata -1");
        CL_UnregisterCGameButtons();
        CL_RemoveCommands();
        CL_ClearClientState();
        cls.state = CA_DISCONNECTED;
    }

    // Runs "+name"/"-name" as the binding of key would, at time.
    void Key(const char* command, const char* key, int time) {
        // A button command finds the key and the time of its event in the key data, not in its
        // arguments, so the data must be set before the command runs. It is set back to -1
        // afterwards; otherwise a command run directly would look as if this key had caused it.
        Cmd::ExecuteCommand(Str::Format("setkeydata %d %s %d", Keyboard::KeyDataId(), Cmd::Escape(key), time));
        Cmd::ExecuteCommand(command);
        Cmd::ExecuteCommand("setkeydata -1");
    }
    // Two commands at t - 100 and t, so the next one at t + 100 has an
    // interval of 100 and no button carries held time into it.
    void Sync(int t) {
        // The first command absorbs whatever time has passed since the last one built, even when a
        // row near the wrap was followed by one back at base. The second then makes the previous
        // command time exactly t.
        CL_CreateNewCommands(At(t, -100), 10);
        CL_CreateNewCommands(t, 10);
    }

    // Each test starts well after the one before.
    static int base;
};
int UserCommands::base = T;

// The expected move is 127 times the held share of a 100 ms interval, with the fraction cut off.
// Two keys holding from 10 to 90 give 0.8 * 127 = 101.6, so 101; back for half the interval
// against a full forward gives 127 - 63.5 = 63.5, so 63.
TEST_F(UserCommands, HeldFractionsGiveTheMoves) {
    struct Event {
        const char* command;
        const char* key;
        int at;  // after the synchronising command
    };
    struct Case {
        const char* what;
        std::vector<Event> events;
        int forward;
    } cases[] = {
        {"held all the interval", {{"+forward", "w", 0}}, 127},
        {"pressed halfway", {{"+forward", "w", 50}}, 63},
        {"pressed and released", {{"+forward", "w", 20}, {"-forward", "w", 70}}, 63},
        {"press without an event time counts from 0", {{"+forward", "w", NO_TIME}}, 127},
        {"release without an event time adds half the interval", {{"+forward", "w", 10}, {"-forward", "w", NO_TIME}},
         63},
        {"two keys: the button ends with the second",
         {{"+forward", "w", 10}, {"+forward", "UPARROW", 30}, {"-forward", "w", 40}, {"-forward", "UPARROW", 90}},
         101},
        {"key repeat does not re-arm", {{"+forward", "w", 10}, {"+forward", "w", 60}, {"-forward", "w", 60}}, 63},
        {"back against forward", {{"+forward", "w", 0}, {"+back", "s", 50}}, 63},
        {"typed at the console: nothing", {{"+forward", "", 0}}, 0},
    };
    for (const Case& c : cases) {
        for (bool acrossTheWrap : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (acrossTheWrap ? ", across the clock's wrap" : ""));
            // The assignment belongs to the last operand, so base moves on only for the ordinary
            // run; the wrap run starts at the same fixed time for every row.
            int t = acrossTheWrap ? BEFORE_WRAP : base += 1000;
            Sync(t);
            for (const Event& e : c.events) {
                // An empty key name runs the bare command with no key data set, as typing it
                // would.
                if (e.key[0] == '\0')
                    Cmd::ExecuteCommand(e.command);
                else
                    Key(e.command, e.key, e.at == NO_TIME ? 0 : At(t, e.at));
            }
            usercmd_t cmd = CL_CreateNewCommands(At(t, 100), 10);
            EXPECT_EQ(cmd.forwardmove, c.forward);
            EXPECT_EQ(CL_UserCmdClock().interval, 100u);
            // The argument makes the release drop whatever keys still hold the button. Rows such
            // as the first never release theirs, and a held button would add to the next row.
            Cmd::ExecuteCommand("-forward x");
            Cmd::ExecuteCommand("-back x");
        }
    }
}

// Building again at the time of the last command leaves an interval of 0, so the held share can't
// be a quotient. A button that is down then counts in full, one already released counts as
// nothing, and one pressed and released since the last command also counts in full.
TEST_F(UserCommands, ACommandIntervalOfZeroDividesNothing) {
    Sync(base);
    EXPECT_EQ(CL_CreateNewCommands(base, 0).forwardmove, 0);
    EXPECT_EQ(CL_UserCmdClock().interval, 0u);
    Key("+forward", "w", base);
    EXPECT_EQ(CL_CreateNewCommands(base, 0).forwardmove, 127);
    Key("-forward", "w", base);
    EXPECT_EQ(CL_CreateNewCommands(base, 0).forwardmove, 0);
    // Held and released inside the interval.
    Key("+back", "s", base);
    Key("-back", "s", base + 5);
    EXPECT_EQ(CL_CreateNewCommands(base, 0).forwardmove, -127);
}

TEST_F(UserCommands, ReleaseWithAnArgumentLetsGoOfEveryKey) {
    int t = base;
    Sync(t);
    Key("+forward", "w", t);
    Key("+forward", "UPARROW", t);
    // The argument stands in for key data: both holding keys are dropped at once, where a plain
    // release would have to come from each key in turn.
    Cmd::ExecuteCommand("-forward 1");
    EXPECT_FALSE(CL_ButtonHeld(BUTTON_FORWARD));
    // Without held time added: the fraction starts from the press.
    EXPECT_EQ(CL_CreateNewCommands(t + 100, 10).forwardmove, 0);
}

TEST_F(UserCommands, AThirdKeyIsIgnored) {
    // The message about the third key is looked for at debug level, so the level is lowered first
    // and put back to notice at the end for the tests that follow.
    Cvar::SetValue("logs.logLevel.default", "debug");
    LogCapture log;
    Key("+forward", "w", base);
    Key("+forward", "UPARROW", base);
    Key("+forward", "KP_8", base);
    EXPECT_TRUE(log.Has("Three keys down for a button!"));
    // A button keeps two holding keys. Releasing those two must therefore free it although KP_8
    // was never released; had the third press replaced one of them, the button would still be
    // held.
    Key("-forward", "w", base + 1);
    Key("-forward", "UPARROW", base + 2);
    // The third key never held it.
    EXPECT_FALSE(CL_ButtonHeld(BUTTON_FORWARD));
    Cvar::SetValue("logs.logLevel.default", "notice");
}

// The speed button reverses cl_run, so walking results from exactly one of "speed held" and
// "cl_run 0"; a walking move is 64 instead of 127 and sets the walking bit. Opposite buttons
// cancel out, and strafe turns the left and right buttons from turning into side moves.
TEST_F(UserCommands, KeyMovesAndTurns) {
    struct Case {
        std::vector<const char*> buttons;
        const char* run;
        int forward, right, up;
        bool walking;
        float yaw;
    } cases[] = {
        {{"forward"}, "1", 127, 0, 0, false, 0},
        {{"forward", "speed"}, "1", 64, 0, 0, true, 0},
        {{"forward"}, "0", 64, 0, 0, true, 0},
        {{"forward", "speed"}, "0", 127, 0, 0, false, 0},
        {{"back"}, "1", -127, 0, 0, false, 0},
        {{"moveleft", "moveright"}, "1", 0, 0, 0, false, 0},
        {{"moveright"}, "1", 0, 127, 0, false, 0},
        {{"moveup"}, "1", 0, 0, 127, false, 0},
        {{"movedown"}, "1", 0, 0, -127, false, 0},
        {{"left", "right"}, "1", 0, 0, 0, false, 0},
        {{"left"}, "1", 0, 0, 0, false, 14.0f},
        {{"strafe", "right"}, "1", 0, 127, 0, false, 0},
        {{"strafe", "left"}, "1", 0, -127, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buttons[0] + std::string(c.buttons.size() > 1 ? std::string("+") + c.buttons[1] : ""));
        Cvar_SetString("cl_run", c.run);
        int t = base += 1000;
        Sync(t);
        // Turning adds to the stored angle, so it has to start from zero for each row to compare
        // the turn alone.
        cl.viewangles[1] = 0;
        for (const char* name : c.buttons) Key(Str::Format("+%s", name).c_str(), "hw:a", t);
        // A frame of 100 ms turns by 140 degrees per second.
        usercmd_t cmd = CL_CreateNewCommands(t + 100, 100);
        EXPECT_EQ(cmd.forwardmove, c.forward);
        EXPECT_EQ(cmd.rightmove, c.right);
        EXPECT_EQ(cmd.upmove, c.up);
        EXPECT_EQ((cmd.buttons & USERCMD_BUTTON_WALKING) != 0, c.walking);
        EXPECT_NEAR(cl.viewangles[1], c.yaw, 1e-4);
        for (const char* name : c.buttons) Cmd::ExecuteCommand(Str::Format("-%s x", name));
    }
}

// At 100000 degrees per second, 100 ms would turn the pitch by 10000 degrees. The limit applies to
// the change from the angle before the command, not to the angle itself, so 10 becomes 100 and the
// next command brings it back to 10.
TEST_F(UserCommands, PitchChangesAtMostNinetyDegreesPerCommand) {
    Cvar_SetString("cl_pitchspeed", "100000");
    Sync(base);
    cl.viewangles[0] = 10;
    Key("+lookdown", "hw:a", base);
    CL_CreateNewCommands(base + 100, 100);
    EXPECT_FLOAT_EQ(cl.viewangles[0], 100);
    // Without this release the two look buttons would pull against each other in the next command.
    Cmd::ExecuteCommand("-lookdown x");
    Key("+lookup", "hw:a", base + 100);
    CL_CreateNewCommands(base + 200, 100);
    EXPECT_FLOAT_EQ(cl.viewangles[0], 10);
}

// Angles travel as 16 bits for a full turn, the number of turns being dropped: -90 degrees is
// -16384, which wraps to 49152; 45 is 8192; and 360.5 is 65627, which leaves 91. The first cgame
// value keeps only its low byte, so 0x1ff arrives as 0xff.
TEST_F(UserCommands, AnglesAndRecordFields) {
    Sync(base);
    cl.viewangles[0] = -90;
    cl.viewangles[1] = 45;
    cl.viewangles[2] = 360.5f;
    cl.serverTime = 1234;
    cl.cgameUserCmdValueA = 0x1ff;
    cl.cgameUserCmdValueB = 7;
    usercmd_t cmd = CL_CreateNewCommands(base + 10, 10);
    EXPECT_EQ(cmd.angles[0], 49152);
    EXPECT_EQ(cmd.angles[1], 8192);
    EXPECT_EQ(cmd.angles[2], 91);
    EXPECT_EQ(cmd.serverTime, 1234);
    EXPECT_EQ(cmd.cgameValueA, 0xff);
    EXPECT_EQ(cmd.cgameValueB, 7);
    // Far past one turn, beyond what fits an int once scaled.
    cl.viewangles[2] = 360.0f * 100000;
    // 100000 whole turns scale to 6553600000, more than a 32-bit int holds, so the reduction to
    // one turn has to survive that size and give exactly 0.
    EXPECT_EQ(CL_CreateNewCommands(base + 20, 10).angles[2], 0);

    cl.snapshotDeltaPitch = 16384;
    Cmd::ExecuteCommand("centerview");
    EXPECT_FLOAT_EQ(cl.viewangles[0], -90);
}

// CL_CreateNewCommands returns a record even while disconnected, as the key check here relies on.
// Only CL_CreateCmd looks at the connection state; it reports whether it built a command and
// stores it in the ring.
TEST_F(UserCommands, EngineBitsAndTheRing) {
    Sync(base);
    cls.keyCatchers = KEYCATCH_CONSOLE;
    EXPECT_EQ(CL_CreateNewCommands(base + 10, 10).buttons, USERCMD_BUTTON_TALK);
    cls.keyCatchers = 0;
    Keyboard::Key ctrl{Keyboard::Key::Kind::KEYNUM, Keyboard::K_CTRL};
    cls.state = CA_DISCONNECTED;
    CL_KeyEvent(ctrl, true, base);
    EXPECT_EQ(CL_CreateNewCommands(base + 20, 10).buttons, USERCMD_BUTTON_ANY);
    CL_KeyEvent(ctrl, false, base);
    EXPECT_EQ(CL_CreateNewCommands(base + 30, 10).buttons, 0);

    // Commands are built only while primed or active.
    const struct {
        connstate_t state;
        bool built;
    } states[] = {{CA_DISCONNECTED, false}, {CA_CONNECTED, false}, {CA_LOADING, false},
                  {CA_PRIMED, true},        {CA_ACTIVE, true}};
    for (const auto& s : states) {
        cls.state = s.state;
        int before = cl.cmdNumber;
        // A server time derived from the command number marks the record, so the check on the ring
        // slot can't pass on an older command.
        cl.serverTime = 500 + before;
        EXPECT_EQ(CL_CreateCmd(base + 40, 10), s.built) << s.state;
        EXPECT_EQ(cl.cmdNumber, before + (s.built ? 1 : 0));
        // The number is raised first and then masked, so the newest command sits at cmdNumber
        // itself and the ring is reused once the mask wraps.
        if (s.built) EXPECT_EQ(cl.cmds[cl.cmdNumber & CMD_MASK].serverTime, 500 + before);
    }
}

TEST_F(UserCommands, DoubleTaps) {
    // At each "build" a command; the direction it carries is checked.
    struct Step {
        const char* command;  // null: build a command
        int at;
    };
    // The taps list holds one entry per null step, in order. In the first row the presses at 5 and
    // 25 are 20 ms apart and the third command carries 3; in the second row they are 395 ms apart,
    // which is outside the window, and no direction is reported.
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<int> taps;
    } cases[] = {
        {"forward twice in the window",
         {{"+forward", 5}, {nullptr, 10}, {"-forward", 15}, {nullptr, 20}, {"+forward", 25}, {nullptr, 30}},
         {0, 0, 3}},
        {"second press too late",
         {{"+forward", 5}, {nullptr, 10}, {"-forward", 15}, {nullptr, 20}, {"+forward", 400}, {nullptr, 400}},
         {0, 0, 0}},
        {"taps right after a detection are not looked at",
         {{"+moveup", 5},
          {nullptr, 10},
          {"-moveup", 15},
          {nullptr, 20},
          {"+moveup", 25},
          {nullptr, 30},
          {"-moveup", 35},
          {nullptr, 40},
          {"+moveup", 45},
          {nullptr, 50}},
         {0, 0, 5, 0, 0}},
        {"the latest direction wins",
         {{"+moveleft", 5},
          {nullptr, 10},
          {"-moveleft", 15},
          {nullptr, 20},
          {"+moveright", 25},
          {nullptr, 30},
          {"-moveright", 35},
          {nullptr, 40},
          {"+moveright", 45},
          {nullptr, 50}},
         {0, 0, 0, 0, 2}},
        {"back", {{"+back", 5}, {nullptr, 10}, {"-back", 15}, {nullptr, 20}, {"+back", 25}, {nullptr, 30}}, {0, 0, 4}},
    };
    for (const Case& c : cases) {
        for (bool acrossTheWrap : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (acrossTheWrap ? ", across the clock's wrap" : ""));
            // Near the wrap a step at 45 ms falls on INT32_MIN + 4, so the gap to a press at 25 ms
            // only comes out as 20 if the times are subtracted modulo 32 bits.
            int t = acrossTheWrap ? BEFORE_WRAP : base += 5000;
            // The wrap runs reuse the same clock times row after row, so each run starts from
            // cleared client state.
            CL_ClearClientState();
            Sync(t);
            std::vector<int> taps;
            for (const Step& step : c.steps) {
                if (step.command)
                    Key(step.command, "hw:a", At(t, step.at));
                else
                    taps.push_back(CL_CreateNewCommands(At(t, step.at), 10).doubleTap);
            }
            EXPECT_EQ(taps, c.taps);
            for (const char* name : {"-forward x", "-back x", "-moveleft x", "-moveright x", "-moveup x"})
                Cmd::ExecuteCommand(name);
        }
    }
}

// The angle is counts * sensitivity * 0.022, so 10 counts at sensitivity 5 turn 1.1 degrees. With
// acceleration on, the sensitivity enters twice. Linear: (30, 40) over 10 ms is a rate of 5, so 30
// * 5 * (5 + 0.5 * 5) * 0.022 = 24.75. Power curve: 20 counts at rate 2 give 20 + 5 * (2/5)^2 =
// 20.8, times 25 * 0.022 = 11.44.
TEST_F(UserCommands, MouseAndAcceleration) {
    struct Case {
        const char* what;
        int dx, dy;
        const char* accel;
        const char* style;
        int interval;
        float yaw, pitch;
        const char* offset = "5";
    } cases[] = {
        {"no acceleration", 10, 0, "0", "0", 10, -1.1f, 0},
        {"linear", 30, 40, "0.5", "0", 10, -24.75f, 33.0f},
        {"power curve", -20, 0, "2", "1", 10, 11.44f, 0},
        {"linear over no time", 3, 4, "0.5", "0", 0, -2.475f, 3.3f},
        {"power curve over no time", 5, 0, "1", "1", 0, -5.5f, 0},
        {"power curve with no offset", 5, 0, "0.5", "1", 10, -2.75f, 0, "0"},
        {"power curve with a negative offset", 5, 0, "0.5", "1", 10, -2.75f, 0, "-2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Cvar_SetString("cl_mouseAccel", c.accel);
        Cvar_SetString("cl_mouseAccelStyle", c.style);
        Cvar_SetString("cl_mouseAccelOffset", c.offset);
        int t = base += 1000;
        Sync(t);
        cl.viewangles[0] = cl.viewangles[1] = 0;
        // Motion gathers in the slot that mouseIndex names at the moment, so the index is read
        // afresh before each build.
        cl.mouseDx[cl.mouseIndex] = c.dx;
        cl.mouseDy[cl.mouseIndex] = c.dy;
        CL_CreateNewCommands(t + c.interval, 10);
        EXPECT_EQ(CL_UserCmdClock().interval, static_cast<unsigned>(c.interval));
        EXPECT_NEAR(cl.viewangles[1], c.yaw, 1e-3);
        EXPECT_NEAR(cl.viewangles[0], c.pitch, 1e-3);
    }
}

// The filter averages the motion of the current and the previous command. 100 counts become 50 in
// each of two commands, 50 * 0.022 = 1.1 degrees each time, and the third adds nothing because
// both slots are empty by then.
TEST_F(UserCommands, MouseFilterSpreadsMotionOverTwoCommands) {
    Cvar_SetString("m_filter", "1");
    Cvar_SetString("sensitivity", "1");
    Sync(base);
    cl.viewangles[1] = 0;
    cl.mouseDx[cl.mouseIndex] = 100;
    CL_CreateNewCommands(base + 10, 10);
    EXPECT_NEAR(cl.viewangles[1], -1.1f, 1e-4);
    CL_CreateNewCommands(base + 20, 10);
    EXPECT_NEAR(cl.viewangles[1], -2.2f, 1e-4);
    CL_CreateNewCommands(base + 30, 10);
    EXPECT_NEAR(cl.viewangles[1], -2.2f, 1e-4);
    Cvar_SetString("m_filter", "0");
}

// While strafe is held both mouse directions become moves at 0.25 per count, so 100 counts give
// 25, and pulling down means backwards. With cl_freelook off only the vertical motion does so: 200
// counts give -50 and the pitch stays put.
TEST_F(UserCommands, MouseWithStrafeOrWithoutFreelookMoves) {
    Cvar_SetString("sensitivity", "1");
    Sync(base);
    Key("+strafe", "hw:a", base);
    cl.mouseDx[cl.mouseIndex] = 100;
    cl.mouseDy[cl.mouseIndex] = 100;
    usercmd_t cmd = CL_CreateNewCommands(base + 10, 10);
    EXPECT_EQ(cmd.rightmove, 25);
    EXPECT_EQ(cmd.forwardmove, -25);
    Cmd::ExecuteCommand("-strafe x");

    Cvar_SetString("cl_freelook", "0");
    cl.viewangles[0] = 0;
    cl.mouseDy[cl.mouseIndex] = 200;
    cmd = CL_CreateNewCommands(base + 20, 10);
    EXPECT_EQ(cmd.forwardmove, -50);
    EXPECT_FLOAT_EQ(cl.viewangles[0], 0);
}

// The default axes have their own scales: 0.25 for side, -0.25 for forward and 1 for up, while the
// angles also grow with the frame time of 0.1 s.
TEST_F(UserCommands, JoystickAxes) {
    Sync(base);
    cl.viewangles[0] = cl.viewangles[1] = 0;
    // Side 0, forward 1, up 2, pitch 3, yaw 4 by default.
    int axes[CL_JOYSTICK_AXES] = {100, 100, 50, 1000, 1000, 0};
    for (int i = 0; i < CL_JOYSTICK_AXES; ++i) cl.joystickAxis[i] = axes[i];
    usercmd_t cmd = CL_CreateNewCommands(base + 100, 100);
    EXPECT_EQ(cmd.rightmove, 25);
    EXPECT_EQ(cmd.forwardmove, -25);
    EXPECT_EQ(cmd.upmove, 50);
    EXPECT_NEAR(cl.viewangles[1], 0.1f * -0.022f * 1000, 1e-4);
    EXPECT_NEAR(cl.viewangles[0], 0.1f * 0.022f * 1000, 1e-4);

    // A game controller reads fixed axes at full scale.
    Cvar::SetValueForce("in_gameControllerAvailable", "1");
    int pad[CL_JOYSTICK_AXES] = {127, -200, 10, 0, 127, -127};
    for (int i = 0; i < CL_JOYSTICK_AXES; ++i) cl.joystickAxis[i] = pad[i];
    cl.viewangles[0] = cl.viewangles[1] = 0;
    cmd = CL_CreateNewCommands(base + 200, 100);
    EXPECT_EQ(cmd.rightmove, 127);
    // A reading of -200 doesn't fit the signed byte of a move and is limited to -128 instead of
    // wrapping round to 56.
    EXPECT_EQ(cmd.forwardmove, -128);
    EXPECT_EQ(cmd.upmove, 10);
    // A reading of 127 counts as a turn button held down, 140 degrees per second for 0.1 s. Axis
    // 3, the default pitch axis, is zero here while the pitch still moves, so the axis cvars are
    // not what picks the axes.
    EXPECT_NEAR(cl.viewangles[1], 14.0f, 1e-3);
    EXPECT_NEAR(cl.viewangles[0], -14.0f, 1e-3);
    Cvar::SetValueForce("in_gameControllerAvailable", "0");
}

TEST_F(UserCommands, AxisCvarsStayInsideTheAxisTable) {
    const struct {
        const char* value;
        const char* kept;
    } cases[] = {{"5", "5"}, {"0", "0"}, {"6", "0"}, {"-1", "0"}, {"100000", "0"}, {"x", "0"}};
    for (const char* name : {"j_pitch_axis", "j_yaw_axis", "j_forward_axis", "j_side_axis", "j_up_axis"}) {
        std::string before = Cvar::GetValue(name);
        for (const auto& c : cases) {
            // Starting from 0 makes a refused value visible: 5, the last index, is stored, while
            // 6, -1 and text leave the 0 in place.
            Cvar::SetValue(name, "0");
            Cvar::SetValue(name, c.value);
            EXPECT_EQ(Cvar::GetValue(name), c.kept) << name << " " << c.value;
        }
        Cvar::SetValue(name, before);
    }
    // The builder reads the stored axis the cvar names.
    Cvar::SetValue("j_up_axis", "5");
    Sync(base);
    cl.joystickAxis[5] = 40;
    EXPECT_EQ(CL_CreateNewCommands(base + 10, 10).upmove, 40);
    Cvar_ResetByName("j_up_axis");
}

TEST_F(UserCommands, CGameButtons) {
    // The bit of a button is its position in the list, and an empty name still takes a position.
    // That is why "use", the third entry, appears as 1 << 2.
    CL_RegisterCGameButtons("attack,,use");
    EXPECT_EQ(CL_ButtonCommandName(CL_ENGINE_BUTTONS + 0), "attack");
    EXPECT_EQ(CL_ButtonCommandName(CL_ENGINE_BUTTONS + 1), "");
    EXPECT_EQ(CL_ButtonCommandName(CL_ENGINE_BUTTONS + 2), "use");
    Sync(base);
    Key("+use", "hw:e", base);
    EXPECT_EQ(CL_CreateNewCommands(base + 10, 10).buttons, 1 << 2);
    Key("-use", "hw:e", base + 15);
    // Pressed and released between two commands still shows once.
    Key("+attack", "MOUSE1", base + 20);
    Key("-attack", "MOUSE1", base + 25);
    // The use button was still down for 5 ms of this interval but its bit is absent: a bit needs
    // the button held at the build or pressed since the last command. The quick attack qualifies
    // by its press, and only once.
    EXPECT_EQ(CL_CreateNewCommands(base + 30, 10).buttons, 1 << 0);
    EXPECT_EQ(CL_CreateNewCommands(base + 40, 10).buttons, 0);

    // A new list replaces the old one; an engine name keeps its meaning.
    CL_RegisterCGameButtons("forward,jump");
    EXPECT_FALSE(Cmd::CommandExists("+attack"));
    EXPECT_TRUE(Cmd::CommandExists("+jump"));
    Key("+forward", "hw:w", base + 40);
    usercmd_t cmd = CL_CreateNewCommands(base + 50, 10);
    EXPECT_EQ(cmd.buttons, 0);
    EXPECT_GT(cmd.forwardmove, 0);
    CL_UnregisterCGameButtons();
    EXPECT_TRUE(Cmd::CommandExists("+forward"));
    EXPECT_FALSE(Cmd::CommandExists("+jump"));

    LogCapture log;
    std::string list;
    // Builds b0 to b16, one name more than the 16 that can be registered, so the last is dropped
    // with a warning and the others still work.
    for (int i = 0; i < 17; ++i) list += Str::Format("%sb%d", i ? "," : "", i);
    CL_RegisterCGameButtons(list);
    EXPECT_TRUE(Cmd::CommandExists("+b15"));
    EXPECT_FALSE(Cmd::CommandExists("+b16"));
    EXPECT_TRUE(log.Has("cgame: some button commands left unregistered (\"b16\")"));

    // Names are cut to 98 characters.
    CL_RegisterCGameButtons(std::string(120, 'n'));
    EXPECT_TRUE(Cmd::CommandExists("+" + std::string(98, 'n')));
}

} // namespace
