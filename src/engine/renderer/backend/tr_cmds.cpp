// The render command queue: per-frame blocks, reserving command space,
// issuing a list to the back end, frame start and end, and the frame report.
#include "engine/renderer/backend/tr_cmds.h"

#include <GL/glew.h>
#include <SDL.h>

#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "engine/core/Command.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/frontend/tr_decals.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/backend/tr_light_setup.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/backend/tr_screenshot.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/sys/sdl_glimp.h"

namespace {

struct frameBlock_t {
    std::unique_ptr<backEndData_t> data;
    std::vector<refPolyVert_t> polyVerts;
    std::vector<int> polyIndexes;
};
frameBlock_t blocks[2];
int smpFrame = 0;

// The first error a list raised since the main thread last looked.
std::mutex backEndErrorMutex;
std::string backEndError;
bool backEndErrorPending = false;

void KeepBackEndError(const char* message) {
    std::lock_guard<std::mutex> lock(backEndErrorMutex);
    if (backEndErrorPending) return;
    backEndError = message;
    backEndErrorPending = true;
}

bool Registered() { return tr.registered; }

void ApplyMeasureOverdraw() {
    if (r_measureOverdraw->integer) {
        if (glConfig.stencilBits < 4) {
            Log::Warn("not enough stencil bits to measure overdraw: %d", glConfig.stencilBits);
            ri.Cvar_Set("r_measureOverdraw", "0");
        } else {
            R_SyncRenderThread();
            glEnable(GL_STENCIL_TEST);
            glStencilMask(~0u);
            if (glstate.clearStencil != 0) {
                glClearStencil(0);
                glstate.clearStencil = 0;
            }
            glStencilFunc(GL_ALWAYS, 0, ~0u);
            glStencilOp(GL_KEEP, GL_INCR, GL_INCR);
        }
    } else if (r_measureOverdraw->modified) {
        R_SyncRenderThread();
        glDisable(GL_STENCIL_TEST);
    }
    r_measureOverdraw->modified = false;
}

void ApplyWindowCvars() {
    SDL_Window* window = GLimp_Window();
    if (r_swapInterval->modified) {
        R_CheckCvarRange(r_swapInterval, -1, 1, true);
        R_SyncRenderThread();
        SDL_GL_SetSwapInterval(r_swapInterval->integer);
        r_swapInterval->modified = false;
    }
    if (r_fullscreen->modified && window) {
        uint32_t flags = SDL_GetWindowFlags(window);
        if (r_fullscreen->integer && ri.Cvar_VariableIntegerValue("in_nograb")) {
            GLimp_Logger().Notice("Fullscreen not allowed with in_nograb 1");
            ri.Cvar_Set("r_fullscreen", "0");
            r_fullscreen->modified = false;
        }
        bool isFullscreen = (flags & SDL_WINDOW_FULLSCREEN) != 0;
        if (isFullscreen != (r_fullscreen->integer != 0)) {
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
        if (record.handle < 1 || record.handle > MAX_VISTESTS) continue;
        visTestSlot_t& slot = trf.visTestSlots[record.handle - 1];
        if (!slot.registered || !VectorCompare(slot.position, record.position) ||
            slot.depthAdjust != record.depthAdjust || slot.area != record.area)
            continue;
        slot.lastResult = record.result;
    }
    frame.numVisTests = 0;
}

void ResetCounters() {
    trf.pc = frontEndCounters_t{};
    trLightCounters = lightCounters_t{};
    backEnd.pc = backEndCounters_t{};
}

} // namespace

int R_SmpFrame() { return smpFrame; }

backEndData_t* R_BackEndData(int index) { return blocks[index & 1].data.get(); }

backEndData_t* R_CurrentBackEndData() { return blocks[smpFrame].data.get(); }

void R_InitCommandBuffers() {
    int count = r_smp->integer ? 2 : 1;
    int maxPolyVerts = r_maxpolyverts ? r_maxpolyverts->integer : 100000;
    for (int i = 0; i < count; ++i) {
        frameBlock_t& block = blocks[i];
        block.data = std::make_unique<backEndData_t>();
        block.polyVerts.assign(maxPolyVerts, refPolyVert_t{});
        block.polyIndexes.assign(maxPolyVerts, 0);
        block.data->commandBufferUsed = 0;
        block.data->polyVerts = block.polyVerts.data();
        block.data->polyIndexes = block.polyIndexes.data();
        block.data->maxPolyVerts = maxPolyVerts;
        block.data->numPolyVerts = block.data->numPolyIndexes = 0;
    }
    smpFrame = 0;
    // Nothing of an earlier start's frames stays: counters, batch, material pointers.
    backEnd.pc = backEndCounters_t{};
    tess.numIndexes = tess.numVertexes = tess.multiDrawPrimitives = 0;
    tess.attribBits = 0;
    tess.surfaceShader = tess.lightShader = nullptr;
    tess.surfaceStages = nullptr;
    tess.numSurfaceStages = 0;
    backEnd.projection2D = false;
    std::memset(backEnd.color2D, 255, sizeof(backEnd.color2D));
    for (image_t*& image : backEnd.colorGradeImages) image = nullptr;
    backEnd.currentEntity = nullptr;
    backEnd.currentLight = nullptr;
    backEnd.entity2D = trRefEntity_t{};
    std::memset(backEnd.entity2D.e.materialColor, 255, sizeof(backEnd.entity2D.e.materialColor));
    std::lock_guard<std::mutex> lock(backEndErrorMutex);
    backEndErrorPending = false;
}

void R_ShutdownCommandBuffers() {
    for (frameBlock_t& block : blocks) block = frameBlock_t{};
    smpFrame = 0;
}

void* R_GetCommandBuffer(size_t size) {
    backEndData_t* data = R_CurrentBackEndData();
    if (size > RENDER_COMMAND_BUFFER_SIZE - RENDER_COMMAND_SPARE)
        Sys::FatalError("R_GetCommandBuffer: bad size %u", static_cast<unsigned>(size));
    if (!data) return nullptr;
    // Every command starts on a pointer boundary: its first member is the vtable.
    size = (size + alignof(RenderCommand) - 1) & ~(alignof(RenderCommand) - 1);
    size_t used = static_cast<size_t>(data->commandBufferUsed);
    if (used + size + RENDER_COMMAND_SPARE > RENDER_COMMAND_BUFFER_SIZE) return nullptr;
    data->commandBufferUsed = static_cast<int>(used + size);
    return data->commandBuffer + used;
}

void R_RaiseBackEndError() {
    std::string message;
    {
        std::lock_guard<std::mutex> lock(backEndErrorMutex);
        if (!backEndErrorPending) return;
        message = std::move(backEndError);
        backEndErrorPending = false;
    }
    Sys::ThrowDropError("%s", message);
}

void R_IssueRenderCommands(bool runPerformanceCounters) {
    backEndData_t* data = R_CurrentBackEndData();
    if (!data) return;
    new (data->commandBuffer + data->commandBufferUsed) EndOfListCommand();
    data->commandBufferUsed = 0;

    if (glConfig.renderThreadActive) {
        if (r_showSmp && r_showSmp->integer) Log::Notice(GLimp_RenderThreadBusy() ? "R" : ".");
        GLimp_FrontEndSleep();
        R_ReportScreenshots();
    }
    if (runPerformanceCounters) {
        int mode = r_speeds ? r_speeds->integer : 0;
        // Asked for by setting "r_speeds": every frame's lines are shown, never
        // suppressed as repeats of one format.
        for (const std::string& line : R_PerformanceCounterLines(mode)) Log::DispatchNotice(line);
        ResetCounters();
    }
    if (!(r_skipBackEnd && r_skipBackEnd->integer)) {
        if (glConfig.renderThreadActive)
            GLimp_WakeRenderer(data->commandBuffer);
        else
            RB_ExecuteRenderCommands(data->commandBuffer);
    }
    if (!glConfig.renderThreadActive) R_ReportScreenshots();
}

void RB_ExecuteRenderCommands(const void* list) {
    GL_LogComment("--- RB_ExecuteRenderCommands ---\n");
    int start = ri.Milliseconds();
    const backEndData_t* second = R_BackEndData(1);
    backEnd.smpFrame = (r_smp->integer && second && list == second->commandBuffer) ? 1 : 0;

    const RenderCommand* command = static_cast<const RenderCommand*>(list);
    while (command) {
        const RenderCommand* next;
        try {
            next = command->ExecuteSelf();
        } catch (const Sys::DropErr& error) {
            Log::Warn("Render command failed: %s", error.what());
            KeepBackEndError(error.what());
            next = reinterpret_cast<const RenderCommand*>(reinterpret_cast<const uint8_t*>(command) + command->Size());
        } catch (const std::exception& error) {
            Log::Warn("Render command failed: %s", error.what());
            KeepBackEndError(error.what());
            next = reinterpret_cast<const RenderCommand*>(reinterpret_cast<const uint8_t*>(command) + command->Size());
        }
        command = next;
    }
    backEnd.pc.msec = ri.Milliseconds() - start;
}

std::vector<std::string> R_PerformanceCounterLines(int mode) {
    const backEndCounters_t& b = backEnd.pc;
    const frontEndCounters_t& f = trf.pc;
    const lightCounters_t& l = trLightCounters;
    std::vector<std::string> lines;
    switch (mode) {
    case 1:
        lines.push_back(Str::Format("%i views %i portals %i batches %i surfs %i leafs %i verts %i tris", b.c_views,
                                    b.c_portals, b.c_batches, b.c_surfaces, f.leafs, b.c_vertexes, b.c_indexes / 3));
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
    if (!r_ignoreGLErrors->integer) {
        R_SyncRenderThread();
        GL_CheckErrors();
    }
    if (auto* command = R_GetRenderCommand<DrawBufferCommand>())
        command->buffer = Q_stricmp(r_drawBuffer->string, "GL_FRONT") == 0 ? GL_FRONT : GL_BACK;
}

void RE_EndFrame(int* frontEndMsec, int* backEndMsec) {
    if (!Registered()) return;
    ApplyWindowCvars();
    R_GetRenderCommand<SwapBuffersCommand>();
    R_IssueRenderCommands(true);

    R_FrontEndFrame().numVisTests = trf.counters.numVisTests;
    if (r_smp->integer && R_BackEndData(1)) smpFrame ^= 1;
    if (backEndData_t* data = R_CurrentBackEndData()) {
        data->commandBufferUsed = 0;
        data->numPolyVerts = data->numPolyIndexes = 0;
    }
    ApplyVisTestResults();
    R_ToggleSmpFrame();

    if (frontEndMsec) *frontEndMsec = trf.frontEndMsec;
    trf.frontEndMsec = 0;
    if (backEndMsec) *backEndMsec = backEnd.pc.msec;
    backEnd.pc.msec = 0;
    // Only now, with the frame flipped: the block in flight is never written.
    R_RaiseBackEndError();
}

void RE_Finish() {
    Log::Notice("RE_Finish\n");
    R_GetRenderCommand<RenderFinishCommand>();
}

void R_AddDrawViewCmd(const viewParms_t& view, const trRefdef_t& refdef, bool depthPass) {
    auto* command = R_GetRenderCommand<DrawViewCommand>();
    if (!command) return;
    command->refdef = refdef;
    command->viewParms = view;
    command->depthPass = depthPass;
}

const RenderCommand* RenderFinishCommand::ExecuteSelf() const {
    glFinish();
    return Next();
}

const RenderCommand* DrawBufferCommand::ExecuteSelf() const {
    GL_LogComment("--- DrawBufferCommand::ExecuteSelf ---\n");
    if (glstate.drawBuffer != static_cast<uint32_t>(buffer)) {
        glDrawBuffer(static_cast<GLenum>(buffer));
        glstate.drawBuffer = static_cast<uint32_t>(buffer);
    }
    RB_SetFinished(false);
    return Next();
}

const RenderCommand* SwapBuffersCommand::ExecuteSelf() const {
    if (tess.numIndexes) Tess_End();
    if (r_showImages->integer) RB_ShowImages();
    if (r_measureOverdraw->integer) {
        int width = glConfig.windowWidth, height = glConfig.windowHeight;
        std::vector<uint8_t> stencil(static_cast<size_t>(width) * height);
        glReadPixels(0, 0, width, height, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil.data());
        long sum = 0;
        for (uint8_t value : stencil) sum += value;
        backEnd.pc.c_overDraw += static_cast<float>(sum);
    }
    GL_LogComment("***************** RB_SwapBuffers *****************\n\n\n");
    GLimp_EndFrame();
    backEnd.projection2D = false;
    return Next();
}

const RenderCommand* DrawViewCommand::ExecuteSelf() const {
    // A view ends the pending 2D batch and 2D state.
    GL_LogComment("--- DrawViewCommand::ExecuteSelf ---\n");
    if (tess.numIndexes) Tess_End();
    backEnd.refdef = refdef;
    backEnd.viewParms = viewParms;
    backEnd.projection2D = false;
    RB_RenderView(depthPass);
    return Next();
}
