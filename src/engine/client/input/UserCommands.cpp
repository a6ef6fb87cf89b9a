// Buttons and the user-command builder.
#include "engine/client/input/UserCommands.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/client/input/Keys.h"
#include "engine/client/shared/ClientState.h"
#include "engine/client/shared/LegacyCvarTable.h"
#include "engine/core/Command.h"
#include "engine/core/Cvar.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"

// Turns button presses, mouse motion and joystick readings into one usercmd_t at a time. The +name
// and -name commands registered here reach CL_ButtonCommand_f, which notes keys and hold times in
// the shared buttons array, where the game module's buttons follow the engine's. CL_CreateCmd has
// CL_CreateNewCommands set cmdClock, turn the view and fill in the movement, then stores the
// result in cl.cmds. The clock has to be set first because the hold fractions and turning speeds
// come from it, and reading a fraction uses up the time a button has gathered.
const ClientButtonName clientButtonNames[CL_ENGINE_BUTTONS] = {
    {"moveup", BUTTON_MOVEUP},     {"movedown", BUTTON_MOVEDOWN},   {"left", BUTTON_LEFT},
    {"right", BUTTON_RIGHT},       {"forward", BUTTON_FORWARD},     {"back", BUTTON_BACK},
    {"lookup", BUTTON_LOOKUP},     {"lookdown", BUTTON_LOOKDOWN},   {"strafe", BUTTON_STRAFE},
    {"moveleft", BUTTON_MOVELEFT}, {"moveright", BUTTON_MOVERIGHT}, {"speed", BUTTON_SPEED},
    {"mlook", BUTTON_MLOOK},
};

namespace {

constexpr int PITCH = 0;
constexpr int YAW = 1;
// A longer gap counts as this many milliseconds: after a stall of 1500 ms the next command still
// covers 200.
constexpr unsigned MAX_COMMAND_INTERVAL = 200;
constexpr size_t MAX_CGAME_BUTTON_NAME = 98;

clientButton_t buttons[CL_ALL_BUTTONS];
// "+name" of each registered cgame button, empty for a free slot.
std::string cgameButtonCommands[CL_CGAME_BUTTONS];
// Whether the slot's two commands were added by it: a name another command
// already had keeps that command, which a later list must not remove.
bool cgameButtonOwned[CL_CGAME_BUTTONS];

// Direction 1..5 to its button.
const int doubleTapButtons[CL_DOUBLE_TAP_DIRECTIONS] = {-1, BUTTON_MOVELEFT, BUTTON_MOVERIGHT, BUTTON_FORWARD,
                                                        BUTTON_BACK, BUTTON_MOVEUP};

UserCmdClock cmdClock;
int lastCommandTime = 0;

const Client::LegacyCvarDef inputCvars[] = {
    {"cl_yawspeed", "140", 0},       {"cl_pitchspeed", "140", 0},      {"cl_anglespeedkey", "1.5", 0},
    {"cl_run", "1", 0},              {"sensitivity", "5", CVAR_ARCHIVE}, {"cl_mouseAccel", "0", 0},
    {"cl_mouseAccelStyle", "0", 0},  {"cl_mouseAccelOffset", "5", 0},  {"cl_showmouserate", "0", 0},
    {"cl_freelook", "1", CVAR_ARCHIVE}, {"in_gameControllerAvailable", "0", CVAR_ROM},
    {"cl_doubletapdelay", "250", 0}, {"m_pitch", "0.022", CVAR_ARCHIVE}, {"m_yaw", "0.022", 0},
    {"m_forward", "0.25", 0},        {"m_side", "0.25", 0},            {"m_filter", "0", CVAR_ARCHIVE},
    {"j_pitch", "0.022", 0},         {"j_yaw", "-0.022", 0},           {"j_forward", "-0.25", 0},
    {"j_side", "0.25", 0},           {"j_up", "1", 0},
};

// The axis numbers index the six stored axes: other numbers are refused
// when set, so the builder never reads past the table.
using AxisCvar = Cvar::Range<Cvar::Cvar<int>>;
AxisCvar pitchAxis("j_pitch_axis", "joystick axis for looking up and down", 0, 3, 0, CL_JOYSTICK_AXES - 1);
AxisCvar yawAxis("j_yaw_axis", "joystick axis for turning", 0, 4, 0, CL_JOYSTICK_AXES - 1);
AxisCvar forwardAxis("j_forward_axis", "joystick axis for moving forward", 0, 1, 0, CL_JOYSTICK_AXES - 1);
AxisCvar sideAxis("j_side_axis", "joystick axis for moving sideways", 0, 0, 0, CL_JOYSTICK_AXES - 1);
AxisCvar upAxis("j_up_axis", "joystick axis for moving up", 0, 2, 0, CL_JOYSTICK_AXES - 1);

// Read by name: the client's initialisation registers them, and a missing one
// reads as its default.
float Value(const char* name) {
    if (legacyCvar_t* cvar = Cvar_FindLegacy(name)) return cvar->value;
    for (const Client::LegacyCvarDef& def : inputCvars)
        if (std::strcmp(def.name, name) == 0) return std::strtof(def.value, nullptr);
    return 0.0f;
}
int Integer(const char* name) {
    if (legacyCvar_t* cvar = Cvar_FindLegacy(name)) return cvar->integer;
    return static_cast<int>(Value(name));
}

bool Active(int button) { return buttons[button].active; }
// Reading resets the button's gathered time, so a second read for the same command would find
// nothing of it. BUTTON_LEFT and BUTTON_RIGHT are therefore read either by AdjustAngles or, while
// strafing, by KeyMove, not by both.
float Fraction(int button) { return CL_ButtonHeldFraction(buttons[button]); }
int Trunc(float value) { return static_cast<int>(value); }
int8_t ClampByte(int value) { return static_cast<int8_t>(CL_ClampToSignedByte(value)); }

// Degrees per second times this give the turn for the frame: 16 ms is 0.016, or 0.024 with the
// speed button at the default factor of 1.5.
float AngleSpeed() {
    float speed = cmdClock.frameMsec * 0.001f;
    if (Active(BUTTON_SPEED)) speed *= Value("cl_anglespeedkey");
    return speed;
}

// Left raises yaw and looking down raises pitch. At the default 140 a button held for the full
// interval turns the view 2.24 degrees in a 16 ms frame.
void AdjustAngles() {
    float speed = AngleSpeed();
    if (!Active(BUTTON_STRAFE)) {
        cl.viewangles[YAW] -= speed * Value("cl_yawspeed") * Fraction(BUTTON_RIGHT);
        cl.viewangles[YAW] += speed * Value("cl_yawspeed") * Fraction(BUTTON_LEFT);
    }
    cl.viewangles[PITCH] -= speed * Value("cl_pitchspeed") * Fraction(BUTTON_LOOKUP);
    cl.viewangles[PITCH] += speed * Value("cl_pitchspeed") * Fraction(BUTTON_LOOKDOWN);
}

void KeyMove(usercmd_t& cmd) {
    int speed;
    // The speed button reverses cl_run. With cl_run 1 and the button held both sides are true,
    // which means walking at 64; with it released they differ, which means running at 127. With
    // cl_run 0 it is the other way round.
    if (Active(BUTTON_SPEED) == (Integer("cl_run") != 0)) {
        cmd.buttons |= USERCMD_BUTTON_WALKING;
        speed = 64;
    } else {
        cmd.buttons &= ~USERCMD_BUTTON_WALKING;
        speed = 127;
    }
    float side = 0;
    if (Active(BUTTON_STRAFE)) side = Trunc(Trunc(Fraction(BUTTON_RIGHT) * speed) - Fraction(BUTTON_LEFT) * speed);
    // Opposite buttons cancel, and strafing adds the turn buttons to the sidestep buttons: right
    // and moveright held throughout give 127 + 127 = 254, which ClampByte cuts to 127. Half an
    // interval at full speed gives 63 to the right or -63 to the left, as fractions are cut
    // towards zero.
    side = Trunc(Fraction(BUTTON_MOVERIGHT) * speed + side) - Fraction(BUTTON_MOVELEFT) * speed;
    float up = Trunc(Fraction(BUTTON_MOVEUP) * speed) - Fraction(BUTTON_MOVEDOWN) * speed;
    float forward = Trunc(Fraction(BUTTON_FORWARD) * speed) - Fraction(BUTTON_BACK) * speed;
    cmd.forwardmove = ClampByte(Trunc(forward));
    cmd.rightmove = ClampByte(Trunc(side));
    cmd.upmove = ClampByte(Trunc(up));
    cmd.doubleTap = 0;
}

// The times are of the 32-bit clock, which wraps: they are compared by their
// age, never with each other.
void DoubleTap(usercmd_t& cmd) {
    int now = cmdClock.now;
    // Times are noted only when a command is built, so the window is widened by a frame: 250 and
    // 16 ms give 266.
    int limit = Integer("cl_doubletapdelay") + cmdClock.frameMsec;
    auto age = [now](int time) { return Sys::MillisecondsBetween(time, now); };
    if (cl.lastDoubleTap != 0 && age(cl.lastDoubleTap) <= limit) return;

    int latest = 0;
    int latestAge = 0;
    auto consider = [&](int d, int time) {
        if (time == 0 || (latest != 0 && age(time) >= latestAge)) return;
        latest = d;
        latestAge = age(time);
    };
    for (int d = 1; d < CL_DOUBLE_TAP_DIRECTIONS; ++d) {
        consider(d, cl.doubleTapPressed[d]);
        consider(d, cl.doubleTapReleased[d]);
    }
    // A tap in one direction wipes the others, so left, right, left does not count as a double tap
    // of left.
    if (latest != 0) {
        for (int d = 1; d < CL_DOUBLE_TAP_DIRECTIONS; ++d)
            if (d != latest) cl.doubleTapPressed[d] = cl.doubleTapReleased[d] = 0;
    }

    for (int d = 1; d < CL_DOUBLE_TAP_DIRECTIONS; ++d) {
        int& pressed = cl.doubleTapPressed[d];
        int& released = cl.doubleTapReleased[d];
        // Pressed at 1000, let go at 1100 and pressed again at 1180 with a limit of 266: the first
        // press is 180 old and the release 80, so the command reports d. Holding on after the
        // first press changes nothing here, because released is still 0.
        if (Active(doubleTapButtons[d])) {
            if (pressed == 0) {
                pressed = now;
            } else if (released != 0 && age(pressed) < limit && age(released) < limit) {
                pressed = released = 0;
                cl.lastDoubleTap = now;
                cmd.doubleTap = static_cast<uint8_t>(d);
            }
            continue;
        }
        // The button is up. A press younger than the limit gets its release time, the half-way
        // state of a double tap; a longer hold is dropped, and so is a tap that waited too long
        // for its second press.
        if (pressed != 0) {
            if (released != 0) {
                if (age(pressed) >= limit) pressed = released = 0;
            } else if (age(pressed) < limit) {
                released = now;
            } else {
                pressed = released = 0;
            }
        } else if (released != 0 && age(released) >= limit) {
            // A release without its press; its time is measured, not the
            // clock's reading, which goes negative after 24 days.
            pressed = released = 0;
        }
    }
}

void MouseMove(usercmd_t& cmd) {
    float mx, my;
    int current = cl.mouseIndex;
    if (Integer("m_filter") != 0) {
        mx = (cl.mouseDx[0] + cl.mouseDx[1]) * 0.5f;
        my = (cl.mouseDy[0] + cl.mouseDy[1]) * 0.5f;
    } else {
        mx = static_cast<float>(cl.mouseDx[current]);
        my = static_cast<float>(cl.mouseDy[current]);
    }
    // The other slot is emptied and made current before the early return, so new motion does not
    // land on the counts just used. The used slot stays filled, since m_filter averages it with
    // the next one.
    cl.mouseIndex = current ^ 1;
    cl.mouseDx[cl.mouseIndex] = 0;
    cl.mouseDy[cl.mouseIndex] = 0;
    if (mx == 0.0f && my == 0.0f) return;

    float sensitivity = Value("sensitivity");
    float accel = Value("cl_mouseAccel");
    if (accel != 0.0f) {
        // A rate over no time is no rate: a zero interval counts as 1 ms.
        float t = static_cast<float>(cmdClock.interval ? cmdClock.interval : 1);
        if (Integer("cl_mouseAccelStyle") == 0) {
            // The speed in counts per millisecond adds to the sensitivity: motion of 30 and 40
            // over 10 ms is a rate of 5, and an acceleration of 0.1 on a sensitivity of 5 gives
            // the factor 5.5.
            float rate = std::sqrt(mx * mx + my * my) / t;
            float accelSensitivity = rate * accel + sensitivity;
            mx *= accelSensitivity;
            my *= accelSensitivity;
            if (Integer("cl_showmouserate") != 0) Log::Notice("rate: %f, accelSensitivity: %f", rate, accelSensitivity);
        } else {
            float offset = Value("cl_mouseAccelOffset");
            float ratex = std::fabs(mx) / t;
            float ratey = std::fabs(my) / t;
            // An offset of 0 or below would divide by zero or raise a negative
            // number to a fraction: the curve then adds nothing, never NaN.
            float powx = offset > 0 ? std::pow(ratex / offset, accel) : 0;
            float powy = offset > 0 ? std::pow(ratey / offset, accel) : 0;
            // The curve works on sizes, so the sign of the motion is put back here. With offset 5,
            // acceleration 2 and -100 counts over 10 ms the rate is 10, powx is 4 and mx becomes
            // -120 before the sensitivity.
            mx = (mx + (mx < 0 ? -powx : powx) * offset) * sensitivity;
            my = (my + (my < 0 ? -powy : powy) * offset) * sensitivity;
            if (Integer("cl_showmouserate") != 0)
                Log::Notice("ratex: %f, ratey: %f, powx: %f, powy: %f", ratex, ratey, powx, powy);
        }
    }
    mx *= sensitivity * cl.cgameSensitivity;
    my *= sensitivity * cl.cgameSensitivity;

    if (Active(BUTTON_STRAFE)) {
        cmd.rightmove = ClampByte(Trunc(cmd.rightmove + Value("m_side") * mx));
        cmd.forwardmove = ClampByte(Trunc(cmd.forwardmove - Value("m_forward") * my));
        return;
    }
    cl.viewangles[YAW] -= Value("m_yaw") * mx;
    if (Active(BUTTON_MLOOK) || Integer("cl_freelook") != 0)
        cl.viewangles[PITCH] += Value("m_pitch") * my;
    else
        cmd.forwardmove = ClampByte(Trunc(cmd.forwardmove - Value("m_forward") * my));
}

void JoystickMove(usercmd_t& cmd) {
    float speed = AngleSpeed();
    const int* axis = cl.joystickAxis;
    if (Integer("in_gameControllerAvailable") != 0) {
        // A reading of 127 turns at the whole cl_yawspeed or cl_pitchspeed. Axes 0 to 2 are added
        // unscaled to the movement the keys and mouse already gave.
        float k = speed * (1.0f / 127.0f);
        cl.viewangles[PITCH] += axis[5] * Value("cl_pitchspeed") * k;
        cl.viewangles[YAW] += axis[4] * Value("cl_yawspeed") * k;
        cmd.rightmove = ClampByte(cmd.rightmove + axis[0]);
        cmd.forwardmove = ClampByte(cmd.forwardmove + axis[1]);
        cmd.upmove = ClampByte(cmd.upmove + axis[2]);
        return;
    }
    float jYaw = Value("j_yaw"), jSide = Value("j_side"), jPitch = Value("j_pitch"), jForward = Value("j_forward");
    int yawValue = axis[yawAxis.Get()], sideValue = axis[sideAxis.Get()];
    int pitchValue = axis[pitchAxis.Get()], forwardValue = axis[forwardAxis.Get()];
    // The strafe button swaps what the yaw and side axes do, and the mlook button below does the
    // same for pitch and forward. The scale goes with the axis, not with its use.
    if (!Active(BUTTON_STRAFE)) {
        cl.viewangles[YAW] += speed * jYaw * yawValue;
        cmd.rightmove = ClampByte(cmd.rightmove + Trunc(jSide * sideValue));
    } else {
        cl.viewangles[YAW] += speed * jSide * sideValue;
        cmd.rightmove = ClampByte(cmd.rightmove + Trunc(jYaw * yawValue));
    }
    if (!Active(BUTTON_MLOOK)) {
        cl.viewangles[PITCH] += speed * jPitch * pitchValue;
        cmd.forwardmove = ClampByte(cmd.forwardmove + Trunc(jForward * forwardValue));
    } else {
        cl.viewangles[PITCH] += speed * jForward * forwardValue;
        cmd.forwardmove = ClampByte(cmd.forwardmove + Trunc(jPitch * pitchValue));
    }
    cmd.upmove = ClampByte(cmd.upmove + Trunc(Value("j_up") * axis[upAxis.Get()]));
}

// Through 64 bits: a yaw turned far enough would not fit an int.
int32_t AngleToShort(float angle) {
    // A full turn is 65536 steps and the mask wraps the rest: 90 degrees give 16384, and -90 give
    // 49152.
    return static_cast<int32_t>(static_cast<int64_t>(angle * 65536.0f / 360.0f) & 65535);
}

// The button a "+name"/"-name" command stands for, or -1.
int FindButton(Str::StringRef name) {
    // Only owned slots are compared. That skips free ones, whose empty command has no sign to cut
    // off, and names that belong to another command.
    for (int i = 0; i < CL_CGAME_BUTTONS; ++i) {
        const std::string& command = cgameButtonCommands[i];
        if (cgameButtonOwned[i] && Str::IsIEqual(Str::StringRef(command).substr(1), name)) return CL_ENGINE_BUTTONS + i;
    }
    for (const ClientButtonName& entry : clientButtonNames)
        if (Str::IsIEqual(name, entry.name)) return entry.button;
    return -1;
}

bool SameKey(Keyboard::Key a, Keyboard::Key b) { return a.kind == b.kind && a.id == b.id; }

void ButtonDown(clientButton_t& b, Keyboard::Key key, bool byBinding) {
    if (SameKey(b.down[0], key) || SameKey(b.down[1], key)) return;
    if (!Keyboard::IsRealKey(b.down[0])) {
        b.down[0] = key;
    } else if (!Keyboard::IsRealKey(b.down[1])) {
        b.down[1] = key;
    } else {
        Log::Debug("Three keys down for a button!");
        return;
    }
    if (b.active) return;
    b.downtime = byBinding ? static_cast<int32_t>(Keyboard::GetCurrentKeyTime()) : 0;
    b.active = true;
    // Stays set after the release, so a game module button tapped and let go between two commands
    // still reaches the next one.
    b.wasPressed = true;
}

void ButtonUp(clientButton_t& b, Keyboard::Key key, bool withArguments) {
    // Without a key to match, both places are emptied and the button stops, and the time since the
    // press is not counted.
    if (withArguments || !Keyboard::IsRealKey(key)) {
        b.down[0] = b.down[1] = {};
        b.active = false;
        return;
    }
    if (SameKey(b.down[0], key)) b.down[0] = {};
    else if (SameKey(b.down[1], key)) b.down[1] = {};
    if (Keyboard::IsRealKey(b.down[0]) || Keyboard::IsRealKey(b.down[1])) return;
    b.active = false;
    unsigned time = Keyboard::GetCurrentKeyTime();
    // The time held since the press or the last command is kept for CL_ButtonHeldFraction. Without
    // an event time, half the last interval stands in for it.
    if (time != 0)
        b.msec += Sys::MillisecondsBetween(b.downtime, static_cast<int>(time));
    else
        b.msec += static_cast<int32_t>(cmdClock.interval / 2);
}

void ButtonCommand() { CL_ButtonCommand_f(); }

} // namespace

clientButton_t* CL_GetButton(int button) {
    if (button < 0 || button >= CL_ALL_BUTTONS) return nullptr;
    return &buttons[button];
}

std::string CL_ButtonCommandName(int button) {
    if (button >= CL_ENGINE_BUTTONS && button < CL_ALL_BUTTONS) {
        const std::string& command = cgameButtonCommands[button - CL_ENGINE_BUTTONS];
        return command.empty() ? "" : command.substr(1);
    }
    for (const ClientButtonName& entry : clientButtonNames)
        if (entry.button == button) return entry.name;
    return "";
}

bool CL_ButtonHeld(int button) {
    const clientButton_t* b = CL_GetButton(button);
    return b && b->active;
}

void CL_ClearButtons() {
    for (clientButton_t& b : buttons) b = clientButton_t{};
}

void CL_RegisterInputCvars() { Client::RegisterLegacyCvars(inputCvars); }

void CL_RegisterButtonCommands(void (*add)(const char* name, void (*handler)())) {
    add("centerview", &CL_CenterView_f);
    // The names are temporaries, gone when add returns, so add has to copy what it keeps. One
    // handler serves all of them and finds its button from the command's own name.
    for (const ClientButtonName& entry : clientButtonNames) {
        add(("-" + std::string(entry.name)).c_str(), &ButtonCommand);
        add(("+" + std::string(entry.name)).c_str(), &ButtonCommand);
    }
}

void CL_ButtonCommand_f() {
    const Cmd::Args& args = Cmd::GetCurrentArgs();
    if (args.Argc() < 1 || args.Argv(0).empty()) return;
    const std::string& command = args.Argv(0);
    int button = FindButton(Str::StringRef(command).substr(1));
    if (button < 0) return;
    bool withArguments = args.Argc() > 1;
    Keyboard::Key key = withArguments ? Keyboard::Key{} : Keyboard::GetCurrentKey();
    bool byBinding = !withArguments && Keyboard::IsRealKey(key);
    if (command[0] == '+')
        ButtonDown(buttons[button], key, byBinding);
    else
        ButtonUp(buttons[button], key, withArguments);
}

void CL_CenterView_f() { cl.viewangles[PITCH] = -(cl.snapshotDeltaPitch * (360.0f / 65536.0f)); }

int CL_ClampToSignedByte(int value) {
    if (value < -128) return -128;
    if (value > 127) return 127;
    return value;
}

float CL_ButtonHeldFraction(clientButton_t& b) {
    // With an interval of 50 ms, a button pressed 20 ms ago and still down gives 0.4. The press
    // time then moves to now, so the next command counts from there and no time is counted twice.
    int held = b.msec;
    b.msec = 0;
    if (b.active) {
        // Held since the press, or without a press time for the whole interval
        // (the clock's reading itself would count as nothing once negative).
        held += b.downtime ? Sys::MillisecondsBetween(b.downtime, cmdClock.now) : static_cast<int>(cmdClock.interval);
        b.downtime = cmdClock.now;
    }
    if (cmdClock.interval == 0) return (held > 0 || b.active) ? 1.0f : 0.0f;
    float fraction = static_cast<float>(held) / static_cast<float>(cmdClock.interval);
    if (fraction < 0) return 0;
    if (fraction > 1) return 1;
    return fraction;
}

const UserCmdClock& CL_UserCmdClock() { return cmdClock; }

usercmd_t CL_CreateNewCommands(int now, int frameMsec) {
    // A time that runs backwards gives a negative difference, which becomes a huge unsigned number
    // and ends at the cap as well.
    unsigned interval = static_cast<unsigned>(Sys::MillisecondsBetween(lastCommandTime, now));
    if (interval > MAX_COMMAND_INTERVAL) interval = MAX_COMMAND_INTERVAL;
    lastCommandTime = now;
    cmdClock = {now, frameMsec, interval};

    // Taken before anything turns the view, so the limit of 90 degrees below covers buttons, mouse
    // and joystick together.
    float oldPitch = cl.viewangles[PITCH];
    AdjustAngles();

    usercmd_t cmd{};
    for (int i = 0; i < CL_CGAME_BUTTONS; ++i) {
        clientButton_t& b = buttons[CL_ENGINE_BUTTONS + i];
        if (b.active || b.wasPressed) cmd.buttons |= static_cast<uint16_t>(1u << i);
        b.wasPressed = false;
    }
    if (cls.keyCatchers != 0)
        cmd.buttons |= USERCMD_BUTTON_TALK;
    else if (Keyboard::KeysDownCount() > 0)
        cmd.buttons |= USERCMD_BUTTON_ANY;
    for (int d = 1; d < CL_DOUBLE_TAP_DIRECTIONS; ++d) buttons[doubleTapButtons[d]].wasPressed = false;

    // KeyMove goes first: it assigns the movement fields and zeroes doubleTap, while DoubleTap may
    // set that field afterwards and the mouse and joystick steps add to the movement.
    KeyMove(cmd);
    DoubleTap(cmd);
    MouseMove(cmd);
    JoystickMove(cmd);

    if (cl.viewangles[PITCH] - oldPitch > 90)
        cl.viewangles[PITCH] = oldPitch + 90;
    else if (oldPitch - cl.viewangles[PITCH] > 90)
        cl.viewangles[PITCH] = oldPitch - 90;

    cmd.cgameValueA = static_cast<uint8_t>(cl.cgameUserCmdValueA);
    cmd.cgameValueB = static_cast<uint8_t>(cl.cgameUserCmdValueB);
    cmd.serverTime = cl.serverTime;
    for (int i = 0; i < 3; ++i) cmd.angles[i] = AngleToShort(cl.viewangles[i]);
    return cmd;
}

bool CL_CreateCmd(int now, int frameMsec) {
    if (cls.state != CA_PRIMED && cls.state != CA_ACTIVE) return false;
    usercmd_t cmd = CL_CreateNewCommands(now, frameMsec);
    // The number is raised first, so cl.cmdNumber names the newest command; the mask makes cl.cmds
    // a ring in which it replaces the oldest.
    ++cl.cmdNumber;
    cl.cmds[cl.cmdNumber & CMD_MASK] = cmd;
    return true;
}

void CL_UnregisterCGameButtons() {
    for (int i = 0; i < CL_CGAME_BUTTONS; ++i) {
        std::string& command = cgameButtonCommands[i];
        if (command.empty()) continue;
        if (cgameButtonOwned[i]) {
            Cmd_RemoveCallbackCommand(command);
            Cmd_RemoveCallbackCommand("-" + command.substr(1));
        }
        command.clear();
        cgameButtonOwned[i] = false;
    }
}

void CL_RegisterCGameButtons(Str::StringRef list) {
    CL_UnregisterCGameButtons();
    size_t pos = 0;
    int slot = 0;
    while (pos < list.size()) {
        // Each comma moves on by one slot, so a,,b puts a in slot 0 and b in slot 2. The place in
        // the list thus decides the button's bit in cmd.buttons.
        if (list[pos] == ',') {
            ++pos;
            ++slot;
            continue;
        }
        if (slot >= CL_CGAME_BUTTONS) {
            Log::Warn("cgame: some button commands left unregistered (\"%s\")", list.substr(pos));
            return;
        }
        size_t end = pos;
        while (end < list.size() && list[end] != ',') ++end;
        std::string item = list.substr(pos, std::min(end - pos, MAX_CGAME_BUTTON_NAME)).str();
        // One existing command of the pair is enough to leave both alone. The slot still records
        // the name for CL_ButtonCommandName, but FindButton passes over it.
        bool taken = Cmd::CommandExists("+" + item) || Cmd::CommandExists("-" + item);
        if (!taken) {
            Cmd_AddCallbackCommand("-" + item, &ButtonCommand);
            Cmd_AddCallbackCommand("+" + item, &ButtonCommand);
        }
        cgameButtonCommands[slot] = "+" + item;
        cgameButtonOwned[slot] = !taken;
        if (end >= list.size()) return;
        pos = end + 1;
        ++slot;
    }
}
