// The main thread's side of the render-thread hand-over.
#include "engine/core/Errors.h"
#include "engine/renderer/backend/tr_cmds.h"
#include "engine/renderer/backend/tr_screenshot.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/sys/sdl_glimp.h"

void R_WaitForRenderThread() {
    R_IssueRenderCommands(false);
    if (glConfig.renderThreadActive) {
        GLimp_FrontEndSleep();
        GLimp_MakeCurrent();
        R_ReportScreenshots();
    }
    // The back end is idle: its errors come back as drops here.
    R_RaiseBackEndError();
}

namespace {
void SyncRenderThread() {
    if (!tr.registered) return;
    R_WaitForRenderThread();
}

// The levels below reach the wait through the shared globals.
struct InstallSync {
    InstallSync() { R_SetRenderThreadSync(&SyncRenderThread); }
} s_installSync;
} // namespace

void RB_ExecuteRenderList(const void* list) { RB_ExecuteRenderCommands(list); }
