// The back end of 2D drawing: the 2D projection and state, and the picture,
// polygon, colour, scissor and colour-grading commands.
#include <GL/glew.h>

#include <cmath>
#include <cstring>

#include "engine/core/Log.h"
#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_cmds.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/backend/tr_shade_material.h"
#include "engine/renderer/backend/tr_surface.h"
#include "engine/renderer/gpu/tr_fbo.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/shared/tr_globals.h"

namespace {

// Turns 2D render commands into vertexes and indexes in the shared tess batch, so that neighbours
// with one material can be drawn together. A picture or polygon command first calls
// RB_Begin2DBatch, which enters the 2D state if needed and closes a batch of another material,
// then appends its geometry. The current colour is kept in backEnd.color2D and copied into the
// vertexes, so a colour change needs no flush, while a scissor change ends the batch first. Each
// command returns Next() to carry on with the list.
bool finishedThisFrame = false;

const shader_t* Remapped(const shader_t* shader) {
    // One replacement is followed, not a chain of them, and a null material stays null.
    return shader && shader->remappedShader ? shader->remappedShader : shader;
}

void Begin2D(const shader_t* shader) {
    backEnd.currentEntity = &backEnd.entity2D;
    Tess_Begin(&Tess_StageIteratorGeneric, nullptr, shader, nullptr, false, false, -1, 0);
}

void SetVertex(shaderVertex_t& v, float x, float y, float s, float t, const uint8_t color[4]) {
    v.xyz[0] = x;
    v.xyz[1] = y;
    v.xyz[2] = 0.0f;
    std::memcpy(v.color, color, 4);
    // Flat pictures have no tangent frame and no second coordinate pair; zeroing both leaves
    // nothing of the slot's earlier contents.
    std::memset(v.qtangents, 0, sizeof(v.qtangents));
    v.texCoords[0] = R_HalfTruncate(s);
    v.texCoords[1] = R_HalfTruncate(t);
    v.texCoords[2] = v.texCoords[3] = 0;
}

} // namespace

void RB_SetFinished(bool finished) { finishedThisFrame = finished; }
bool RB_Finished() { return finishedThisFrame; }

void RB_SetGL2D() {
    GL_LogComment("--- RB_SetGL2D ---\n");
    R_BindNullFBO();
    backEnd.projection2D = true;
    int width = glConfig.windowWidth, height = glConfig.windowHeight;
    GL_Viewport(0, 0, width, height);
    GL_Scissor(0, 0, width, height);
    matrix_t projection, identity;
    // Bottom is the window height and top is 0, so y grows downwards: in a window 600 high, y = 0
    // is the top edge and y = 600 the bottom.
    MatrixOrthogonalProjection(projection, 0, static_cast<float>(width), static_cast<float>(height), 0, 0, 1);
    MatrixIdentity(identity);
    GL_LoadProjectionMatrix(projection);
    GL_LoadModelViewMatrix(identity);
    GL_State(GLSTATE_DEPTHTEST_DISABLE | GLSTATE_DSTBLEND_ONE_MINUS_SRC_ALPHA | GLSTATE_SRCBLEND_SRC_ALPHA);
    GL_Cull(CT_TWO_SIDED);
    backEnd.refdef.time = ri.Milliseconds();
    // Milliseconds to seconds: 2500 becomes 2.5.
    backEnd.refdef.floatTime = static_cast<float>(backEnd.refdef.time) * 0.001f;
    // 2D batches draw with the identity orientation.
    MatrixIdentity(backEnd.orientation.transformMatrix);
}

void RB_Begin2DBatch(const shader_t* shader, int numVerts, int numIndexes, int mapCheck) {
    if (!backEnd.projection2D) RB_SetGL2D();
    // The remapped material is compared, so two commands whose materials resolve to the same one
    // share a batch. Pending indexes are drawn before the new batch replaces them.
    if (Remapped(shader) != tess.surfaceShader) {
        if (tess.numIndexes) Tess_End();
        Begin2D(shader);
    }
    // Even with a matching material the open batch may lack the arrays the caller writes to
    // directly: 1 asks for mapped indexes, 2 for mapped vertexes, 0 for neither.
    if ((mapCheck == 1 && !tess.indexes) || (mapCheck == 2 && !tess.verts)) Begin2D(shader);
    Tess_CheckOverflow(numVerts, numIndexes);
}

void StretchPicCommand::AddQuad(const float corners[4][2], const uint8_t top[4], const uint8_t bottom[4]) const {
    RB_Begin2DBatch(shader, 4, 6, 1);
    // Read after RB_Begin2DBatch, which may have started another batch and so changed the count.
    uint32_t v = static_cast<uint32_t>(tess.numVertexes);
    // Corners run from the top left clockwise, giving the triangles 3-0-2 and 2-0-1. With 8
    // vertexes already in the batch the indexes are 11, 8, 10, 10, 8, 9.
    const uint32_t order[6] = {3, 0, 2, 2, 0, 1};
    for (uint32_t k : order) tess.indexes[tess.numIndexes++] = v + k;
    const float st[4][2] = {{s1, t1}, {s2, t1}, {s2, t2}, {s1, t2}};
    for (int k = 0; k < 4; ++k)
        SetVertex(tess.verts[tess.numVertexes++], corners[k][0], corners[k][1], st[k][0], st[k][1],
                  k < 2 ? top : bottom);
    tess.attribBits |= VATTR_POSITION | VATTR_TEXCOORD | VATTR_COLOR;
}

const RenderCommand* StretchPicDrawCommand::ExecuteSelf() const {
    GL_LogComment("--- StretchPicCommand::ExecuteSelf ---\n");
    const float corners[4][2] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    AddQuad(corners, backEnd.color2D, backEnd.color2D);
    return Next();
}

const RenderCommand* RotatedPicCommand::ExecuteSelf() const {
    float cx = x + w * 0.5f, cy = y + h * 0.5f, hw = w * 0.5f, hh = h * 0.5f;
    double radians = static_cast<double>(angle) * M_PI / 180.0;
    float c = static_cast<float>(std::cos(radians)), s = static_cast<float>(std::sin(radians));
    const float offsets[4][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
    float corners[4][2];
    for (int k = 0; k < 4; ++k) {
        // Offsets turn about the picture's centre. As y points down, positive angles turn it
        // counter-clockwise on screen: at 90 degrees the offset (-1, -1), top left, becomes (-1,
        // 1), bottom left.
        float dx = offsets[k][0], dy = offsets[k][1];
        corners[k][0] = cx + dx * c + dy * s;
        corners[k][1] = cy - dx * s + dy * c;
    }
    AddQuad(corners, backEnd.color2D, backEnd.color2D);
    return Next();
}

const RenderCommand* GradientPicCommand::ExecuteSelf() const {
    // Every gradient runs from top to bottom, whatever its type.
    const float corners[4][2] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    // The current colour goes to the two top corners and gradientColor to the two bottom ones;
    // interpolation does the blending between them.
    AddQuad(corners, backEnd.color2D, gradientColor);
    return Next();
}

const RenderCommand* Poly2dCommand::ExecuteSelf() const {
    // A fan of n vertexes has n - 2 triangles, so 5 vertexes need 9 indexes. Below 3 the formula
    // would go negative, hence the 0.
    RB_Begin2DBatch(shader, numVerts, numVerts >= 3 ? 3 * numVerts - 6 : 0, 0);
    Tess_AddPolyVertsFan(verts, numVerts);
    return Next();
}

const RenderCommand* Poly2dIndexedCommand::ExecuteSelf() const {
    RB_Begin2DBatch(shader, numVerts, numIndexes, 2);
    // Game modules draw these polygons in either winding.
    shader_t* material = const_cast<shader_t*>(Remapped(shader));
    int savedCull = material->cullType;
    material->cullType = CT_TWO_SIDED;
    // The command's indexes count from its own first vertex, so they are shifted by the batch's
    // vertex count, taken before its vertexes are appended.
    uint32_t v = static_cast<uint32_t>(tess.numVertexes);
    for (int i = 0; i < numIndexes; ++i) tess.indexes[tess.numIndexes++] = v + static_cast<uint32_t>(indexes[i]);
    for (int i = 0; i < numVerts; ++i)
        SetVertex(tess.verts[tess.numVertexes++], verts[i].xyz[0] + translation[0], verts[i].xyz[1] + translation[1],
                  verts[i].st[0], verts[i].st[1], verts[i].modulate);
    tess.attribBits |= VATTR_POSITION | VATTR_TEXCOORD | VATTR_COLOR;
    material->cullType = savedCull;
    return Next();
}

const RenderCommand* SetColorCommand::ExecuteSelf() const {
    GL_LogComment("--- SetColorCommand::ExecuteSelf ---\n");
    const float channels[4] = {color.red, color.green, color.blue, color.alpha};
    // The fraction is cut off, not rounded: 1.0 gives 255 and 0.5 gives 127.
    for (int k = 0; k < 4; ++k) backEnd.color2D[k] = static_cast<uint8_t>(static_cast<int>(channels[k] * 255.0f));
    return Next();
}

const RenderCommand* ScissorSetCommand::ExecuteSelf() const {
    backEnd.scissor[0] = x;
    backEnd.scissor[1] = y;
    backEnd.scissor[2] = w;
    backEnd.scissor[3] = h;
    // What is already batched must be drawn under the old rectangle, so the batch ends before
    // GL_Scissor. Clearing surfaceShader then makes the next picture open a new batch even if its
    // material is the same.
    Tess_End();
    GL_Scissor(x, y, w, h);
    tess.surfaceShader = nullptr;
    return Next();
}

const RenderCommand* SetColorGradingCommand::ExecuteSelf() const {
    GL_LogComment("--- SetColorGradingCommand::ExecuteSelf ---\n");
    // A slot that already holds this image is left alone, which spares the copy through the
    // buffer.
    if (slot < 0 || slot > 3 || backEnd.colorGradeImages[slot] == image) return Next();
    image_t* grade = R_Builtins().colorGradeImage;
    if (!grade || !trBuffers.colorGradeReadBuffer) return Next();
    GL_Bind(image);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, trBuffers.colorGradeReadBuffer);
    // With a pack buffer bound the null pointer is offset 0 in that buffer, so the pixels go there
    // and not to client memory.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, trBuffers.colorGradeReadBuffer);
    GL_Bind(grade);
    // Each slot owns 16 layers of the 3D texture. In an image 16 wide the layers lie below one
    // another, contiguous in memory, so one upload takes them all.
    if (image->width == 16) {
        glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, slot * 16, 16, 16, 16, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    } else {
        // Here the 16 layers lie side by side in rows of 256 pixels. Layer i starts 16 * i pixels,
        // or 64 * i bytes, into the first row: for slot 2 and i = 3 that is offset 192, written to
        // layer 35.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 256);
        for (int i = 0; i < 16; ++i)
            glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, slot * 16 + i, 16, 16, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                            reinterpret_cast<const void*>(static_cast<uintptr_t>(64 * i)));
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    // Left bound, the buffer would make later texture uploads take their pointers as offsets into
    // it.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    // Recorded after the upload, so a command that returned early for lack of a texture or buffer
    // can be repeated later.
    backEnd.colorGradeImages[slot] = image;
    return Next();
}
