// The frame loop: configuration writing, pacing, the command buffer, time
// scaling, the server, delayed commands, the client and statistics.
#include "engine/sys/FrameLoop.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <time.h>

#include "engine/core/Command.h"
#include "engine/core/Cvar.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"
#include "engine/sys/ComponentHooks.h"
#include "engine/sys/EventQueue.h"

namespace Sys {

namespace {

// Runs one main loop frame at a time: it waits until the frame is due, turns the measured time
// into the frame's msec, and passes that to the server and then the client. Com_RunFrame drives
// the order, with the command buffer and the event loop run both before and after the server.
// WaitForFrame updates the two file-level time stamps by reference, and the next frame measures
// from them. RecordFrameTime should set both before the first frame, or that frame measures from
// 0.
Cvar::Cvar<bool> timedemo("demo.timedemo", "Whether to show timing statistics at the end of a demo", CVAR_CHEAT,
                          false);
Cvar::Cvar<int> fixedFrameTime("common.fixedFrameTime", "in milliseconds, forces the frame time, 0 for no effect",
                               CVAR_CHEAT, 0);
Cvar::Cvar<int> maxFramerate("common.framerate.max", "the max framerate, 0 for unlimited", 0, 125);
Cvar::Cvar<int> maxFramerateUnfocused("common.framerate.maxUnfocused",
                                      "the max framerate when the game is unfocused, 0 for unlimited", 0, 0);
Cvar::Cvar<int> maxFramerateMinimized("common.framerate.maxMinimized",
                                      "the max framerate when the game is minimized, 0 for unlimited", 0, 0);
Cvar::Cvar<int> watchdogTime("common.watchdogTime",
                             "seconds of server running without a map after which common.watchdogCmd is executed", 0,
                             60);
Cvar::Cvar<std::string> watchdogCmd("common.watchdogCmd", "the command triggered by the watchdog, empty for /quit", 0,
                                    "");
Cvar::Cvar<bool> showTraceStats("common.showTraceStats", "are physics traces stats printed each frame",
                                CVAR_CHEAT, false);

class SteadyClock : public FrameClock {
public:
    int64_t Milliseconds() override { return ElapsedMilliseconds64(); }
    void Sleep(int msec) override {
        // The nanosecond part must stay below one second, so 1500 becomes 1 s and 500000000 ns. An
        // interrupted nanosleep writes the remainder back into rest, and the loop sleeps just
        // that.
        timespec rest{msec / 1000, (msec % 1000) * 1000000L};
        while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {}
    }
};

// A legacy cvar of the client's start, read every frame: looked up by name
// until it exists, then read through its record.
class LegacyCvarRef {
public:
    // Keeps the pointer, not a copy, so the name must outlive the object; string literals do.
    explicit LegacyCvarRef(const char* name) : name_(name) {}
    int Integer() { return Find() ? cvar_->integer : 0; }
    float Value() { return Find() ? cvar_->value : 0.0f; }

private:
    // Only a successful lookup is remembered. Until then the readers give 0, which for "timescale"
    // means that ScaleFrameMsec leaves the time unscaled.
    bool Find() {
        if (!cvar_) cvar_ = Cvar_FindLegacy(name_);
        return cvar_ != nullptr;
    }
    const char* name_;
    legacyCvar_t* cvar_ = nullptr;
};

LegacyCvarRef comSpeeds("com_speeds");
LegacyCvarRef comMinimized("com_minimized");
LegacyCvarRef comUnfocused("com_unfocused");
LegacyCvarRef timescale("timescale");
LegacyCvarRef svRunning("sv_running");
LegacyCvarRef clRunning("cl_running");

int64_t frameTime = 0;
int64_t previousFrameTime = 0;
int frameNumber = 0;
bool configurationReady = false;

void Run(void (*hook)()) {
    if (hook) hook();
}

void PumpInput() { Run(GetComponentHooks().pumpInput); }

void PumpInputAndEvents() {
    PumpInput();
    Com_EventLoop();
}

// The frame's time stamps for "com_speeds", on the frame's clock, taken only
// in a frame that began with it on: one switched on halfway through a frame
// would measure from readings never taken.
class SpeedsClock {
public:
    explicit SpeedsClock(FrameClock& clock) : clock_(clock), on_(comSpeeds.Integer() != 0) {}
    int64_t Now() const { return on_ ? clock_.Milliseconds() : 0; }
    // Also off when the cvar was cleared during the frame.
    bool Report() const { return on_ && comSpeeds.Integer() != 0; }

private:
    FrameClock& clock_;
    bool on_;
};

int Between(int64_t earlier, int64_t later) { return static_cast<int>(std::min<int64_t>(later - earlier, INT_MAX)); }

} // namespace

FrameClock& SteadyFrameClock() {
    static SteadyClock clock;
    return clock;
}

// The first matching case wins: timedemo, minimized, unfocused, then the general limit. A state
// whose own limit is 0 falls through, so a minimized game without one may still get the unfocused
// limit. Division rounds down: 125 gives 8 ms, 60 gives 16.
int MinFrameMsec(const FrameLimits& limits) {
    if (limits.timedemo) return 1;
    if (limits.minimized && limits.maxMinimized > 0) return 1000 / limits.maxMinimized;
    if (limits.unfocused && limits.maxUnfocused > 0) return 1000 / limits.maxUnfocused;
    if (limits.max > 0) return 1000 / limits.max;
    return 1;
}

FrameLimits CurrentFrameLimits() {
    FrameLimits limits;
    limits.timedemo = timedemo.Get();
    limits.minimized = comMinimized.Integer() != 0;
    limits.unfocused = comUnfocused.Integer() != 0;
    limits.max = maxFramerate.Get();
    limits.maxUnfocused = maxFramerateUnfocused.Get();
    limits.maxMinimized = maxFramerateMinimized.Get();
    return limits;
}

int ScaleFrameMsec(int msec, int fixed, float timescale, bool serverRunning) {
    int limit = serverRunning ? MAX_SERVER_FRAME_MSEC : MAX_FRAME_MSEC;
    // A fixed time replaces the measured one and is not multiplied by the scale.
    if (fixed != 0) {
        msec = fixed;
        if (msec < 1 && timescale != 0) msec = 1;
    } else if (timescale != 0) {
        // Clamped in floating point: a huge scale must not overflow the int.
        float scaled = static_cast<float>(msec) * timescale;
        // Written as a negation so that NaN also ends up as 1. 8 ms at scale 0.1 is 0.8 and
        // becomes 1; 16 ms at scale 2 becomes 32.
        if (!(scaled >= 1)) msec = 1;
        else if (scaled > static_cast<float>(limit)) msec = limit;
        else msec = static_cast<int>(scaled);
    }
    // Also caps the paths not clamped above, a fixed time and a scale of 0: 300 ms with a local
    // server becomes 200.
    return std::min(msec, limit);
}

int WaitForFrame(FrameClock& clock, int minMsec, int64_t& previousTime, int64_t& now, void (*firstPump)(),
                 void (*pump)()) {
    auto measure = [&] {
        now = clock.Milliseconds();
        // After a step back, measuring restarts from the new reading; otherwise the difference
        // would be negative and the wait too long.
        if (now < previousTime) {
            previousTime = now;
            return 0;
        }
        return static_cast<int>(std::min<int64_t>(now - previousTime, INT_MAX));
    };
    int msec = measure();
    // Runs even when the frame is already due, so input is pumped at least once a frame.
    Run(firstPump);
    while (msec < minMsec) {
        // With a minimum of 200 ms and 20 elapsed, this sleeps 50, pumps and measures again. Time
        // spent in the pump counts towards the wait.
        clock.Sleep(std::min(minMsec - msec, MAX_FRAME_SLEEP_MSEC));
        Run(pump);
        msec = measure();
    }
    return msec;
}

// Keeps the low 32 bits, so the value wraps into negative numbers once the 64-bit time passes
// INT_MAX.
int FrameTime() { return static_cast<int>(static_cast<uint32_t>(frameTime)); }

int FrameNumber() { return frameNumber; }

void SetConfigurationReady(bool ready) { configurationReady = ready; }

bool ConfigurationReady() { return configurationReady; }

void RecordFrameTime(FrameClock& clock) {
    frameTime = clock.Milliseconds();
    previousFrameTime = frameTime;
}

} // namespace Sys

void Com_RunFrame(Sys::FrameServices& services, Sys::FrameClock& clock) {
    using namespace Sys;
    const ComponentHooks& hooks = GetComponentHooks();
    if (configurationReady) Run(hooks.writeConfiguration);

    SpeedsClock speeds(clock);
    int64_t t0 = speeds.Now();
    // Read before any event or command of this frame runs, so a limit changed by one of them
    // applies from the next frame.
    int minMsec = MinFrameMsec(CurrentFrameLimits());

    Com_EventLoop();
    // The first pump only gathers input, as the event loop has just run; the later ones also
    // dispatch it, so packets and keys are handled during a long wait.
    int msec = WaitForFrame(clock, minMsec, previousFrameTime, frameTime, &PumpInput, &PumpInputAndEvents);
    Run(hooks.inputWaitOver);
    Run(hooks.flushDeferredBinds);

    Cmd::ExecuteCommandBuffer();
    // frameTime is still the wait's last reading, so time spent in the commands, the server and
    // the client counts towards the next frame.
    previousFrameTime = frameTime;

    // Read after the command buffer, as a command there may have changed it; the value picks the
    // clamp.
    bool serverRunning = svRunning.Integer() != 0;
    msec = ScaleFrameMsec(msec, fixedFrameTime.Get(), timescale.Value(), serverRunning);

    int64_t t1 = speeds.Now();
    services.ServerFrame(msec);
    int64_t t2 = speeds.Now();
    // Handles what arrived while the server ran and delivers the loopback packets before the
    // client's frame.
    Com_EventLoop();
    Run(hooks.runDelayedCommands);
    // Runs what the delayed commands or the events just put into the buffer, still ahead of the
    // client.
    Cmd::ExecuteCommandBuffer();
    int64_t t3 = speeds.Now();

    if (clRunning.Integer() != 0) services.ClientFrame(msec);
    int64_t t4 = speeds.Now();

    if (speeds.Report()) {
        // The game module's time lies within the server's span and the renderer's within the
        // client's, so they are subtracted there and shown on their own: 12 ms of server frame
        // with 5 in the module prints sv 7, gm 5. The wait is part of sev but not of all, which
        // starts at t1.
        FrameStatistics stats = services.Statistics();
        // Asked for through a cvar: every frame's line is shown, never
        // suppressed as a repeat of one format.
        Log::DispatchNotice(Str::Format("frame:%i all:%3i sv:%3i sev:%3i cev:%3i cl:%3i gm:%3i rf:%3i bk:%3i", frameNumber,
                    Between(t1, t4), Between(t1, t2) - stats.gameModuleMsec, Between(t0, t1), Between(t2, t3),
                    Between(t3, t4) - stats.rendererFrontEndMsec - stats.rendererBackEndMsec,
                    stats.gameModuleMsec, stats.rendererFrontEndMsec, stats.rendererBackEndMsec));
    }
    if (showTraceStats.Get()) {
        // The call resets the counters, so it is made only when the line is printed.
        TraceCounters c = services.TakeTraceCounters();
        Log::DispatchNotice(Str::Format("%4i traces  (%ib %ip %it) %4i points", c.traces, c.brushTraces,
                                        c.patchTraces, c.triangleTraces, c.pointTests));
    }
    // A frame left by a throw does not get here and is not counted.
    ++frameNumber;
    // What this frame logged is on the disk before the next one can crash.
    Log::FlushLogFile();
}
