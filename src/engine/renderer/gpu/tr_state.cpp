// The GL state cache: each setter compares with what the context was last
// given and calls GL only for what differs.
#include "engine/renderer/gpu/tr_state.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/renderer/gpu/gl_shader.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/shared/tr_globals.h"

// What the context was last given, shared by every setter below. It is right only while all
// changes of this state go through these setters or update the cache as well: after a direct GL
// call, a setter may find its value already cached and skip a call that is needed.
glstate_t glstate;
backEndCounters_t drawCounters;
// GL_Bind falls back on this image when it is given null.
image_t* defaultImage;
// Bound in place of every image while r_nobind is set. Until it exists, r_nobind has no effect.
image_t* blackImage;
// GL_Bind stamps this number into frameUsed.
int frameCount;

// Indexed by attribute location, so the order must match the ATTR_INDEX values; bit n of an
// attribute mask belongs to entry n.
const char* const attributeNames[ATTR_INDEX_MAX] = {
    "attr_Position",    "attr_TexCoord0",   "attr_QTangent",  "attr_Color",
    "attr_Orientation", "attr_BoneFactors", "attr_Position2", "attr_QTangent2",
};

namespace {

bool Logging() { return r_logFile && r_logFile->integer != 0; }

struct blendFactor_t {
    uint32_t bit;
    GLenum factor;
};
const blendFactor_t srcFactors[] = {
    {GLSTATE_SRCBLEND_ZERO, GL_ZERO},
    {GLSTATE_SRCBLEND_ONE, GL_ONE},
    {GLSTATE_SRCBLEND_DST_COLOR, GL_DST_COLOR},
    {GLSTATE_SRCBLEND_ONE_MINUS_DST_COLOR, GL_ONE_MINUS_DST_COLOR},
    {GLSTATE_SRCBLEND_SRC_ALPHA, GL_SRC_ALPHA},
    {GLSTATE_SRCBLEND_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
    {GLSTATE_SRCBLEND_DST_ALPHA, GL_DST_ALPHA},
    {GLSTATE_SRCBLEND_ONE_MINUS_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA},
    {GLSTATE_SRCBLEND_ALPHA_SATURATE, GL_SRC_ALPHA_SATURATE},
};
const blendFactor_t dstFactors[] = {
    {GLSTATE_DSTBLEND_ZERO, GL_ZERO},
    {GLSTATE_DSTBLEND_ONE, GL_ONE},
    {GLSTATE_DSTBLEND_SRC_COLOR, GL_SRC_COLOR},
    {GLSTATE_DSTBLEND_ONE_MINUS_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR},
    {GLSTATE_DSTBLEND_SRC_ALPHA, GL_SRC_ALPHA},
    {GLSTATE_DSTBLEND_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
    {GLSTATE_DSTBLEND_DST_ALPHA, GL_DST_ALPHA},
    {GLSTATE_DSTBLEND_ONE_MINUS_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA},
};

// The factor of a field that holds exactly one listed value, else false.
template <size_t N>
bool DecodeBlend(const blendFactor_t (&table)[N], uint32_t field, GLenum& factor) {
    // The whole field is compared, not single bits, so a combination that matches no entry fails
    // and leaves factor unset. GL_State turns that into a drop error.
    for (const blendFactor_t& entry : table) {
        if (entry.bit != field) continue;
        factor = entry.factor;
        return true;
    }
    return false;
}

// The cast turns a negative unit into a huge number, so -1 fails the same single comparison as a
// unit that is too high.
bool UnitOutOfRange(int unit) { return static_cast<unsigned>(unit) >= MAX_TEXTURE_UNITS; }


} // namespace

// Works only on bits that differ from the cached ones and are not locked by glStateBitsMask. With
// cached 0101, wanted 0110 and mask 0001, the difference 0011 shrinks to 0010: one bit is acted
// on, and the locked bit keeps its old value.
void GL_State(uint32_t stateBits) {
    uint32_t changed = (glstate.glStateBits ^ stateBits) & ~glstate.glStateBitsMask;
    if (changed == 0) return;

    if (changed & GLSTATE_DEPTHFUNC_BITS) {
        // GL_LEQUAL is what any depth field other than LESS or EQUAL means.
        GLenum wanted = GL_LEQUAL;
        switch (stateBits & GLSTATE_DEPTHFUNC_BITS) {
        case GLSTATE_DEPTHFUNC_LESS: wanted = GL_LESS; break;
        case GLSTATE_DEPTHFUNC_EQUAL: wanted = GL_EQUAL; break;
        default: break;
        }
        if (glstate.depthFunc != wanted) {
            glstate.depthFunc = wanted;
            glDepthFunc(wanted);
        }
    }

    if (changed & (GLSTATE_SRCBLEND_BITS | GLSTATE_DSTBLEND_BITS)) {
        // Both fields empty means no blending. The factors in the cache and in GL stay as they
        // were, so switching blending on again with the same pair needs only glEnable.
        if ((stateBits & (GLSTATE_SRCBLEND_BITS | GLSTATE_DSTBLEND_BITS)) == 0) {
            glDisable(GL_BLEND);
        } else {
            GLenum src, dst;
            // Both factors are decoded before blending is touched. On a throw glStateBits keeps
            // its old value, so the next call sees the difference again; a depth function already
            // sent above is remembered separately in depthFunc.
            if (!DecodeBlend(srcFactors, stateBits & GLSTATE_SRCBLEND_BITS, src))
                Sys::ThrowDropError("GL_State: invalid src blend state bits");
            if (!DecodeBlend(dstFactors, stateBits & GLSTATE_DSTBLEND_BITS, dst))
                Sys::ThrowDropError("GL_State: invalid dst blend state bits");
            glEnable(GL_BLEND);
            if (glstate.blendSrc != src || glstate.blendDst != dst) {
                glstate.blendSrc = src;
                glstate.blendDst = dst;
                glBlendFunc(src, dst);
            }
        }
    }

    if (changed & GLSTATE_COLORMASK_BITS) {
        // The bits say which channels are off, so the sense is inverted here: the red bit alone
        // gives 0, 1, 1, 1.
        const int32_t wanted[4] = {
            (stateBits & GLSTATE_REDMASK_FALSE) ? 0 : 1,
            (stateBits & GLSTATE_GREENMASK_FALSE) ? 0 : 1,
            (stateBits & GLSTATE_BLUEMASK_FALSE) ? 0 : 1,
            (stateBits & GLSTATE_ALPHAMASK_FALSE) ? 0 : 1,
        };
        if (std::memcmp(wanted, glstate.colorMask, sizeof(wanted)) != 0) {
            std::memcpy(glstate.colorMask, wanted, sizeof(wanted));
            glColorMask(wanted[0], wanted[1], wanted[2], wanted[3]);
        }
    }

    if (changed & GLSTATE_DEPTHMASK_TRUE) {
        int32_t wanted = (stateBits & GLSTATE_DEPTHMASK_TRUE) ? 1 : 0;
        if (glstate.depthMask != wanted) {
            glstate.depthMask = wanted;
            glDepthMask(wanted ? GL_TRUE : GL_FALSE);
        }
    }

    if (changed & GLSTATE_POLYMODE_LINE) GL_PolygonMode((stateBits & GLSTATE_POLYMODE_LINE) ? GL_LINE : GL_FILL);

    // A set bit turns the test off, so a state of 0 means depth testing is on.
    if (changed & GLSTATE_DEPTHTEST_DISABLE) {
        if (stateBits & GLSTATE_DEPTHTEST_DISABLE)
            glDisable(GL_DEPTH_TEST);
        else
            glEnable(GL_DEPTH_TEST);
    }

    // Flips just the bits handled above. In the example with the locked bit, 0101 becomes 0111 and
    // not the requested 0110.
    glstate.glStateBits ^= changed;
}


void GL_PolygonMode(uint32_t mode) {
    // The face is compared as well, so a cache that holds any other face forces the call even when
    // the mode matches.
    if (glstate.polygonFace == GL_FRONT_AND_BACK && glstate.polygonMode == mode) return;
    glstate.polygonFace = GL_FRONT_AND_BACK;
    glstate.polygonMode = mode;
    glPolygonMode(GL_FRONT_AND_BACK, mode);
}

void GL_PolygonOffset(float factor, float units) {
    if (glstate.polygonOffsetFactor == factor && glstate.polygonOffsetUnits == units) return;
    glstate.polygonOffsetFactor = factor;
    glstate.polygonOffsetUnits = units;
    glPolygonOffset(factor, units);
}

namespace {

// Stores the rectangle and answers whether it changed.
bool UpdateRect(int32_t (&rect)[4], int x, int y, int width, int height) {
    if (rect[0] == x && rect[1] == y && rect[2] == width && rect[3] == height) return false;
    rect[0] = x;
    rect[1] = y;
    rect[2] = width;
    rect[3] = height;
    return true;
}

// The stack argument is one of the two matrix stacks in glstate. The copy must come before the
// multiplication, which reads both stacks and would otherwise use the old matrix. An equal matrix
// leaves the product alone, since it was computed when that matrix or its partner was last loaded.
void LoadMatrix(matrix_t (&stack)[MAX_GLSTACK], const matrix_t m) {
    int level = glstate.stackIndex;
    if (MatrixCompare(stack[level], m)) return;
    MatrixCopy(m, stack[level]);
    MatrixMultiply(glstate.projectionMatrix[level], glstate.modelViewMatrix[level],
                   glstate.modelViewProjectionMatrix[level]);
}

} // namespace

void GL_Viewport(int x, int y, int width, int height) {
    if (UpdateRect(glstate.viewport, x, y, width, height)) glViewport(x, y, width, height);
}

void GL_Scissor(int x, int y, int width, int height) {
    if (UpdateRect(glstate.scissor, x, y, width, height)) glScissor(x, y, width, height);
}

void GL_LoadProjectionMatrix(const matrix_t m) { LoadMatrix(glstate.projectionMatrix, m); }

void GL_LoadModelViewMatrix(const matrix_t m) { LoadMatrix(glstate.modelViewMatrix, m); }

// Only the index moves; nothing is copied from the level below. The new level holds whatever was
// last loaded there, so load both matrices after a push before relying on their product.
void GL_PushMatrix() {
    glstate.stackIndex++;
    if (glstate.stackIndex >= MAX_GLSTACK) {
        // The index is put back before the throw, so the matrix stacks are still addressed within
        // bounds once the drop has been handled.
        glstate.stackIndex = MAX_GLSTACK - 1;
        Sys::ThrowDropError("GL_PushMatrix: stack overflow = %i", glstate.stackIndex);
    }
}

// The lower level was not touched since its push, so its matrices and their product are valid
// again without a reload.
void GL_PopMatrix() {
    glstate.stackIndex--;
    if (glstate.stackIndex < 0) {
        glstate.stackIndex = 0;
        Sys::ThrowDropError("GL_PushMatrix: stack underflow");
    }
}


// Acts for every later call that works on the active unit, GL_Bind and GL_Unbind included. The
// cache is updated only after the range test, so a rejected unit does not end up in it.
void GL_SelectTexture(int unit) {
    if (glstate.activeUnit == unit) return;
    if (UnitOutOfRange(unit)) Sys::ThrowDropError("GL_SelectTexture: unit = %i", unit);
    glActiveTexture(GL_TEXTURE0 + unit);
    if (Logging()) GL_LogComment(Str::Format("glActiveTexture( GL_TEXTURE%i )\n", unit).c_str());
    glstate.activeUnit = unit;
}

// Binds on the active unit and falls back on defaultImage for null. The cache holds one texture
// name per unit, whatever its target.
void GL_Bind(image_t* image) {
    if (!image) {
        Log::Warn("GL_Bind: NULL image");
        image = defaultImage;
        // Nothing to fall back on before the built-in images exist.
        if (!image) return;
    }
    if (Logging()) GL_LogComment(Str::Format("--- GL_Bind( %s ) ---\n", image->name).c_str());
    GLuint texture = image->texnum;
    if (r_nobind && r_nobind->integer != 0 && blackImage) texture = blackImage->texnum;
    // An image that is already bound returns here, before the stamp, so frameUsed records the
    // frame of the last real bind rather than of the last request.
    if (glstate.boundTextures[glstate.activeUnit] == texture) return;
    image->frameUsed = frameCount;
    glstate.boundTextures[glstate.activeUnit] = texture;
    glBindTexture(image->type, texture);
}

// Does not compare with the cache: the call is always sent, on the active unit and for this
// image's target only. The image must not be null.
void GL_Unbind(image_t* image) {
    GL_LogComment("--- GL_Unbind() ---\n");
    glstate.boundTextures[glstate.activeUnit] = 0;
    glBindTexture(image->type, 0);
}

void GL_BindToTMU(int unit, image_t* image) {
    // Has to come first, as the next test uses the unit as an array index.
    if (UnitOutOfRange(unit)) Sys::ThrowDropError("GL_BindToTMU: unit %i is out of range\n", unit);
    // A null image goes to GL_Bind's fallback on the wanted unit.
    if (image && glstate.boundTextures[unit] == image->texnum) return;
    // Reached only when a bind is needed. When the texture was already in place the active unit
    // has not changed, so callers cannot count on this unit being the active one afterwards.
    GL_SelectTexture(unit);
    GL_Bind(image);
}

void GL_BindProgram(GLShaderPermutation* program) {
    if (!program) {
        GL_BindNullProgram();
        return;
    }
    // Compares records, not GL program numbers. A record that gets a new program while current has
    // to be unbound first, or the new one is not put to use.
    if (glstate.currentProgram == program) return;
    glUseProgram(program->program);
    glstate.currentProgram = program;
}

void GL_BindNullProgram() {
    if (Logging()) GL_LogComment("--- GL_BindNullProgram ---\n");
    if (!glstate.currentProgram) return;
    glUseProgram(0);
    glstate.currentProgram = nullptr;
}

// Points the requested attributes at the current VBO, then enables or disables arrays to match.
// The VBO in the cache must really be bound, because glVertexAttribPointer takes its source from
// the buffer bound at that moment.
void GL_VertexAttribPointers(uint32_t attribBits) {
    if (glConfig2.vboVertexSkinningAvailable && tess.vboVertexSkinning) attribBits |= VATTR_BONE_FACTORS;
    // Sprites read an orientation where other surfaces read a tangent frame, so one attribute
    // replaces the other whatever the caller asked for.
    if (tess.vboVertexSprite) {
        attribBits &= ~VATTR_QTANGENT;
        attribBits |= VATTR_ORIENTATION;
    }
    VBO_t* vbo = glstate.currentVBO;
    if (!vbo) Sys::FatalError("GL_VertexAttribPointers: no VBO bound");
    bool logging = Logging();
    if (logging) GL_LogComment(Str::Format("--- GL_VertexAttribPointers( %s ) ---\n", vbo->name).c_str());

    bool dynamic = vbo == tess.vbo;
    // A batch in the shared tess buffer starts at its own first vertex, counted at 32 bytes each:
    // first vertex 100 gives byte 3200. Static buffers start at 0.
    uintptr_t base = dynamic ? 32u * static_cast<uintptr_t>(tess.batchFirstVertex) : 0;
    for (int location = 0; location < ATTR_INDEX_MAX; ++location) {
        uint32_t bit = 1u << location;
        if (!(attribBits & bit)) continue;
        // A pointer set earlier is still right only for a static buffer without interpolation;
        // otherwise the batch start or the frames may have moved. Since the VBO is not compared
        // here, attribPointersSet must be cleared whenever another one is bound.
        if ((glstate.attribPointersSet & bit) && glstate.attribInterpolation < 0 && !dynamic) continue;
        if (logging) GL_LogComment(Str::Format("glVertexAttribPointer( %s )\n", attributeNames[location]).c_str());
        bool secondFrame = location == ATTR_INDEX_POSITION2 || location == ATTR_INDEX_QTANGENT2;
        // Only the second position and tangent frame read the new frame, and only when the
        // interpolation is above 0; at exactly 0 both sets read the old frame.
        uintptr_t frame = static_cast<uint32_t>(secondFrame && glstate.attribInterpolation > 0 ? glstate.attribNewFrame
                                                                                              : glstate.attribOldFrame);
        const vboAttribute_t& attribute = vbo->attributes[location];
        // With base 0, attribute offset 12, frame 3 and a frame offset of 1200, the data starts at
        // byte 12 + 3 x 1200 = 3612.
        uintptr_t offset = base + attribute.offset + frame * attribute.frameOffset;
        glVertexAttribPointer(location, attribute.numComponents, attribute.componentType,
                              attribute.normalize ? GL_TRUE : GL_FALSE, attribute.stride,
                              reinterpret_cast<const void*>(offset));
        glstate.attribPointersSet |= bit;
    }

    // Arrays that differ between wanted and enabled: enabled 0011 and wanted 0110 give 0101, so
    // location 0 is switched off, location 2 on, and location 1 needs no call.
    uint32_t toggled = attribBits ^ glstate.attribArraysEnabled;
    if (!toggled) return;
    for (int location = 0; location < ATTR_INDEX_MAX; ++location) {
        uint32_t bit = 1u << location;
        if (!(toggled & bit)) continue;
        if (attribBits & bit) {
            if (logging)
                GL_LogComment(Str::Format("glEnableVertexAttribArray( %s )\n", attributeNames[location]).c_str());
            glEnableVertexAttribArray(location);
        } else {
            if (logging)
                GL_LogComment(Str::Format("glDisableVertexAttribArray( %s )\n", attributeNames[location]).c_str());
            glDisableVertexAttribArray(location);
        }
    }
    glstate.attribArraysEnabled = attribBits;
}
