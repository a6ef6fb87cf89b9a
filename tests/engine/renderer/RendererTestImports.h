// The import table the renderer tests hand over: the engine's own services,
// with counters in the client-side slots the tests look at.
#pragma once

#include <SDL.h>

#include "engine/core/Command.h"
#include "engine/core/Errors.h"
#include "engine/core/Hunk.h"
#include "engine/core/LegacyCvar.h"
#include "engine/filesystem/ConfigFile.h"
#include "engine/filesystem/LegacyFile.h"
#include "engine/renderer/tr_public.h"
#include "engine/sys/Input.h"

namespace RendererTest {

struct ImportCounters {
    int onShutdown = 0;
    int inInit = 0;
    int inShutdown = 0;
    void* inputWindow = nullptr;
};

inline ImportCounters& Counters() {
    static ImportCounters counters;
    return counters;
}

inline refImports_t EngineImports() {
    refImports_t ri;
    ri.Milliseconds = &Sys::ElapsedMilliseconds;
    ri.RealTime = &Com_RealTime;
    ri.Hunk_Alloc = &Hunk_Alloc;
    ri.Hunk_AllocateTempMemory = &Hunk_AllocateTempMemory;
    ri.Hunk_FreeTempMemory = &Hunk_FreeTempMemory;
    ri.AllocZeroed = &Hunk::AllocZeroed;
    ri.Free = &Hunk::Free;
    ri.OnShutdown = [] { ++Counters().onShutdown; };
    ri.Cvar_Get = &Cvar_RegisterLegacy;
    ri.Cvar_Set = &Cvar_SetString;
    ri.Cmd_AddCommand = [](const char* name, void (*function)()) { Cmd_AddCallbackCommand(name, function); };
    ri.Cmd_RemoveCommand = [](const char* name) { Cmd_RemoveCallbackCommand(name); };
    ri.Cmd_Argc = &Cmd_ArgCount;
    ri.Cmd_Argv = &Cmd_ArgValue;
    ri.Cmd_QuoteString = &Cmd_QuoteString;
    ri.Cvar_VariableIntegerValue = &Cvar_IntegerValue;
    ri.CM_PointContents = [](const vec3_t, int) { return 0; };
    ri.CM_DrawDebugSurface = [](void (*)(int, int, float*)) {};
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
    ri.CL_VideoRecording = [] { return false; };
    ri.CL_WriteAVIVideoFrame = [](const uint8_t*, int) {};
    ri.IN_Init = [](void* window) {
        ++Counters().inInit;
        Counters().inputWindow = window;
        IN_Init(static_cast<SDL_Window*>(window));
    };
    ri.IN_Shutdown = [] {
        ++Counters().inShutdown;
        IN_Shutdown();
    };
    ri.IN_Restart = &IN_Restart;
    return ri;
}

} // namespace RendererTest
