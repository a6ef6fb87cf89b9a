// The slow-frame report: the frame's clock times, its parts timed by timer
// queries read once the GL has finished them or on the clock with the GL
// finished at each part's end, and the report line.
#include "engine/renderer/backend/tr_frametimes.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>

#include "common/String.h"
#include "engine/core/Log.h"
#include "engine/renderer/shared/tr_globals.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const PASS_NAMES[FP_COUNT] = {
    "other work (clears, 2D)", "depth pre-pass", "visibility tests", "light tiles", "opaque surfaces",
    "motion blur", "SSAO", "lighting", "global fog", "translucent surfaces",
    "bloom", "debug views", "post-processing",
};
const char* const STAGE_NAMES[FS_COUNT] = {
    "", "generic", "light-mapping", "depth fill", "sky box", "screen", "portal", "liquid", "reflection", "heat haze", "fog",
};
constexpr int SECTIONS = FP_COUNT * FS_COUNT;
using sectionTimes_t = std::array<double, SECTIONS>;

// Frames whose queries may still be in flight; a frame that finds every slot
// waiting is not timed rather than waited for.
constexpr int SLOTS = 4;
// Part switches a frame records with queries; past them the rest of the
// frame counts to the part open then (a frame makes a few hundred).
constexpr int MAX_SEGMENTS = 8192;

struct querySlot_t {
    std::vector<GLuint> queries;
    std::vector<uint16_t> sections;
    int used = 0;
    bool pending = false;
    uint64_t sequence = 0;
    frameTimes_t times;
};

struct frameTimesState_t {
    std::array<querySlot_t, SLOTS> slots;
    uint64_t sequence = 0;
    framePass_t pass = FP_OTHER;
    frameStage_t stage = FS_NONE;
    int section = 0;
    // How the frame being drawn is timed; timing: its clock times are
    // looked at, at all.
    frameTimes_t::method_t method = frameTimes_t::UNTIMED;
    bool timing = false;
    int recording = -1; // the query slot
    sectionTimes_t finished{};
    Clock::time_point segmentStart;
    bool checked = false, usableQueries = false;
    Clock::time_point lastSwap, listStart, swapStart;
    bool haveLastSwap = false, haveListStart = false;
    int threshold = SLOW_FRAME_MSEC;
    frameTimesObserver_t observer = nullptr;
    bool anyQueries = false;
};
frameTimesState_t state;

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bool Wanted() { return (r_speeds && r_speeds->integer != 0) || Log::DefaultLogger().WillLog(Log::Level::DEBUG); }

// Measured on llvmpipe 22.3.6: a query after a 220 ms draw, around a depth
// clear alone, read 217 ms; its queries cannot tell passes apart.
bool UsableQueries() {
    if (!state.checked) {
        state.usableQueries = (GLEW_VERSION_3_3 || GLEW_ARB_timer_query) &&
                              (state.anyQueries || !R_SoftwareRasteriser(glConfig.rendererString));
        state.checked = true;
    }
    return state.usableQueries;
}

void BeginSegment() {
    querySlot_t& slot = state.slots[static_cast<size_t>(state.recording)];
    if (slot.used == static_cast<int>(slot.queries.size())) {
        GLuint query = 0;
        glGenQueries(1, &query);
        slot.queries.push_back(query);
        slot.sections.push_back(0);
    }
    slot.sections[static_cast<size_t>(slot.used)] = static_cast<uint16_t>(state.section);
    glBeginQuery(GL_TIME_ELAPSED, slot.queries[static_cast<size_t>(slot.used)]);
    slot.used++;
}

// The open part's time so far on the clock, the GL finished first.
void FinishSegment() {
    glFinish();
    const Clock::time_point now = Clock::now();
    state.finished[static_cast<size_t>(state.section)] += Milliseconds(now - state.segmentStart);
    state.segmentStart = now;
}

void Switch() {
    const int section = state.pass * FS_COUNT + state.stage;
    if (section == state.section) return;
    if (state.method == frameTimes_t::FINISHED_PARTS) {
        FinishSegment();
    } else if (state.method == frameTimes_t::TIMER_QUERIES &&
               state.slots[static_cast<size_t>(state.recording)].used < MAX_SEGMENTS) {
        glEndQuery(GL_TIME_ELAPSED);
        state.section = section;
        BeginSegment();
        return;
    }
    state.section = section;
}

std::string PartName(int section) {
    int pass = section / FS_COUNT, stage = section % FS_COUNT;
    if (stage == FS_NONE) return PASS_NAMES[pass];
    return Str::Format("%s (%s stages)", PASS_NAMES[pass], STAGE_NAMES[stage]);
}

void SetParts(frameTimes_t& times, const sectionTimes_t& spent) {
    times.parts.clear();
    for (int section = 0; section < SECTIONS; section++)
        if (spent[static_cast<size_t>(section)] > 0)
            times.parts.emplace_back(PartName(section), spent[static_cast<size_t>(section)]);
    std::stable_sort(times.parts.begin(), times.parts.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
}

void Report(const frameTimes_t& times) {
    if (state.observer) state.observer(times);
    if (times.frame <= state.threshold) return;
    const std::string line = RB_SlowFrameLine(times);
    if (r_speeds && r_speeds->integer != 0)
        Log::Notice("%s", line);
    else
        Log::Debug("%s", line);
}

// Frames finish in order: the first whose last query is not in stops the walk.
void ReadFinishedQueries() {
    for (;;) {
        querySlot_t* oldest = nullptr;
        for (querySlot_t& slot : state.slots)
            if (slot.pending && (!oldest || slot.sequence < oldest->sequence)) oldest = &slot;
        if (!oldest) return;
        GLint available = 0;
        glGetQueryObjectiv(oldest->queries[static_cast<size_t>(oldest->used - 1)], GL_QUERY_RESULT_AVAILABLE,
                           &available);
        if (!available) return;
        sectionTimes_t spent{};
        for (int i = 0; i < oldest->used; i++) {
            GLuint64 nanoseconds = 0;
            glGetQueryObjectui64v(oldest->queries[static_cast<size_t>(i)], GL_QUERY_RESULT, &nanoseconds);
            spent[oldest->sections[static_cast<size_t>(i)]] += static_cast<double>(nanoseconds) / 1e6;
        }
        SetParts(oldest->times, spent);
        oldest->pending = false;
        Report(oldest->times);
    }
}

void StartTiming(Clock::time_point now) {
    state.pass = FP_OTHER;
    state.stage = FS_NONE;
    state.section = 0;
    state.method = frameTimes_t::UNTIMED;
    state.recording = -1;
    state.timing = Wanted();
    if (!state.timing) return;
    if (UsableQueries()) {
        for (size_t i = 0; i < state.slots.size(); i++) {
            if (state.slots[i].pending) continue;
            state.method = frameTimes_t::TIMER_QUERIES;
            state.recording = static_cast<int>(i);
            state.slots[i].used = 0;
            BeginSegment();
            return;
        }
        // Four frames behind: this one is let go rather than waited for.
        state.timing = false;
        return;
    }
    // Every part of every frame, so that a frame slow on its own names its part.
    state.method = frameTimes_t::FINISHED_PARTS;
    state.finished.fill(0);
    state.segmentStart = now;
}

} // namespace

void RB_TimePass(framePass_t pass) {
    state.pass = pass;
    state.stage = FS_NONE;
    Switch();
}

void RB_TimeStage(frameStage_t stage) {
    if (state.stage == stage) return;
    state.stage = stage;
    Switch();
}

void RB_FrameTimesListStarted() {
    if (state.haveListStart) return;
    const Clock::time_point now = Clock::now();
    state.listStart = now;
    state.haveListStart = true;
    // The first frame after a start; later ones start timing at the swap.
    if (!state.haveLastSwap) StartTiming(now);
    // The main thread's work before the list is not the back end's.
    state.segmentStart = now;
}

void RB_FrameTimesSwapStarted() {
    if (state.method == frameTimes_t::FINISHED_PARTS) FinishSegment();
    state.swapStart = Clock::now();
}

void RB_FrameTimesSwapped() {
    const Clock::time_point now = Clock::now();
    if (state.timing) {
        frameTimes_t times;
        const Clock::time_point start = state.haveListStart ? state.listStart : state.swapStart;
        times.frame = Milliseconds(now - (state.haveLastSwap ? state.lastSwap : start));
        times.beforeBackEnd = state.haveLastSwap ? Milliseconds(start - state.lastSwap) : 0;
        times.backEnd = Milliseconds(now - start);
        times.swap = Milliseconds(now - state.swapStart);
        times.method = state.method;
        if (state.method == frameTimes_t::TIMER_QUERIES) {
            glEndQuery(GL_TIME_ELAPSED);
            querySlot_t& slot = state.slots[static_cast<size_t>(state.recording)];
            slot.times = times;
            slot.pending = true;
            slot.sequence = state.sequence++;
        } else {
            if (state.method == frameTimes_t::FINISHED_PARTS) SetParts(times, state.finished);
            Report(times);
        }
    }
    ReadFinishedQueries();
    state.lastSwap = now;
    state.haveLastSwap = true;
    state.haveListStart = false;
    StartTiming(now);
}

void RB_ShutdownFrameTimes() {
    if (state.method == frameTimes_t::TIMER_QUERIES) glEndQuery(GL_TIME_ELAPSED);
    for (querySlot_t& slot : state.slots)
        if (!slot.queries.empty()) glDeleteQueries(static_cast<GLsizei>(slot.queries.size()), slot.queries.data());
    const int threshold = state.threshold;
    const frameTimesObserver_t observer = state.observer;
    const bool anyQueries = state.anyQueries;
    state = frameTimesState_t{};
    state.threshold = threshold;
    state.observer = observer;
    state.anyQueries = anyQueries;
}

std::string RB_SlowFrameLine(const frameTimes_t& times) {
    std::string line = Str::Format("slow frame: %.0f ms, %.0f ms before the back end and %.0f ms in it (%.0f ms of "
                                   "that in the swap)",
                                   times.frame, times.beforeBackEnd, times.backEnd, times.swap);
    switch (times.method) {
    case frameTimes_t::UNTIMED: return line;
    case frameTimes_t::TIMER_QUERIES: line += "; by the GL's timer:"; break;
    case frameTimes_t::FINISHED_PARTS: line += "; part by part, the GL finished at each:"; break;
    }
    for (size_t i = 0; i < times.parts.size() && i < 3; i++)
        line += Str::Format("%s %s %.0f ms", i ? "," : "", times.parts[i].first, times.parts[i].second);
    return line;
}

void RB_SetSlowFrameThreshold(int msec) { state.threshold = msec; }

void RB_UseAnyTimerQueries(bool any) {
    state.anyQueries = any;
    state.checked = false;
}

void RB_SetFrameTimesObserver(frameTimesObserver_t observer) { state.observer = observer; }
