// The slow-frame report: while "r_speeds" is on or the default logger shows
// debug messages, a frame that took longer than SLOW_FRAME_MSEC (from the end
// of the previous swap to the end of its own) is reported with the parts of
// the frame, passes and stage renderers, that took its time. Where the GL's
// timer queries time the passes apart, every frame is timed with them and
// read back frames later, so nothing waits for the GPU. Mesa's software
// rasteriser has timer queries but times each one across the whole of its
// tiles' work, so there (and without timer queries) every frame is timed
// part by part on the clock with the GL finished at each part's end, which
// costs the frames the GPU's overlap with the CPU while the report is on.
// Back-end thread (the render thread with "r_smp"), with the context held.
#pragma once

#include <string>
#include <utility>
#include <vector>

// The passes of a frame, in the order a view draws them.
enum framePass_t : int {
    FP_OTHER, // clears, 2D and whatever comes between the passes
    FP_DEPTH,
    FP_VIS_TESTS,
    FP_LIGHT_TILES,
    FP_OPAQUE,
    FP_MOTION_BLUR,
    FP_SSAO,
    FP_LIGHTING,
    FP_GLOBAL_FOG,
    FP_TRANSLUCENT,
    FP_BLOOM,
    FP_DEBUG,
    FP_POST_PROCESS,
    FP_COUNT
};

// The stage renderers a surface pass runs.
enum frameStage_t : int {
    FS_NONE,
    FS_GENERIC,
    FS_LIGHT_MAPPING,
    FS_DEPTH_FILL,
    FS_SKYBOX,
    FS_SCREEN,
    FS_PORTAL,
    FS_LIQUID,
    FS_REFLECTION,
    FS_HEAT_HAZE,
    FS_FOG,
    FS_COUNT
};

constexpr int SLOW_FRAME_MSEC = 250;

// GL work from here on belongs to the pass, outside any stage.
void RB_TimePass(framePass_t pass);
// GL work from here on belongs to the stage renderer, within the current pass.
void RB_TimeStage(frameStage_t stage);
// Each command list's start: the frame's back-end time starts at its first.
void RB_FrameTimesListStarted();
// Around the buffer swap that ends a frame: closes the frame's timing,
// reports the frames whose times are in and were slow, and decides how the
// next frame is timed.
void RB_FrameTimesSwapStarted();
void RB_FrameTimesSwapped();
// Forgets every frame and deletes the queries (renderer shutdown).
void RB_ShutdownFrameTimes();

// What one frame took, in milliseconds: its whole interval from the previous
// swap's end, the part before its first command list ran (front end, game,
// pacing), the back end with its swap, and, when its parts were timed, the
// time of each part ("pass" or "pass (stage stages)"), longest first: the
// GL's by its timer, or the clock's with the GL finished at each part's end.
struct frameTimes_t {
    double frame = 0, beforeBackEnd = 0, backEnd = 0, swap = 0;
    enum method_t { UNTIMED, TIMER_QUERIES, FINISHED_PARTS } method = UNTIMED;
    std::vector<std::pair<std::string, double>> parts;
};
// The report line of a slow frame.
std::string RB_SlowFrameLine(const frameTimes_t& times);
// Tests and benchmarks: the threshold in milliseconds (SLOW_FRAME_MSEC
// restores it), and a function handed every frame the report looked at, as
// it does, on the back-end thread (null: none).
void RB_SetSlowFrameThreshold(int msec);
// Tests: timer queries used where the driver has them, whatever it is (the
// default leaves Mesa's software rasteriser out).
void RB_UseAnyTimerQueries(bool any);
using frameTimesObserver_t = void (*)(const frameTimes_t& times);
void RB_SetFrameTimesObserver(frameTimesObserver_t observer);
