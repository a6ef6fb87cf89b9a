// The GL state cache: what the context has, and the setters that change it
// only where the request differs. Every function runs on the thread that
// holds the GL context and returns nothing unless noted.
#pragma once

#include <cstdint>

#include "common/Math.h"
#include "engine/renderer/images/tr_image_registry.h"
#include "engine/renderer/shared/tr_shared.h"

// Vertex attribute locations; attribute masks use 1 << location.
enum {
    ATTR_INDEX_POSITION = 0,
    ATTR_INDEX_TEXCOORD = 1,
    ATTR_INDEX_QTANGENT = 2,
    ATTR_INDEX_COLOR = 3,
    ATTR_INDEX_ORIENTATION = 4,
    ATTR_INDEX_BONE_FACTORS = 5,
    ATTR_INDEX_POSITION2 = 6,
    ATTR_INDEX_QTANGENT2 = 7,
    ATTR_INDEX_MAX = 8,
};
constexpr uint32_t VATTR_POSITION = 0x01;
constexpr uint32_t VATTR_TEXCOORD = 0x02;
constexpr uint32_t VATTR_QTANGENT = 0x04;
constexpr uint32_t VATTR_COLOR = 0x08;
constexpr uint32_t VATTR_ORIENTATION = 0x10;
constexpr uint32_t VATTR_BONE_FACTORS = 0x20;
constexpr uint32_t VATTR_POSITION2 = 0x40;
constexpr uint32_t VATTR_QTANGENT2 = 0x80;
// The GLSL names bound to the locations, in location order.
extern const char* const attributeNames[ATTR_INDEX_MAX];

// The state word of material stages and GL_State.
constexpr uint32_t GLSTATE_SRCBLEND_ZERO = 0x001;
constexpr uint32_t GLSTATE_SRCBLEND_ONE = 0x002;
constexpr uint32_t GLSTATE_SRCBLEND_DST_COLOR = 0x004;
constexpr uint32_t GLSTATE_SRCBLEND_ONE_MINUS_DST_COLOR = 0x008;
constexpr uint32_t GLSTATE_SRCBLEND_SRC_ALPHA = 0x010;
constexpr uint32_t GLSTATE_SRCBLEND_ONE_MINUS_SRC_ALPHA = 0x020;
constexpr uint32_t GLSTATE_SRCBLEND_DST_ALPHA = 0x040;
constexpr uint32_t GLSTATE_SRCBLEND_ONE_MINUS_DST_ALPHA = 0x080;
constexpr uint32_t GLSTATE_SRCBLEND_ALPHA_SATURATE = 0x100;
constexpr uint32_t GLSTATE_SRCBLEND_BITS = 0x1FF;
constexpr uint32_t GLSTATE_DSTBLEND_ZERO = 0x00200;
constexpr uint32_t GLSTATE_DSTBLEND_ONE = 0x00400;
constexpr uint32_t GLSTATE_DSTBLEND_SRC_COLOR = 0x00800;
constexpr uint32_t GLSTATE_DSTBLEND_ONE_MINUS_SRC_COLOR = 0x01000;
constexpr uint32_t GLSTATE_DSTBLEND_SRC_ALPHA = 0x02000;
constexpr uint32_t GLSTATE_DSTBLEND_ONE_MINUS_SRC_ALPHA = 0x04000;
constexpr uint32_t GLSTATE_DSTBLEND_DST_ALPHA = 0x08000;
constexpr uint32_t GLSTATE_DSTBLEND_ONE_MINUS_DST_ALPHA = 0x10000;
constexpr uint32_t GLSTATE_DSTBLEND_BITS = 0x1FE00;
constexpr uint32_t GLSTATE_DEPTHMASK_TRUE = 0x00020000;
constexpr uint32_t GLSTATE_POLYMODE_LINE = 0x00040000;
constexpr uint32_t GLSTATE_DEPTHTEST_DISABLE = 0x00080000;
constexpr uint32_t GLSTATE_DEPTHFUNC_LESS = 0x00100000;
constexpr uint32_t GLSTATE_DEPTHFUNC_EQUAL = 0x00200000;
constexpr uint32_t GLSTATE_DEPTHFUNC_BITS = 0x00300000;
constexpr uint32_t GLSTATE_ATEST_GT_0 = 0x00400000;
constexpr uint32_t GLSTATE_ATEST_LT_128 = 0x00800000;
constexpr uint32_t GLSTATE_ATEST_GE_128 = 0x00C00000;
constexpr uint32_t GLSTATE_ATEST_LT_ENT = 0x01000000;
constexpr uint32_t GLSTATE_ATEST_GT_ENT = 0x01400000;
constexpr uint32_t GLSTATE_ATEST_BITS = 0x01C00000;
constexpr uint32_t GLSTATE_REDMASK_FALSE = 0x04000000;
constexpr uint32_t GLSTATE_GREENMASK_FALSE = 0x08000000;
constexpr uint32_t GLSTATE_BLUEMASK_FALSE = 0x10000000;
constexpr uint32_t GLSTATE_ALPHAMASK_FALSE = 0x20000000;
constexpr uint32_t GLSTATE_COLORMASK_BITS = 0x3C000000;
constexpr uint32_t GLSTATE_DEFAULT = GLSTATE_DEPTHMASK_TRUE | GLSTATE_DEPTHTEST_DISABLE;


constexpr int MAX_TEXTURE_UNITS = 32;
constexpr int MAX_GLSTACK = 5;

// A built program permutation (gl_shader.h).
struct GLShaderPermutation;

struct FBO_t;
struct VBO_t;
struct IBO_t;

struct glstate_t {
    uint32_t blendSrc, blendDst;
    float clearColor[4];
    double clearDepth;
    int32_t clearStencil;
    int32_t colorMask[4];
    uint32_t cullFace;
    uint32_t depthFunc;
    int32_t depthMask;
    uint32_t drawBuffer;
    uint32_t frontFace;
    uint32_t polygonFace, polygonMode;
    int32_t scissor[4];
    int32_t viewport[4];
    float polygonOffsetFactor, polygonOffsetUnits;
    float tileStep[2];
    uint32_t boundTextures[MAX_TEXTURE_UNITS];
    int32_t activeUnit;
    int32_t stackIndex;
    matrix_t modelViewMatrix[MAX_GLSTACK];
    matrix_t projectionMatrix[MAX_GLSTACK];
    matrix_t modelViewProjectionMatrix[MAX_GLSTACK];
    int32_t faceCulling;
    uint32_t glStateBits;
    uint32_t glStateBitsMask;
    uint32_t attribArraysEnabled;
    uint32_t attribPointersSet;
    float attribInterpolation;
    int32_t attribNewFrame;
    int32_t attribOldFrame;
    GLShaderPermutation* currentProgram;
    FBO_t* currentFBO;
    VBO_t* currentVBO;
    IBO_t* currentIBO;
    // The vertex array object of core-profile contexts.
    uint32_t vao;
};
extern glstate_t glstate;

struct backEndCounters_t {
    int c_vboVertexBuffers;
    int c_vboIndexBuffers;
    // The command queue's frame report ("r_speeds").
    int c_views, c_portals, c_batches, c_surfaces;
    int c_vertexes, c_indexes;
    int c_drawElements, c_vboVertexes, c_vboIndexes;
    int c_multiDrawElements, c_multiDrawPrimitives, c_multiVboIndexes;
    float c_overDraw;
    int msec;
    // Flares tested, those that faced the viewer (tr_flares.cpp) and those drawn.
    int c_flareTests, c_flareAdds, c_flareRenders;
    // Batches that took a fog pass.
    int c_fogBatches;
    // "r_speeds 8": milliseconds of the opaque and of the lighting passes.
    int c_forwardAmbientTime, c_forwardLightingTime;
};
// The frame's draw counters ("r_speeds"), counted by the buffers and the
// back end; the frame report reads and clears them.
extern backEndCounters_t drawCounters;

// Drop error "GL_State: invalid src/dst blend state bits" for a bad blend field.
void GL_State(uint32_t stateBits);
void GL_PolygonMode(uint32_t mode);
void GL_PolygonOffset(float factor, float units);
void GL_Viewport(int x, int y, int width, int height);
void GL_Scissor(int x, int y, int width, int height);
void GL_LoadProjectionMatrix(const matrix_t m);
void GL_LoadModelViewMatrix(const matrix_t m);
// Drop errors past level 4 or below 0; the level is clamped first.
void GL_PushMatrix();
void GL_PopMatrix();
// Units outside 0 to 31 are drop errors.
void GL_SelectTexture(int unit);
// A null image warns and binds "_default" when it exists.
void GL_Bind(image_t* image);
void GL_Unbind(image_t* image);
void GL_BindToTMU(int unit, image_t* image);
void GL_BindProgram(GLShaderPermutation* program);
void GL_BindNullProgram();
// Fatal error without a bound vertex buffer.
void GL_VertexAttribPointers(uint32_t attribBits);

// Images the texture setters fall back on; null until the image code made them.
extern image_t* defaultImage;
extern image_t* blackImage;
// The renderer's frame number, recorded in bound images.
extern int frameCount;
