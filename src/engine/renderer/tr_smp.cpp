// The front end's side of the render-thread hand-over.
#include "engine/core/Errors.h"
#include "engine/renderer/tr_local.h"
#include "engine/sys/sdl_glimp.h"

void R_WaitForRenderThread() {
    // No command list is recorded yet, so there is nothing to issue first.
    if (!glConfig.renderThreadActive) return;
    GLimp_FrontEndSleep();
    GLimp_MakeCurrent();
}

void R_SyncRenderThread() {
    if (!tr.registered) return;
    R_WaitForRenderThread();
}

void RB_ExecuteRenderList(const void*) {
    // Nothing hands a list over before the command queue exists.
    Sys::FatalError("RB_ExecuteRenderList: no command lists are built in this renderer");
}
