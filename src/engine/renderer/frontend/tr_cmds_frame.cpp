// The frame slots on the main thread: the start of a frame with the settings
// it applies, its end with the flip of the blocks and the answers of the
// visibility tests, and the "r_speeds" report.
#include "engine/renderer/frontend/tr_scene.h"

#include <GL/glew.h>
#include <SDL.h>

#include <string>
#include <vector>

#include "engine/core/Command.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_cmds.h"
#include "engine/renderer/backend/tr_cubeprobe.h"
#include "engine/renderer/backend/tr_light_setup.h"
#include "engine/renderer/frontend/tr_decals.h"
#include "engine/renderer/frontend/tr_light_dynamic.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/sys/sdl_glimp.h"

namespace {

// Opens and closes frames on the main thread. RE_BeginFrame advances the frame counters, applies
// changed settings and queues the choice of draw buffer; RE_EndFrame applies window settings,
// queues the swap, issues the list, flips the blocks and collects visibility answers and timings.
// Direct GL calls here come after R_SyncRenderThread, so that they do not run against the render
// thread's work. A static object registers the counter report and the cube face renderer as
// callbacks.
bool Registered() { return tr.registered; }

void ApplyMeasureOverdraw() {
    // While the setting is on, this branch runs every frame, whether or not the setting was
    // modified.
    if (r_measureOverdraw->integer) {
        // Four bits let a pixel count up to 15 layers; GL_INCR then holds at the maximum instead
        // of wrapping.
        if (glConfig.stencilBits < 4) {
            Log::Warn("not enough stencil bits to measure overdraw: %d", glConfig.stencilBits);
            ri.Cvar_Set("r_measureOverdraw", "0");
        } else {
            R_SyncRenderThread();
            glEnable(GL_STENCIL_TEST);
            glStencilMask(~0u);
            // The cached clear value must follow the GL one, or later code that compares against
            // the cache would skip a change it needs.
            if (glstate.clearStencil != 0) {
                glClearStencil(0);
                glstate.clearStencil = 0;
            }
            // The stencil test passes for every fragment, and both depth outcomes increment, so
            // fragments hidden by depth are counted too.
            glStencilFunc(GL_ALWAYS, 0, ~0u);
            glStencilOp(GL_KEEP, GL_INCR, GL_INCR);
        }
    } else if (r_measureOverdraw->modified) {
        // Reached only when the setting has just changed and is now off, so ordinary frames do not
        // pay for a sync.
        R_SyncRenderThread();
        glDisable(GL_STENCIL_TEST);
    }
    r_measureOverdraw->modified = false;
}

void ApplyWindowCvars() {
    SDL_Window* window = GLimp_Window();
    if (r_swapInterval->modified) {
        // The range is enforced before SDL sees the value: 0 swaps at once, 1 waits for the
        // vertical retrace and -1 asks for adaptive sync.
        R_CheckCvarRange(r_swapInterval, -1, 1, true);
        R_SyncRenderThread();
        SDL_GL_SetSwapInterval(r_swapInterval->integer);
        r_swapInterval->modified = false;
    }
    // Without a window the modified flag stays set, so the change waits until there is one.
    if (r_fullscreen->modified && window) {
        uint32_t flags = SDL_GetWindowFlags(window);
        // A refusal does not return: the window's real state is still compared with the setting
        // below.
        if (r_fullscreen->integer && ri.Cvar_VariableIntegerValue("in_nograb")) {
            GLimp_Logger().Notice("Fullscreen not allowed with in_nograb 1");
            ri.Cvar_Set("r_fullscreen", "0");
            r_fullscreen->modified = false;
        }
        bool isFullscreen = (flags & SDL_WINDOW_FULLSCREEN) != 0;
        // Compares with the window itself, not with the previous setting, so a window already in
        // the wanted mode is not switched again.
        if (isFullscreen != (r_fullscreen->integer != 0)) {
            // SDL reports failure with a negative result; a full video restart is then queued
            // instead. Input is restarted in both cases.
            if (SDL_SetWindowFullscreen(window, r_fullscreen->integer ? SDL_WINDOW_FULLSCREEN : 0) < 0)
                Cmd::AppendCommandText("vid_restart");
            ri.IN_Restart();
        }
        r_fullscreen->modified = false;
    }
    if (r_noBorder->modified && window) {
        SDL_SetWindowBordered(window, r_noBorder->integer == 0 ? SDL_TRUE : SDL_FALSE);
        r_noBorder->modified = false;
    }
}

// The block now current is the one whose list has run: this frame's without
// the render thread, the previous frame's with it.
void ApplyVisTestResults() {
    frontEndFrame_t& frame = R_FrontEndFrame();
    for (int i = 0; i < frame.numVisTests; ++i) {
        const visTestRecord_t& record = frame.visTests[i];
        // Handles count from 1: handle 1 is slot 0 and handle 256 is slot 255. A handle of 0 names
        // no slot.
        if (record.handle < 1 || record.handle > MAX_VISTESTS) continue;
        visTestSlot_t& slot = trf.visTestSlots[record.handle - 1];
        // The slot may have been released or given another test since this record was queued. An
        // answer counts only if position, depth adjustment and area still match exactly; otherwise
        // the slot keeps its last result.
        if (!slot.registered || !VectorCompare(slot.position, record.position) ||
            slot.depthAdjust != record.depthAdjust || slot.area != record.area)
            continue;
        slot.lastResult = record.result;
    }
    // Emptied so that the same answers are not applied a second time.
    frame.numVisTests = 0;
}

// Front end, light and back end counters are cleared together, because single report lines mix
// them and must cover the same span.
void ResetCounters() {
    trf.pc = frontEndCounters_t{};
    trLightCounters = lightCounters_t{};
    drawCounters = backEndCounters_t{};
}

void Report(int mode) {
    // Asked for by setting "r_speeds": every frame's lines are shown, never
    // suppressed as repeats of one format.
    for (const std::string& line : R_PerformanceCounterLines(mode)) Log::DispatchNotice(line);
    // Clearing comes after the lines are built, so the next report starts from zero.
    ResetCounters();
}

// Runs one scene as a complete frame, so frame counters advance and the blocks flip for each face.
// The null pointers discard the timings, which RE_EndFrame clears all the same.
void RenderCubeFace(const refSceneDef_t& scene) {
    RE_BeginFrame();
    RE_RenderScene(&scene);
    RE_EndFrame(nullptr, nullptr);
}

// The queue reports while the back end is idle, before the next list runs;
// the cube probes render their faces as frames of their own.
struct InstallFrameSteps {
    // Runs during static initialisation, when globals of other units may not be constructed yet,
    // so it must do no more than hand over function pointers.
    InstallFrameSteps() {
        R_SetFrameReport(&Report);
        R_SetCubeFaceRenderer(&RenderCubeFace);
    }
} s_installFrameSteps;

} // namespace

// Builds the text for one mode without printing it or clearing any counter. A mode with no case,
// such as 0 or 9, gives an empty list.
std::vector<std::string> R_PerformanceCounterLines(int mode) {
    const backEndCounters_t& b = drawCounters;
    const frontEndCounters_t& f = trf.pc;
    const lightCounters_t& l = trLightCounters;
    std::vector<std::string> lines;
    switch (mode) {
    case 1:
        // Triangles are derived from index counts: 300 indexes are 100 triangles.
        lines.push_back(Str::Format("%i views %i portals %i batches %i surfs %i leafs %i verts %i tris", b.c_views,
                                    b.c_portals, b.c_batches, b.c_surfaces, f.leafs, b.c_vertexes, b.c_indexes / 3));
        // Static and dynamic lights are summed here; mode 4 shows them apart.
        lines.push_back(Str::Format("%i lights %i bout %i pvsout %i interactions", l.slights + l.dlights, l.boxOut,
                                    l.pvsOut, l.slightInteractions + l.dlightInteractions));
        lines.push_back(Str::Format("%i draws %i vbos %i ibos %i verts %i tris", b.c_drawElements, b.c_vboVertexBuffers,
                                    b.c_vboIndexBuffers, b.c_vboVertexes, b.c_vboIndexes / 3));
        lines.push_back(Str::Format("%i multidraws %i primitives %i tris", b.c_multiDrawElements,
                                    b.c_multiDrawPrimitives, b.c_multiVboIndexes / 3));
        break;
    case 2:
        lines.push_back(Str::Format("(gen) %i pin %i pout %i bin %i bclip %i bout", f.planeIn, f.planeOut, f.boxIn,
                                    f.boxClip, f.boxOut));
        lines.push_back(Str::Format("(mdv) %i sin %i sclip %i sout %i bin %i bclip %i bout", f.mdvSphereIn,
                                    f.mdvSphereClip, f.mdvSphereOut, f.mdvBoxIn, f.mdvBoxClip, f.mdvBoxOut));
        lines.push_back(Str::Format("(md5) %i bin %i bclip %i bout", f.md5BoxIn, f.md5BoxClip, f.md5BoxOut));
        break;
    case 3: lines.push_back(Str::Format("viewcluster: %i", tr.visClusters[tr.visIndex])); break;
    case 4:
        lines.push_back(Str::Format("dlight srf:%i culled:%i", l.dlightSurfaces, l.culledSurfaces));
        lines.push_back(Str::Format("dlights:%i interactions:%i", l.dlights, l.dlightInteractions));
        lines.push_back(Str::Format("slights:%i interactions:%i", l.slights, l.slightInteractions));
        break;
    case 5:
        lines.push_back(Str::Format("omni pyramid tests:%i bin:%i bclip:%i bout:%i", l.pyramidTests, l.pyramidIn,
                                    l.pyramidClip, l.pyramidOut));
        break;
    case 6: lines.push_back(Str::Format("fog srf:%i batches:%i", f.fogSurfaces, b.c_fogBatches)); break;
    case 7:
        lines.push_back(Str::Format("flare adds:%i tests:%i renders:%i", b.c_flareAdds, b.c_flareTests,
                                    b.c_flareRenders));
        break;
    case 8:
        lines.push_back(Str::Format("forward shading times: ambient:%i lighting:%i", b.c_forwardAmbientTime,
                                    b.c_forwardLightingTime));
        break;
    case 10:
        lines.push_back(Str::Format("zNear: %.0f zFar: %.0f", backEnd.viewParms.zNear, backEnd.viewParms.zFar));
        break;
    case 11:
        lines.push_back(Str::Format("decal projectors: %d test surfs: %d clip surfs: %d decal surfs: %d created: %d",
                                    R_DecalCounters().projectors, R_DecalCounters().testSurfs,
                                    R_DecalCounters().clipSurfs, R_DecalCounters().decalSurfs,
                                    R_DecalCounters().created));
        break;
    default: break;
    }
    return lines;
}

void RE_BeginFrame() {
    if (!Registered()) return;
    GL_LogComment("--- RE_BeginFrame ---\n");
    frameCount++;
    trf.frameCount++;
    // Scene numbering restarts with each frame.
    trf.frameSceneNum = 0;
    // viewCount stays: surfaces keep the view they were last added in, and a
    // count starting again at 0 would find every surface of the previous
    // frame's first view already added.
    trf.sceneViewCount = -1;

    ApplyMeasureOverdraw();
    if (r_textureMode->modified) {
        R_SyncRenderThread();
        R_SetTextureMode(r_textureMode->string);
        r_textureMode->modified = false;
    }
    // Unless errors are ignored, every frame waits here for the render thread, which costs much of
    // the gain from running it in parallel.
    if (!r_ignoreGLErrors->integer) {
        R_SyncRenderThread();
        GL_CheckErrors();
    }
    // Any name other than GL_FRONT, compared without regard to case, selects the back buffer.
    if (auto* command = R_GetRenderCommand<DrawBufferCommand>())
        command->buffer = Q_stricmp(r_drawBuffer->string, "GL_FRONT") == 0 ? GL_FRONT : GL_BACK;
}

void RE_EndFrame(int* frontEndMsec, int* backEndMsec) {
    if (!Registered()) return;
    ApplyWindowCvars();
    // The returned command is not used: there is nothing to fill in, and asking for it is enough
    // to queue the swap.
    R_GetRenderCommand<SwapBuffersCommand>();
    R_IssueRenderCommands(true);

    // The count must go into the block before the flip, since afterwards R_FrontEndFrame may give
    // the other block. ApplyVisTestResults reads it from whichever block is then current, so it
    // has to follow the flip.
    R_FrontEndFrame().numVisTests = trf.counters.numVisTests;
    R_FlipCommandBuffers();
    ApplyVisTestResults();
    R_ToggleSmpFrame();

    // Each time is reset whether or not the caller asked for it, so a frame's value never includes
    // an earlier one that went unread.
    if (frontEndMsec) *frontEndMsec = trf.frontEndMsec;
    trf.frontEndMsec = 0;
    if (backEndMsec) *backEndMsec = drawCounters.msec;
    drawCounters.msec = 0;
    // Only now, with the frame flipped: the block in flight is never written.
    R_RaiseBackEndError();
}
