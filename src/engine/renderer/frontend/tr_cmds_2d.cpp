// The 2D export slots: each records a command for the back end.
#include <cstring>

#include "engine/core/Log.h"
#include "engine/renderer/backend/tr_cmds.h"
#include "engine/renderer/backend/tr_screenshot.h"
#include "engine/renderer/backend/tr_shade_material.h"
#include "engine/renderer/frontend/tr_cmds_2d.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/materials/tr_font.h"
#include "engine/renderer/shared/tr_globals.h"

namespace {

// Records 2D drawing as commands that the back end runs later. A slot that queues something checks
// tr.registered and its input first, then asks for a command, and drops the call when it gets
// none. The clip region is state kept here and applied while recording, by cropping pictures,
// whereas the scissor travels as a command of its own. Polygon data is copied into pools of the
// current back end block, and the command points at the copy.
float clipRegion[4];

// Both extents must be positive, so the all-zero region stored for a null pointer means no
// clipping.
bool ClipRegionActive() { return clipRegion[0] < clipRegion[2] && clipRegion[1] < clipRegion[3]; }

// Crops one axis of a picture to [low, high]; false when nothing is left.
bool CropAxis(float& position, float& size, float& c1, float& c2, float low, float high) {
    // Both crops interpolate from the uncropped values, so the second is not skewed by the first.
    // Cropping position 0, size 100, coordinates 0 to 1 to [25, 75] gives position 25, size 50,
    // coordinates 0.25 to 0.75.
    const float p = position, s = size, a = c1, b = c2;
    // Touching an edge counts as outside. Past this test a crop on either side implies s > 0, so
    // the divisions below never meet a zero size.
    if (low >= p + s || p >= high) return false;
    if (low > p) {
        c1 = a + (low - p) / s * (b - a);
        size = s - (low - p);
        position = low;
    }
    if (p + s > high) {
        c2 = b + (p + s - high) / s * (a - b);
        // Uses the position the low crop may already have moved, unlike the texture coordinate
        // above.
        size = high - position;
    }
    return true;
}

// Fills the fields the picture commands share and returns the command, so that the caller can add
// its own, such as an angle or gradient. The material is looked up before a command is taken, so a
// refused picture leaves no unfilled command in the queue.
template <typename Command>
Command* QueuePicture(float x, float y, float w, float h, float s1, float t1, float s2, float t2, qhandle_t material) {
    // Without a material (none started) there is nothing to draw with.
    const shader_t* shader = R_GetShaderByHandle(material);
    if (!shader) return nullptr;
    auto* command = R_GetRenderCommand<Command>();
    if (!command) return nullptr;
    command->shader = shader;
    command->x = x;
    command->y = y;
    command->w = w;
    command->h = h;
    command->s1 = s1;
    command->t1 = t1;
    command->s2 = s2;
    command->t2 = t2;
    return command;
}

// A game module's polygon must fit one batch; larger ones are its fault.
bool PolyCountsAcceptable(const char* function, int numVerts, int numIndexes) {
    // Zero passes, but a count equal to a limit is refused. Negative counts must stop here, since
    // callers use the counts as copy sizes and pool offsets.
    if (numVerts < 0 || numIndexes < 0 || numVerts >= SHADER_MAX_VERTEXES || numIndexes >= SHADER_MAX_INDEXES) {
        Log::Warn("%s: refused %d vertexes and %d indexes", function, numVerts, numIndexes);
        return false;
    }
    return true;
}

} // namespace

void RE_SetColor(const Color::Color* color) {
    if (!tr.registered) return;
    auto* command = R_GetRenderCommand<SetColorCommand>();
    if (!command) return;
    // A null colour resets drawing to white.
    command->color = color ? *color : Color::White;
}

// Expects four floats: low x, low y, high x, high y. The region affects RE_StretchPic calls made
// after it; pictures already queued keep the crop they were recorded with.
void RE_SetClipRegion(const float* region) {
    if (region)
        std::memcpy(clipRegion, region, sizeof(clipRegion));
    else
        std::memset(clipRegion, 0, sizeof(clipRegion));
}

void RE_StretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, qhandle_t material) {
    if (!tr.registered) return;
    if (ClipRegionActive()) {
        // The parameters are this function's own copies and are cropped in place: x with s, then y
        // with t. A picture wholly outside on either axis queues nothing.
        if (!CropAxis(x, w, s1, s2, clipRegion[0], clipRegion[2])) return;
        if (!CropAxis(y, h, t1, t2, clipRegion[1], clipRegion[3])) return;
    }
    QueuePicture<StretchPicDrawCommand>(x, y, w, h, s1, t1, s2, t2, material);
}

void RE_RotatedPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, qhandle_t material,
                   float angle) {
    if (!tr.registered) return;
    if (auto* command = QueuePicture<RotatedPicCommand>(x, y, w, h, s1, t1, s2, t2, material)) command->angle = angle;
}

void RE_StretchPicGradient(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                           qhandle_t material, const Color::Color* gradientColor, int gradientType) {
    if (!tr.registered) return;
    auto* command = QueuePicture<GradientPicCommand>(x, y, w, h, s1, t1, s2, t2, material);
    if (!command) return;
    const Color::Color c = gradientColor ? *gradientColor : Color::White;
    const float channels[4] = {c.red, c.green, c.blue, c.alpha};
    // Clamping comes before the narrowing to a byte, so a channel of 2.0 gives 510 and is stored
    // as 255 instead of wrapping.
    for (int k = 0; k < 4; ++k) command->gradientColor[k] = static_cast<uint8_t>(ClampToInt(channels[k] * 255.0f, 0, 255));
    command->gradientType = gradientType;
}

void RE_Add2dPolys(refPolyVert_t* verts, int numVerts, qhandle_t material) {
    if (!tr.registered) return;
    backEndData_t* data = R_CurrentBackEndData();
    if (!data || !verts || !PolyCountsAcceptable("RE_Add2dPolys", numVerts, 0)) return;
    // A polygon that does not fit is dropped whole: with 98 of 100 vertexes used, two more fit and
    // three do not.
    if (data->numPolyVerts + numVerts > data->maxPolyVerts) return;
    const shader_t* shader = R_GetShaderByHandle(material);
    if (!shader) return;
    auto* command = R_GetRenderCommand<Poly2dCommand>();
    if (!command) return;
    // The vertexes are copied because the command runs after this call returns, when the caller
    // may have reused its array. The pool count moves only once a command is held, so a dropped
    // call uses up no room.
    refPolyVert_t* copy = data->polyVerts + data->numPolyVerts;
    std::memcpy(copy, verts, sizeof(refPolyVert_t) * numVerts);
    data->numPolyVerts += numVerts;
    command->verts = copy;
    command->numVerts = numVerts;
    command->shader = shader;
}

void RE_Add2dPolysIndexed(refPolyVert_t* verts, int numVerts, int* indexes, int numIndexes, int translateX,
                          int translateY, qhandle_t material) {
    if (!tr.registered) return;
    backEndData_t* data = R_CurrentBackEndData();
    // A null index array is accepted with a count of zero; the index copy below is then skipped.
    if (!data || !verts || (!indexes && numIndexes)) return;
    if (!PolyCountsAcceptable("RE_Add2dPolysIndexed", numVerts, numIndexes)) return;
    // Whole triangles only: a partial one would shift every later triangle of the batch.
    if (numIndexes % 3) {
        Log::Warn("RE_Add2dPolysIndexed: refused %d indexes, not whole triangles", numIndexes);
        return;
    }
    // Indexes count from the first vertex of this call, not of the pool, so the range is 0 to
    // numVerts - 1. All are checked before anything is copied, so one bad index refuses the whole
    // call.
    for (int i = 0; i < numIndexes; ++i) {
        if (indexes[i] < 0 || indexes[i] >= numVerts) {
            Log::Warn("RE_Add2dPolysIndexed: refused index %d of %d vertexes", indexes[i], numVerts);
            return;
        }
    }
    // Both pools are measured against maxPolyVerts, so many indexes can fill theirs while vertex
    // room is left.
    if (data->numPolyVerts + numVerts > data->maxPolyVerts || data->numPolyIndexes + numIndexes > data->maxPolyVerts)
        return;
    const shader_t* shader = R_GetShaderByHandle(material);
    if (!shader) return;
    auto* command = R_GetRenderCommand<Poly2dIndexedCommand>();
    if (!command) return;
    refPolyVert_t* vertCopy = data->polyVerts + data->numPolyVerts;
    int* indexCopy = data->polyIndexes + data->numPolyIndexes;
    std::memcpy(vertCopy, verts, sizeof(refPolyVert_t) * numVerts);
    if (numIndexes) std::memcpy(indexCopy, indexes, sizeof(int) * numIndexes);
    data->numPolyVerts += numVerts;
    data->numPolyIndexes += numIndexes;
    command->verts = vertCopy;
    command->numVerts = numVerts;
    command->indexes = indexCopy;
    command->numIndexes = numIndexes;
    command->shader = shader;
    // The offset travels with the command; the copied vertexes stay unmoved.
    command->translation[0] = translateX;
    command->translation[1] = translateY;
}

void RE_SetColorGrading(int slot, qhandle_t material) {
    // The cast turns a negative slot into a huge number, so one comparison leaves just 0 to 3.
    if (!tr.registered || static_cast<unsigned>(slot) > 3) return;
    const shader_t* shader = R_GetShaderByHandle(material);
    if (!shader || shader->defaultShader || shader->numStages == 0 || !shader->stages[0]) return;
    image_t* image = shader->stages[0]->bundle[0].image[0];
    if (!image) return;
    // A side of 16 and 4096 texels in all admit 16x256 and 256x16; 64x64 has the right area but no
    // side of 16.
    bool shaped = (image->width == 16 || image->height == 16) && image->width * image->height == 4096;
    if (!shaped) return;
    auto* command = R_GetRenderCommand<SetColorGradingCommand>();
    if (!command) return;
    command->image = image;
    command->slot = slot;
}

void RE_ScissorEnable(bool enable) {
    // Enabling needs no command, as RE_ScissorSet supplies the rectangle. Disabling is done by
    // setting the rectangle to the whole window.
    if (enable) return;
    RE_ScissorSet(0, 0, glConfig.windowWidth, glConfig.windowHeight);
}

void RE_ScissorSet(int x, int y, int w, int h) {
    if (!tr.registered) return;
    auto* command = R_GetRenderCommand<ScissorSetCommand>();
    if (!command) return;
    command->x = x;
    command->y = y;
    command->w = w;
    command->h = h;
}

void R_SetFrameExports(refExports_t& exports) {
    exports.BeginFrame = &RE_BeginFrame;
    exports.EndFrame = &RE_EndFrame;
    exports.Finish = &RE_Finish;
    exports.TakeVideoFrame = &RE_TakeVideoFrame;
    exports.SetColor = &RE_SetColor;
    exports.SetClipRegion = &RE_SetClipRegion;
    exports.DrawStretchPic = &RE_StretchPic;
    exports.DrawRotatedPic = &RE_RotatedPic;
    exports.DrawStretchPicGradient = &RE_StretchPicGradient;
    exports.Add2dPolys = &RE_Add2dPolys;
    exports.Add2dPolysIndexed = &RE_Add2dPolysIndexed;
    exports.SetColorGrading = &RE_SetColorGrading;
    exports.ScissorEnable = &RE_ScissorEnable;
    exports.ScissorSet = &RE_ScissorSet;
    exports.RegisterFont = &RE_RegisterFont;
    exports.UnregisterFont = &RE_UnregisterFont;
    exports.Glyph = &RE_Glyph;
    exports.GlyphUTF8 = &RE_GlyphUTF8;
}
