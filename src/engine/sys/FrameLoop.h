// The main loop's frame: pacing, the command buffer, time scaling, the
// local server and the client. Main thread only.
#pragma once

#include <cstdint>

namespace Sys {

// Longest single sleep of the frame wait; input and events are pumped
// between sleeps.
constexpr int MAX_FRAME_SLEEP_MSEC = 50;
// The frame's msec is clamped to these, with and without a local server.
constexpr int MAX_SERVER_FRAME_MSEC = 200;
constexpr int MAX_FRAME_MSEC = 5000;

// The clock and the sleep of the frame loop, replaceable for tests.
class FrameClock {
public:
    virtual ~FrameClock() = default;
    // Milliseconds, 64-bit, never wrapping.
    virtual int64_t Milliseconds() = 0;
    // Sleeps about that many milliseconds (continuing after interruptions).
    virtual void Sleep(int msec) = 0;
};
// Sys::ElapsedMilliseconds64 and nanosleep.
FrameClock& SteadyFrameClock();

struct FrameStatistics {
    int gameModuleMsec = 0;
    int rendererFrontEndMsec = 0;
    int rendererBackEndMsec = 0;
};

struct TraceCounters {
    int traces = 0;
    int brushTraces = 0;
    int patchTraces = 0;
    int triangleTraces = 0;
    int pointTests = 0;
};

// What the frame runs above the system layer; the defaults run nothing.
class FrameServices {
public:
    virtual ~FrameServices() = default;
    // The local server's frame (SV_Frame); may throw a drop.
    virtual void ServerFrame(int /*msec*/) {}
    // The client's frame, called while "cl_running" is non-zero.
    virtual void ClientFrame(int /*msec*/) {}
    // Time spent this frame in the server-side game module and the renderer.
    virtual FrameStatistics Statistics() { return {}; }
    // The collision model's counters, reset by the call.
    virtual TraceCounters TakeTraceCounters() { return {}; }
};

struct FrameLimits {
    bool timedemo = false;
    bool minimized = false;
    bool unfocused = false;
    int max = 125;
    int maxUnfocused = 0;
    int maxMinimized = 0;
};

// Minimum frame time in milliseconds for those limits (1 when unlimited).
int MinFrameMsec(const FrameLimits& limits);
// The limits from the cvars.
FrameLimits CurrentFrameLimits();
// The frame's msec after "common.fixedFrameTime" and "timescale", clamped.
int ScaleFrameMsec(int msec, int fixedFrameTime, float timescale, bool serverRunning);

// Waits until the frame is due: reads the clock, runs firstPump, then while
// the frame is early sleeps at most MAX_FRAME_SLEEP_MSEC, runs pump and
// reads again. Returns the frame's msec measured from previousTime;
// frameTime gets the last reading. A reading before previousTime moves
// previousTime back and counts as 0. Null pumps are skipped.
int WaitForFrame(FrameClock& clock, int minMsec, int64_t& previousTime, int64_t& frameTime, void (*firstPump)(),
                 void (*pump)());

// The frame time read at the start of the current frame, in the int
// milliseconds of Sys::ElapsedMilliseconds; compare with MillisecondsBetween.
int FrameTime();
// Frames run since start-up.
int FrameNumber();

// Set by the application's Initialize; until then no configuration is written.
void SetConfigurationReady(bool ready);
bool ConfigurationReady();
// Reads the clock as the frame time and the previous frame's, so that the
// first frame measures from the end of start-up rather than from 0.
void RecordFrameTime(FrameClock& clock = SteadyFrameClock());

} // namespace Sys

// One frame of the main loop. Throws drops to the entry point.
void Com_RunFrame(Sys::FrameServices& services, Sys::FrameClock& clock = Sys::SteadyFrameClock());
