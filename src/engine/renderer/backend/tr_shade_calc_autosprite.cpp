// Autosprite quads prepared for the sprite vertex program.
#include "engine/renderer/backend/tr_shade_calc.h"

#include <cmath>
#include <cstring>

#include "engine/core/Log.h"
#include "engine/renderer/backend/tr_surface.h"
#include "engine/renderer/backend/tr_view.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/renderer/shared/tr_world_load_tangents.h"

namespace {

struct shortEdge_t {
    int a, b;
};
// The six pairs cover sides and diagonals alike, so the search in Autosprite2 does not depend on
// the order in which the quad's corners were emitted.
constexpr shortEdge_t edgeVerts[6] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

const char* BatchShaderName() { return tess.surfaceShader ? tess.surfaceShader->name : ""; }

// The warnings come first; the result is the number of whole quads.
int CheckQuads(const char* kind, int numVertexes, int numIndexes) {
    // The low two bits count the vertexes left over after whole quads. With 10 vertexes the result
    // is 2 quads, 12 indexes are expected, and the last 2 vertexes stay undeformed.
    if (numVertexes & 3) Log::Warn("%s shader %s had odd vertex count", kind, BatchShaderName());
    if (numIndexes != (numVertexes / 4) * 6) Log::Warn("%s shader %s had odd index count", kind, BatchShaderName());
    return numVertexes / 4;
}

void SetOrientation(shaderVertex_t& v, const float x, const float y, const float z, const float w) {
    v.spriteOrientation[0] = R_HalfTruncate(x);
    v.spriteOrientation[1] = R_HalfTruncate(y);
    v.spriteOrientation[2] = R_HalfTruncate(z);
    v.spriteOrientation[3] = R_HalfTruncate(w);
}

void Midpoint(const shaderVertex_t* quad, const shortEdge_t& e, vec3_t out) {
    for (int k = 0; k < 3; ++k) out[k] = (quad[e.a].xyz[k] + quad[e.b].xyz[k]) * 0.5f;
}

void Autosprite(shaderVertex_t* quad) {
    vec3_t centre;
    for (int k = 0; k < 3; ++k)
        centre[k] = ((quad[2].xyz[k] + quad[3].xyz[k]) + (quad[1].xyz[k] + quad[0].xyz[k])) * 0.25f;
    vec3_t delta;
    VectorSubtract(quad[0].xyz, centre, delta);
    const float radius = VectorLength(delta) * 0.5f * 1.4142135623730951f;
    for (int i = 0; i < 4; ++i) {
        VectorCopy(centre, quad[i].xyz);
        SetOrientation(quad[i], 0, 0, 0, radius);
    }
}

void Autosprite2(shaderVertex_t* quad) {
    vec3_t normal;
    R_QTangentNormal(quad[0].qtangents, normal);

    float lengths[2] = {999999, 999999};
    int nums[2] = {0, 0};
    // Keeps the two shortest edges by squared length. For corners (0,0), (4,0), (4,1), (0,1) the
    // search ends with entries 2 and 3, the pairs {0, 3} and {1, 2}, which are the two short
    // sides.
    for (int j = 0; j < 6; ++j) {
        vec3_t delta;
        VectorSubtract(quad[edgeVerts[j].a].xyz, quad[edgeVerts[j].b].xyz, delta);
        const float l = DotProduct(delta, delta);
        if (l < lengths[0]) {
            nums[1] = nums[0];
            lengths[1] = lengths[0];
            nums[0] = j;
            lengths[0] = l;
        } else if (l < lengths[1]) {
            nums[1] = j;
            lengths[1] = l;
        }
    }

    vec3_t mid[2];
    Midpoint(quad, edgeVerts[nums[0]], mid[0]);
    Midpoint(quad, edgeVerts[nums[1]], mid[1]);
    vec3_t major, minor;
    VectorSubtract(mid[1], mid[0], major);
    // Perpendicular to both the long axis and the normal, so a dot product with it tells on which
    // side of the long axis a corner lies.
    CrossProduct(major, normal, minor);

    for (int i = 0; i < 4; ++i) {
        shaderVertex_t& v = quad[i];
        vec3_t d0, d1;
        VectorSubtract(v.xyz, mid[0], d0);
        VectorSubtract(v.xyz, mid[1], d1);
        const float l0 = VectorLength(d0), l1 = VectorLength(d1);
        const int k = l0 > l1 ? 1 : 0;
        vec3_t fromMid;
        VectorSubtract(v.xyz, mid[k], fromMid);
        // Read as a signed integer, the half float keeps its sign bit as the sign, which is what
        // Tess_AutospriteCorners may have flipped. The magnitude does not matter, because only the
        // sign of the product is used.
        int16_t corner;
        std::memcpy(&corner, &v.texCoords[3], sizeof(corner));
        const float side = DotProduct(fromMid, minor) * static_cast<float>(corner);
        const float sign = side < 0 ? -1.0f : 1.0f;
        VectorCopy(mid[k], v.xyz);
        // The distance is stored negated, whereas Autosprite stores a radius of zero or more.
        SetOrientation(v, sign * major[0], sign * major[1], sign * major[2], -(k ? l1 : l0));
    }
}

} // namespace

// Moves exponent and mantissa into float position, then corrects the exponent bias by 127 - 15 =
// 112. 0x3C00 becomes 0x07800000, which is 2^-112, and the multiplication gives 1.
float R_HalfToFloatFast(uint16_t half) {
    const uint32_t bits = (static_cast<uint32_t>(half & 0x8000) << 16) | (static_cast<uint32_t>(half & 0x7FFF) << 13);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value * 0x1p112f;
}

// Marks each corner by its place around the mean texture coordinate: with s of 0, 0, 1, 1 the mean
// is 0.5 and the two corners at 0 get their sign flipped. The flip is a toggle, so a second run
// over the same vertexes would undo it.
void Tess_AutospriteCorners(int firstVertex, int numVertexes) {
    shaderVertex_t* quads = tess.verts + firstVertex;
    for (int q = 0; q + 4 <= numVertexes; q += 4) {
        shaderVertex_t* quad = quads + q;
        float s[4], t[4], ms = 0, mt = 0;
        for (int i = 0; i < 4; ++i) {
            s[i] = R_HalfToFloatFast(quad[i].texCoords[0]);
            t[i] = R_HalfToFloatFast(quad[i].texCoords[1]);
            ms += s[i] * 0.25f;
            mt += t[i] * 0.25f;
        }
        for (int i = 0; i < 4; ++i) {
            // The sign bit of a half float alone negates it.
            if (ms > s[i]) quad[i].texCoords[2] ^= 0x8000;
            if (mt > t[i]) quad[i].texCoords[3] ^= 0x8000;
            quad[i].texCoords[0] = R_HalfTruncate(s[i]);
            quad[i].texCoords[1] = R_HalfTruncate(t[i]);
        }
    }
}

void Tess_AutospriteDeform(int mode, int firstVertex, int numVertexes, int numIndexes) {
    if (mode != 1 && mode != 2) return;
    GL_LogComment(mode == 1 ? "--- Autosprite ---\n" : "--- Autosprite2 ---\n");
    const int numQuads = CheckQuads(mode == 1 ? "Autosprite" : "Autosprite2", numVertexes, numIndexes);
    // This must come before the quads are deformed, since Autosprite2 reads the sign left in
    // texCoords[3]. Passing whole quads keeps leftover vertexes out.
    Tess_AutospriteCorners(firstVertex, numQuads * 4);
    shaderVertex_t* quads = tess.verts + firstVertex;
    for (int q = 0; q < numQuads; ++q) {
        if (mode == 1)
            Autosprite(quads + 4 * q);
        else
            Autosprite2(quads + 4 * q);
    }
    if (!glConfig.renderThreadActive) GL_CheckErrors_("tr_shade_calc", __LINE__);
}
