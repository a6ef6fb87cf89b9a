// The render command queue: per-frame blocks, reserving command space,
// issuing a list to the back end, and the commands every frame has.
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
#include "engine/renderer/backend/tr_frametimes.h"
#include "engine/renderer/backend/tr_light_setup.h"
#include "engine/renderer/backend/tr_screenshot.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/sys/sdl_glimp.h"

namespace {

// Owns one block's memory. The raw polyVerts and polyIndexes pointers inside data point into these
// two vectors, so resizing a vector after R_InitCommandBuffers would leave them dangling.
struct frameBlock_t {
    std::unique_ptr<backEndData_t> data;
    std::vector<refPolyVert_t> polyVerts;
    std::vector<int> polyIndexes;
};
frameBlock_t blocks[2];
// Index of the block being filled; only R_FlipCommandBuffers moves it between start-up and
// shutdown.
int smpFrame = 0;
// The frame's counter report, installed by the frame slots.
void (*frameReport)(int mode) = nullptr;

// The first error a list raised since the main thread last looked.
std::mutex backEndErrorMutex;
// Both fields are guarded by backEndErrorMutex, because a list may run on the render thread while
// the main thread collects the error.
std::string backEndError;
bool backEndErrorPending = false;

// The first error wins: later ones are logged by the caller but not stored until
// R_RaiseBackEndError has taken the pending one.
void KeepBackEndError(const char* message) {
    std::lock_guard<std::mutex> lock(backEndErrorMutex);
    if (backEndErrorPending) return;
    backEndError = message;
    backEndErrorPending = true;
}

} // namespace

int R_SmpFrame() { return smpFrame; }

// The mask keeps the index inside the array, so 2 maps to block 0 and 3 to block 1.
backEndData_t* R_BackEndData(int index) { return blocks[index & 1].data.get(); }

backEndData_t* R_CurrentBackEndData() { return blocks[smpFrame].data.get(); }

void R_InitCommandBuffers() {
    int count = r_smp->integer ? 2 : 1;
    // The same limit sizes both stores, so a block holds as many indexes as vertexes; 100000
    // applies when the cvar is not registered.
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
    drawCounters = backEndCounters_t{};
    tess.numIndexes = tess.numVertexes = tess.multiDrawPrimitives = 0;
    tess.attribBits = 0;
    tess.surfaceShader = tess.lightShader = nullptr;
    tess.surfaceStages = nullptr;
    tess.numSurfaceStages = 0;
    backEnd.projection2D = false;
    // Filling with 255 makes all four colour bytes full, so 2D drawing starts out opaque white.
    std::memset(backEnd.color2D, 255, sizeof(backEnd.color2D));
    for (image_t*& image : backEnd.colorGradeImages) image = nullptr;
    backEnd.currentEntity = nullptr;
    backEnd.currentLight = nullptr;
    backEnd.entity2D = trRefEntity_t{};
    std::memset(backEnd.entity2D.e.materialColor, 255, sizeof(backEnd.entity2D.e.materialColor));
    std::lock_guard<std::mutex> lock(backEndErrorMutex);
    // An error left over from an earlier start must not be raised in the new one.
    backEndErrorPending = false;
}

void R_ShutdownCommandBuffers() {
    // Assigning an empty block frees the data and both stores, so no list that points into them
    // may still be executing.
    for (frameBlock_t& block : blocks) block = frameBlock_t{};
    smpFrame = 0;
}

void* R_GetCommandBuffer(size_t size) {
    backEndData_t* data = R_CurrentBackEndData();
    // Tested before the null check, so an impossible size is fatal even when no block exists.
    if (size > RENDER_COMMAND_BUFFER_SIZE - RENDER_COMMAND_SPARE)
        Sys::FatalError("R_GetCommandBuffer: bad size %u", static_cast<unsigned>(size));
    if (!data) return nullptr;
    // Every command starts on a pointer boundary: its first member is the vtable.
    size = (size + alignof(RenderCommand) - 1) & ~(alignof(RenderCommand) - 1);
    // A command's sizeof is already a multiple of its alignment, so the rounding above leaves it
    // unchanged and the sizeof step in Next() lands exactly on the following command. With 8-byte
    // pointers, a raw request for 20 bytes would take 24.
    size_t used = static_cast<size_t>(data->commandBufferUsed);
    // The spare bytes are held back on every reservation, so R_IssueRenderCommands can always
    // write its end marker, even after the buffer has refused a command.
    if (used + size + RENDER_COMMAND_SPARE > RENDER_COMMAND_BUFFER_SIZE) return nullptr;
    data->commandBufferUsed = static_cast<int>(used + size);
    return data->commandBuffer + used;
}

void R_RaiseBackEndError() {
    std::string message;
    {
        // The inner scope releases the lock before the throw, and the message is moved out first
        // so that the pending slot is free for the next error.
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
    // The marker goes into the spare room without advancing the offset. Its ExecuteSelf returns
    // null, which is what stops the loop in RB_ExecuteRenderCommands.
    new (data->commandBuffer + data->commandBufferUsed) EndOfListCommand();
    // Only the offset is rewound; the list's bytes stay in place for the back end. The polygon
    // counts are left alone until the flip, so later polygons in the same frame do not overwrite
    // those this list points to.
    data->commandBufferUsed = 0;

    if (glConfig.renderThreadActive) {
        if (r_showSmp && r_showSmp->integer) Log::Notice(GLimp_RenderThreadBusy() ? "R" : ".");
        // Waits for the previous list to finish, so the screenshot report, the counters and the
        // hand-over below do not overlap with a running back end.
        GLimp_FrontEndSleep();
        R_ReportScreenshots();
    }
    if (runPerformanceCounters) {
        int mode = r_speeds ? r_speeds->integer : 0;
        if (frameReport) frameReport(mode);
    }
    // With r_skipBackEnd set the list is simply dropped: its offset is already rewound and none of
    // its commands run.
    if (!(r_skipBackEnd && r_skipBackEnd->integer)) {
        if (glConfig.renderThreadActive)
            GLimp_WakeRenderer(data->commandBuffer);
        else
            RB_ExecuteRenderCommands(data->commandBuffer);
    }
    // Without a render thread the list has just run in this call, so its screenshots can be
    // reported now; with one, they are reported at the next issue.
    if (!glConfig.renderThreadActive) R_ReportScreenshots();
}

void RB_ExecuteRenderCommands(const void* list) {
    GL_LogComment("--- RB_ExecuteRenderCommands ---\n");
    int start = ri.Milliseconds();
    RB_FrameTimesListStarted();
    const backEndData_t* second = R_BackEndData(1);
    // The block is recognised by the address of its buffer; a list that is not block 1's counts as
    // block 0.
    backEnd.smpFrame = (r_smp->integer && second && list == second->commandBuffer) ? 1 : 0;

    const RenderCommand* command = static_cast<const RenderCommand*>(list);
    while (command) {
        const RenderCommand* next;
        // The try sits inside the loop so that one failing command does not cost the rest of the
        // list.
        try {
            next = command->ExecuteSelf();
        } catch (const Sys::DropErr& error) {
            Log::Warn("Render command failed: %s", error.what());
            KeepBackEndError(error.what());
            // The throw left no next address, so Size() supplies the same stride that Next() would
            // have used.
            next = reinterpret_cast<const RenderCommand*>(reinterpret_cast<const uint8_t*>(command) + command->Size());
        } catch (const std::exception& error) {
            Log::Warn("Render command failed: %s", error.what());
            KeepBackEndError(error.what());
            next = reinterpret_cast<const RenderCommand*>(reinterpret_cast<const uint8_t*>(command) + command->Size());
        }
        command = next;
    }
    drawCounters.msec = Sys::MillisecondsBetween(start, ri.Milliseconds());
}

void R_SetFrameReport(void (*report)(int mode)) { frameReport = report; }

void R_FlipCommandBuffers() {
    // The toggle goes 0, 1, 0, and needs the second block to exist; otherwise block 0 is reused
    // every frame.
    if (r_smp->integer && R_BackEndData(1)) smpFrame ^= 1;
    if (backEndData_t* data = R_CurrentBackEndData()) {
        data->commandBufferUsed = 0;
        // Resetting the counts lets new polygons overwrite the stores, so the lists that used this
        // block must have finished by now.
        data->numPolyVerts = data->numPolyIndexes = 0;
    }
}

void RE_Finish() {
    Log::Notice("RE_Finish\n");
    // The result is ignored: if the buffer is full, the finish is silently skipped. glFinish
    // itself runs only when the list is executed.
    R_GetRenderCommand<RenderFinishCommand>();
}

void R_AddDrawViewCmd(const viewParms_t& view, const trRefdef_t& refdef, bool depthPass) {
    auto* command = R_GetRenderCommand<DrawViewCommand>();
    // A full buffer drops the whole view without an error.
    if (!command) return;
    // The view is stored by value, so the caller may reuse its own structs before the back end
    // gets to this command.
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
    // glstate mirrors the GL draw buffer to avoid redundant calls, so it has to be updated
    // together with every glDrawBuffer.
    if (glstate.drawBuffer != static_cast<uint32_t>(buffer)) {
        glDrawBuffer(static_cast<GLenum>(buffer));
        glstate.drawBuffer = static_cast<uint32_t>(buffer);
    }
    RB_SetFinished(false);
    return Next();
}

const RenderCommand* SwapBuffersCommand::ExecuteSelf() const {
    // Geometry still waiting in the batch has to be drawn before the swap, or it would miss this
    // frame.
    if (tess.numIndexes) Tess_End();
    if (r_showImages->integer) RB_ShowImages();
    if (r_measureOverdraw->integer) {
        int width = glConfig.windowWidth, height = glConfig.windowHeight;
        std::vector<uint8_t> stencil(static_cast<size_t>(width) * height);
        glReadPixels(0, 0, width, height, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil.data());
        long sum = 0;
        for (uint8_t value : stencil) sum += value;
        drawCounters.c_overDraw += static_cast<float>(sum);
    }
    GL_LogComment("***************** RB_SwapBuffers *****************\n\n\n");
    // The two timing calls bracket GLimp_EndFrame, so nothing else should be placed between them.
    RB_FrameTimesSwapStarted();
    GLimp_EndFrame();
    RB_FrameTimesSwapped();
    backEnd.projection2D = false;
    return Next();
}

const RenderCommand* DrawViewCommand::ExecuteSelf() const {
    // A view ends the pending 2D batch and 2D state.
    GL_LogComment("--- DrawViewCommand::ExecuteSelf ---\n");
    // The flush must come before backEnd takes the new view, since the pending surfaces belong to
    // the old state.
    if (tess.numIndexes) Tess_End();
    backEnd.refdef = refdef;
    backEnd.viewParms = viewParms;
    backEnd.projection2D = false;
    RB_RenderView(depthPass);
    return Next();
}
