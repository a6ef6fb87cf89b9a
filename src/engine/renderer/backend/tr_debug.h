// Debug drawing: the r_show* overlays drawn at the end of a view's main
// pass, and the small immediate-mode interface that draws points, lines,
// triangles and quads with their own colours. Back-end thread (the thread
// that holds the GL context).
#pragma once

#include <vector>

#include "common/Math.h"
#include "engine/core/Color.h"

enum debugDrawMode_t { DEBUG_POINTS = 0, DEBUG_LINES = 1, DEBUG_TRIANGLES = 2, DEBUG_QUADS = 3 };

// Vertexes one batch of a mode holds; a full batch is drawn and another begun.
int DebugDrawCapacity(int mode);
// Flushes the tessellator and starts a batch; size is the point size or the
// line width of those modes. Modes outside 0..3 draw triangles.
void DebugDrawBegin(int mode, float size);
// st may be null.
void DebugDrawVertex(const vec3_t position, const Color::Color& color, const float* st);
// Draws what the batch holds and puts line width and point size back to 1.
void DebugDrawEnd();

// Every overlay whose cvar is on, for the view in backEnd.
void RB_RenderDebugUtils();

// With r_debugSurface: the pending bot debug-draw commands replayed into the
// view being built (its viewport and camera), and emptied. Front end, main thread; takes the GL
// context from the render thread. An unknown opcode warns and ends the
// replay; a stream that ends inside an operand is a drop error.
struct viewParms_t;
void R_DebugDrawBotCommands(const viewParms_t& view);

// The pending bot debug-draw bytes; the view's debug drawing reads and
// empties them.
std::vector<char>& R_BotDebugDrawCommands();

// What the decal overlay shows, handed over by the decal code as the program
// starts (null members: nothing): a projector's centre and box by index (false
// past the last), and the frame's decal surfaces with their count.
struct srfDecal_t;
struct debugDecalSource_t {
    bool (*projector)(int index, vec3_t center, vec3_t mins, vec3_t maxs);
    const srfDecal_t* (*surfaces)(int* count);
};
void R_SetDebugDecalSource(const debugDecalSource_t& source);
