// The client's side of the renderer.
#include "engine/client/screen/ClientRenderer.h"

#include <SDL.h>

#include <cstring>

#include "engine/collision/CollisionModel.h"
#include "engine/collision/Patch.h"
#include "engine/core/Command.h"
#include "engine/core/Errors.h"
#include "engine/core/Hunk.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"
#include "engine/filesystem/ConfigFile.h"
#include "engine/filesystem/LegacyFile.h"
#include "engine/sys/Input.h"

// Starts and stops the renderer for the client and keeps the client's copies of its function table
// and configuration. CL_InitRenderer clears the copies, hands the engine's services to GetRefAPI,
// copies the returned table into re and lets BeginRegistration fill both configuration records.
// CL_ShutdownRenderer undoes this fully, or with the window kept leaves the table filled and just
// drops the started flag. A null slot in re stands for "no renderer", so callers test a slot
// before they use it.
refExports_t re;
refGLConfig_t cl_glconfig;
refGLConfig2_t cl_glconfig2;

namespace {

bool rendererStarted = false;
CL_VideoCaptureImports videoCapture;

void Forget() {
    std::memset(&re, 0, sizeof(re));
    std::memset(&cl_glconfig, 0, sizeof(cl_glconfig));
    std::memset(&cl_glconfig2, 0, sizeof(cl_glconfig2));
    rendererStarted = false;
}

} // namespace

// The import table takes a copy of these two pointers when it is built, so imports set after
// CL_InitRenderer reach the renderer at its next start.
void CL_SetVideoCaptureImports(const CL_VideoCaptureImports& imports) { videoCapture = imports; }

refImports_t CL_RendererImports() {
    refImports_t ri;
    ri.Milliseconds = [] { return Sys::ElapsedMilliseconds(); };
    ri.RealTime = &Com_RealTime;
    ri.Hunk_Alloc = &Hunk_Alloc;
    ri.Hunk_AllocateTempMemory = &Hunk_AllocateTempMemory;
    ri.Hunk_FreeTempMemory = &Hunk_FreeTempMemory;
    ri.AllocZeroed = &Hunk::AllocZeroed;
    ri.Free = &Hunk::Free;
    ri.OnShutdown = [] {};
    ri.Cvar_Get = &Cvar_RegisterLegacy;
    ri.Cvar_Set = &Cvar_SetString;
    ri.Cmd_AddCommand = [](const char* name, void (*function)()) { Cmd_AddCallbackCommand(name, function); };
    ri.Cmd_RemoveCommand = [](const char* name) { Cmd_RemoveCallbackCommand(name); };
    ri.Cmd_Argc = &Cmd_ArgCount;
    ri.Cmd_Argv = &Cmd_ArgValue;
    ri.Cmd_QuoteString = &Cmd_QuoteString;
    ri.Cvar_VariableIntegerValue = &Cvar_IntegerValue;
    ri.CM_PointContents = &CM_PointContents;
    ri.CM_DrawDebugSurface = &CM_DrawDebugSurface;
    ri.FS_ReadFile = &FS_ReadFile;
    ri.FS_FreeFile = &FS_FreeFileBuffer;
    ri.FS_ListFiles = &FS_ListFiles;
    ri.FS_FreeFileList = &FS_FreeNameList;
    ri.FS_WriteFile = &FS_WriteFile;
    ri.FS_FileExists = &FS_FileExists;
    ri.FS_Seek = [](fileHandle_t handle, long offset, int origin) { return FS_Seek(handle, offset, origin); };
    ri.FS_FTell = &FS_FTell;
    ri.FS_Read = &FS_Read;
    ri.FS_FCloseFile = [](fileHandle_t handle) { FS_FCloseFile(handle); };
    ri.FS_FOpenFileRead = &FS_FOpenFileRead;
    ri.CL_VideoRecording = videoCapture.recording;
    ri.CL_WriteAVIVideoFrame = videoCapture.writeFrame;
    // The slot passes the window as void*; the cast back holds only when the renderer hands over
    // an SDL_Window.
    ri.IN_Init = [](void* window) { IN_Init(static_cast<SDL_Window*>(window)); };
    ri.IN_Shutdown = &IN_Shutdown;
    ri.IN_Restart = &IN_Restart;
    return ri;
}

bool CL_InitRenderer() {
    // A start while one runs leaves it alone.
    if (rendererStarted) return true;
    // After a stop that kept the window, the old table and configuration are still here and must
    // not mix with the new ones.
    Forget();
    refImports_t imports = CL_RendererImports();
    refExports_t* exports = GetRefAPI(REF_API_VERSION, &imports);
    if (!exports) return false;
    // Copied before BeginRegistration because the failure path below reaches the renderer's
    // Shutdown through re.
    re = *exports;
    if (!re.BeginRegistration(&cl_glconfig, &cl_glconfig2)) {
        // Nothing of the failed start stays behind the fatal error.
        CL_ShutdownRenderer(true);
        return false;
    }
    rendererStarted = true;
    return true;
}

void CL_ShutdownRenderer(bool destroyWindow) {
    // The slot is null before the first start and after Forget, so a repeated full shutdown just
    // clears the copies again.
    if (re.Shutdown) re.Shutdown(destroyWindow);
    // With the window kept the table stays filled: the next start fills it
    // again from the renderer's start-up, and the renderer's own calls do
    // nothing while it is down.
    if (!destroyWindow) {
        rendererStarted = false;
        return;
    }
    Forget();
}

void CL_SetBotDebugDrawCommands(std::vector<uint8_t> bytes) {
    if (!re.SetBotDebugDrawCommands) return;
    re.SetBotDebugDrawCommands(std::vector<char>(bytes.begin(), bytes.end()));
}
