// The client's side of the renderer: its import table, the hand-shake, and
// the client's copies of the export table and the configuration. Main thread
// only.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/renderer/shared/tr_public.h"

// The client's copy of the renderer's export table; all null while no
// renderer runs.
extern refExports_t re;
// The configuration the renderer handed over at its start.
extern refGLConfig_t cl_glconfig;
extern refGLConfig2_t cl_glconfig2;

// The video capture's import slots, which the capture fills in at program
// start: whether a video is being captured, and a frame for it.
struct CL_VideoCaptureImports {
    bool (*recording)() = nullptr;
    void (*writeFrame)(const uint8_t* data, int size) = nullptr;
};
void CL_SetVideoCaptureImports(const CL_VideoCaptureImports& imports);

// The engine services the renderer may call, in slot order.
refImports_t CL_RendererImports();
// Obtains the renderer's table and registers it, unless it runs already.
// False, with the renderer shut down and its table forgotten, when it cannot
// start (no display, no GL context): the client's start then fails.
bool CL_InitRenderer();
// Slot 0 with the flag. A full shutdown destroys the window and the client
// forgets the table and the configuration; with the window kept the table
// stays filled and only the renderer counts as stopped.
void CL_ShutdownRenderer(bool destroyWindow);
// The server-side game module's debug-draw commands, handed to the
// renderer's slot for them; dropped while no renderer runs.
void CL_SetBotDebugDrawCommands(std::vector<uint8_t> bytes);
