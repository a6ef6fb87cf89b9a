// The render command queue: the per-frame data blocks, the command classes
// the front end records into a block's byte buffer, and the frame-level
// operations that terminate a list and hand it to the back end. Recording
// runs on the main thread; ExecuteSelf runs on the thread that holds the GL
// context (the render thread with "r_smp").
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>
#include <string>

#include "engine/core/Color.h"
#include "engine/renderer/backend/tr_view.h"

struct shader_t;
struct image_t;

constexpr int RENDER_COMMAND_BUFFER_SIZE = 0x200000;
// Room the end-of-list marker always keeps.
constexpr int RENDER_COMMAND_SPARE = 16;

// One frame's data that the back end reads while the front end fills the
// other block: the command list and the 2D polygon stores it points into.
struct backEndData_t {
    alignas(16) uint8_t commandBuffer[RENDER_COMMAND_BUFFER_SIZE];
    int commandBufferUsed;
    refPolyVert_t* polyVerts;
    int* polyIndexes;
    int maxPolyVerts;
    int numPolyVerts;
    int numPolyIndexes;
};

// Index of the block the front end fills; stays 0 without "r_smp".
int R_SmpFrame();
// The block the front end fills, or null before start-up.
backEndData_t* R_CurrentBackEndData();
// Block 0 or 1; null when it does not exist.
backEndData_t* R_BackEndData(int index);

// A command object in the buffer: its vtable pointer and its payload.
class RenderCommand {
public:
    virtual ~RenderCommand() = default;
    // Performs the command; returns the next command's address (null ends the list).
    virtual const RenderCommand* ExecuteSelf() const = 0;
    // The object's size, so that a command that raised an error can be stepped over.
    virtual size_t Size() const = 0;
};

// The size and the step to the next command, for every concrete command.
template <typename Derived, typename Base = RenderCommand> class SizedRenderCommand : public Base {
public:
    size_t Size() const override { return sizeof(Derived); }

protected:
    const RenderCommand* Next() const {
        return reinterpret_cast<const RenderCommand*>(reinterpret_cast<const uint8_t*>(this) + sizeof(Derived));
    }
};

class EndOfListCommand final : public SizedRenderCommand<EndOfListCommand> {
public:
    const RenderCommand* ExecuteSelf() const override { return nullptr; }
};
class SwapBuffersCommand final : public SizedRenderCommand<SwapBuffersCommand> {
public:
    const RenderCommand* ExecuteSelf() const override;
};
class RenderFinishCommand final : public SizedRenderCommand<RenderFinishCommand> {
public:
    const RenderCommand* ExecuteSelf() const override;
};
class DrawBufferCommand final : public SizedRenderCommand<DrawBufferCommand> {
public:
    const RenderCommand* ExecuteSelf() const override;
    int32_t buffer;
};
class SetColorCommand final : public SizedRenderCommand<SetColorCommand> {
public:
    const RenderCommand* ExecuteSelf() const override;
    Color::Color color;
};
class SetColorGradingCommand final : public SizedRenderCommand<SetColorGradingCommand> {
public:
    const RenderCommand* ExecuteSelf() const override;
    image_t* image;
    int32_t slot;
};
class ScissorSetCommand final : public SizedRenderCommand<ScissorSetCommand> {
public:
    const RenderCommand* ExecuteSelf() const override;
    int32_t x, y, w, h;
};
class StretchPicCommand : public RenderCommand {
public:
    const shader_t* shader;
    float x, y, w, h;
    float s1, t1, s2, t2;

protected:
    // Opens the 2D batch and appends the quad with per-corner colours.
    void AddQuad(const float corners[4][2], const uint8_t top[4], const uint8_t bottom[4]) const;
};
class StretchPicDrawCommand final : public SizedRenderCommand<StretchPicDrawCommand, StretchPicCommand> {
public:
    const RenderCommand* ExecuteSelf() const override;
};
class RotatedPicCommand final : public SizedRenderCommand<RotatedPicCommand, StretchPicCommand> {
public:
    const RenderCommand* ExecuteSelf() const override;
    float angle;
};
class GradientPicCommand final : public SizedRenderCommand<GradientPicCommand, StretchPicCommand> {
public:
    const RenderCommand* ExecuteSelf() const override;
    uint8_t gradientColor[4];
    int32_t gradientType;
};
class Poly2dCommand final : public SizedRenderCommand<Poly2dCommand> {
public:
    const RenderCommand* ExecuteSelf() const override;
    const refPolyVert_t* verts;
    int32_t numVerts;
    const shader_t* shader;
};
class Poly2dIndexedCommand final : public SizedRenderCommand<Poly2dIndexedCommand> {
public:
    const RenderCommand* ExecuteSelf() const override;
    const refPolyVert_t* verts;
    int32_t numVerts;
    const int* indexes;
    int32_t numIndexes;
    const shader_t* shader;
    int32_t translation[2];
};
class ScreenshotCommand final : public SizedRenderCommand<ScreenshotCommand> {
public:
    const RenderCommand* ExecuteSelf() const override;
    int32_t x, y, width, height;
    char fileName[256];
    int32_t format;
};
class VideoFrameCommand final : public SizedRenderCommand<VideoFrameCommand> {
public:
    const RenderCommand* ExecuteSelf() const override;
    int32_t width, height;
    uint8_t* captureBuffer;
    uint8_t* encodeBuffer;
    bool motionJpeg;
};
class DrawViewCommand final : public SizedRenderCommand<DrawViewCommand> {
public:
    const RenderCommand* ExecuteSelf() const override;
    trRefdef_t refdef;
    viewParms_t viewParms;
    bool depthPass;
};

// The scene's clear before its views, and its post-processing after them,
// which puts the view into the window.
class ClearBufferCommand final : public SizedRenderCommand<ClearBufferCommand> {
public:
    const RenderCommand* ExecuteSelf() const override;
    trRefdef_t refdef;
    viewParms_t viewParms;
};
class RenderPostProcessCommand final : public SizedRenderCommand<RenderPostProcessCommand> {
public:
    const RenderCommand* ExecuteSelf() const override;
    trRefdef_t refdef;
    viewParms_t viewParms;
    // Where the cube-probe builder wants the finished pixels (RGBA), or null.
    uint8_t* pixelTarget;
    int32_t pixelTargetWidth, pixelTargetHeight;
};
// The stencil bracket around a portal view: the prepare step marks the
// portal's pixels and opens the next level, the finalise step closes it.
class PortalCommand : public RenderCommand {
public:
    trRefdef_t refdef;
    viewParms_t viewParms;
    const drawSurf_t* surface;
};
class PreparePortalCommand final : public SizedRenderCommand<PreparePortalCommand, PortalCommand> {
public:
    const RenderCommand* ExecuteSelf() const override;
};
class FinalisePortalCommand final : public SizedRenderCommand<FinalisePortalCommand, PortalCommand> {
public:
    const RenderCommand* ExecuteSelf() const override;
};

// Room for size bytes at the end of the current list, or null when the
// buffer is full (the command is dropped). Fatal for a size that can never fit.
void* R_GetCommandBuffer(size_t size);
// Constructs a command in the current list; null when it does not fit.
template <typename T> T* R_GetRenderCommand() {
    void* space = R_GetCommandBuffer(sizeof(T));
    return space ? new (space) T() : nullptr;
}

void R_IssueRenderCommands(bool runPerformanceCounters);
// The back-end loop over one list. An error that a command raises is caught,
// logged and kept; the main thread raises it again as a drop error.
void RB_ExecuteRenderCommands(const void* list);
// Raises, as a drop error on the main thread, the first error a list executed
// since the last call raised. Called where no list of the block being filled
// is in flight: after a synchronisation and at the end of a frame.
void R_RaiseBackEndError();

// The frame's counter report, run by R_IssueRenderCommands(true) while the
// back end is idle and before the list is handed over; installed by the
// frame slots (null: none).
void R_SetFrameReport(void (*report)(int mode));
// The frame end's step of the queue: the other block becomes current (with
// "r_smp") and starts empty.
void R_FlipCommandBuffers();
void RE_Finish();
void R_AddDrawViewCmd(const viewParms_t& view, const trRefdef_t& refdef, bool depthPass);
// The commands a scene queues before and after its views.
void R_AddClearBufferCmd(const viewParms_t& view, const trRefdef_t& refdef);
void R_AddPostProcessCmd(const viewParms_t& view, const trRefdef_t& refdef);

// Renderer start and shutdown: the blocks (two with "r_smp") and their stores.
void R_InitCommandBuffers();
void R_ShutdownCommandBuffers();


// Render thread hand-over: waits until the back end is idle (its errors come
// back as drops), and runs one handed-over command list on the render thread.
void R_WaitForRenderThread();
void RB_ExecuteRenderList(const void* list);
