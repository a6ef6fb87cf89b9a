// The sky iterator: clips the batch's triangles against the six face
// pyramids around the eye, then draws the outer box and the cloud layers
// over the faces they reach.
#include "engine/renderer/backend/tr_sky.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>

#include "engine/core/Errors.h"
#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/backend/tr_surface.h"
#include "engine/renderer/gpu/gl_shader_programs.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/shared/tr_globals.h"

namespace {

// State shared by every step here: Tess_ClipSkyPolygons resets and widens the face ranges,
// R_SkyFaceGridRange rounds them to grid lines, and the outer box and the clouds both read them.
// The grid arrays are scratch, refilled for one face at a time just before FillCloudySkySide
// copies them into the batch.
skyState_t sky;

// Normals of the planes between the face pyramids, through the eye.
constexpr float skyClip[6][3] = {{1, 1, 0}, {1, -1, 0}, {0, -1, 1}, {0, 1, 1}, {1, 0, 1}, {-1, 0, 1}};

// Compared with dot products against normals of length sqrt(2), so the band counted as on the
// plane is about 0.07 units to either side.
constexpr float ON_EPSILON = 0.1f;
enum { SIDE_FRONT = 0, SIDE_BACK = 1, SIDE_ON = 2 };

// Depth d of a direction for a face, and its face coordinates.
float FaceDepth(int face, const float v[3]) {
    switch (face) {
    case 0: return v[0];
    case 1: return -v[0];
    case 2: return v[1];
    case 3: return -v[1];
    case 4: return v[2];
    default: return -v[2];
    }
}
// Within a face's pyramid s and t run from -1 to 1. SkyBoxPoint is the inverse and the two must
// change together: (10, -5, 2) on face 0 has depth 10 and gives s = 0.5, t = 0.2, and SkyBoxPoint
// with b = 10 gives the same point back.
void FaceCoords(int face, const float v[3], float d, float& s, float& t) {
    switch (face) {
    case 0: s = -v[1] / d, t = v[2] / d; break;
    case 1: s = v[1] / d, t = v[2] / d; break;
    case 2: s = v[0] / d, t = v[2] / d; break;
    case 3: s = -v[0] / d, t = v[2] / d; break;
    case 4: s = -v[1] / d, t = -v[0] / d; break;
    default: s = -v[1] / d, t = v[0] / d; break;
    }
}

// Widens one face's range by a fully clipped polygon. The polygon lies within a single pyramid by
// now, so the largest component of the sum of its points names the face; dividing by the count
// would change neither the sign nor the order.
void AddSkyPolygon(int numPoints, const float (*points)[3]) {
    float v[3] = {0, 0, 0};
    for (int i = 0; i < numPoints; ++i)
        for (int k = 0; k < 3; ++k) v[k] += points[i][k];
    const float ax = std::fabs(v[0]), ay = std::fabs(v[1]), az = std::fabs(v[2]);
    int face;
    if (ax > ay && ax > az)
        face = v[0] < 0 ? 1 : 0;
    else if (ay > ax && ay > az)
        face = v[1] < 0 ? 3 : 2;
    else
        face = v[2] < 0 ? 5 : 4;
    for (int i = 0; i < numPoints; ++i) {
        const float d = FaceDepth(face, points[i]);
        // A point at or behind the eye plane of the face would divide by almost zero or flip the
        // signs of s and t.
        if (d < 0.001f) continue;
        float s, t;
        FaceCoords(face, points[i], d, s, t);
        if (s < sky.faceMins[0][face]) sky.faceMins[0][face] = s;
        if (t < sky.faceMins[1][face]) sky.faceMins[1][face] = t;
        if (s > sky.faceMaxs[0][face]) sky.faceMaxs[0][face] = s;
        if (t > sky.faceMaxs[1][face]) sky.faceMaxs[1][face] = t;
    }
}

// One side of a split. Add keeps count at or below MAX_CLIP_VERTS - 2, the limit ClipSkyPolygon
// checks, which leaves a free slot for the closing point it appends.
struct clipList_t {
    int count = 0;
    float points[MAX_CLIP_VERTS][3];
    void Add(const float p[3]) {
        // A split never yields more than its input plus two crossings; this
        // only guards against a polygon folded by rounding.
        if (count >= MAX_CLIP_VERTS - 2) Sys::ThrowDropError("ClipSkyPolygon: MAX_CLIP_VERTS");
        std::memcpy(points[count++], p, sizeof(points[0]));
    }
};

// The point is relative to the eye, with b half the side of the box; FillCloudySkySide adds the
// eye position.
void SkyBoxPoint(int face, float s, float t, float b, float out[3]) {
    switch (face) {
    case 0: out[0] = b, out[1] = -s * b, out[2] = t * b; break;
    case 1: out[0] = -b, out[1] = s * b, out[2] = t * b; break;
    case 2: out[0] = s * b, out[1] = b, out[2] = t * b; break;
    case 3: out[0] = -s * b, out[1] = -b, out[2] = t * b; break;
    case 4: out[0] = -t * b, out[1] = -s * b, out[2] = b; break;
    default: out[0] = t * b, out[1] = -s * b, out[2] = -b; break;
    }
}

float ClampSkyTex(float x) {
    if (x < sky.texClampMin) return sky.texClampMin;
    if (x > sky.texClampMax) return sky.texClampMax;
    return x;
}

// Drops the sky surface's own triangles, so the clipping must have read them before this runs.
void ClearBatch() {
    tess.numIndexes = tess.numVertexes = 0;
    tess.attribBits = 0;
    tess.multiDrawPrimitives = 0;
    Tess_MapDynamicBuffers(false);
}

// The grid points of a face's range, with texture coordinates or without.
void MakeFaceGrid(int face, const int mins[2], const int maxs[2], bool withTexCoords) {
    // Grid steps of a quarter: step -4 is coordinate -1 at index 0, step 4 is coordinate 1 at
    // index 8. These literals have to agree with HALF_SKY_SUBDIVISIONS, which scales the ranges.
    for (int t = mins[1]; t <= maxs[1]; ++t)
        for (int s = mins[0]; s <= maxs[0]; ++s)
            R_MakeSkyVertex(face, withTexCoords ? sky.gridTexCoords[t + 4][s + 4] : nullptr,
                            sky.gridPoints[t + 4][s + 4], s / 4.0f, t / 4.0f);
}

void DrawOuterBox(image_t* box) {
    GLShader_skybox* program = gl_program_skybox;
    if (!program) return;
    R_BindVBO(tess.vbo);
    R_BindIBO(tess.ibo);
    program->BindProgram(0);
    program->SetUniform_ViewOrigin(backEnd.viewParms.orientation.origin);
    program->SetUniform_ModelMatrix(backEnd.orientation.transformMatrix);
    program->SetUniform_ModelViewProjectionMatrix(glstate.modelViewProjectionMatrix[glstate.stackIndex]);
    program->SetRequiredVertexPointers();
    GL_BindToTMU(0, box);

    std::memset(sky.gridTexCoords, 0, sizeof(sky.gridTexCoords));
    // The limits must be set before MakeFaceGrid, since R_MakeSkyVertex clamps to them.
    sky.texClampMin = 0;
    sky.texClampMax = 1;
    GL_State(GLSTATE_DEPTHMASK_TRUE);
    // The original triangles now live on only as face ranges, so the batch can be reused for the
    // box.
    ClearBatch();
    for (int face = 0; face < 6; ++face) {
        int mins[2], maxs[2];
        if (!R_SkyFaceGridRange(face, mins, maxs)) continue;
        MakeFaceGrid(face, mins, maxs, true);
        FillCloudySkySide(mins, maxs, true);
    }
    // All reached faces are in the batch by now, so one draw covers them, and attribBits holds
    // what FillCloudySkySide set.
    Tess_UpdateVBOs();
    GL_VertexAttribPointers(tess.attribBits);
    Tess_DrawElements();
}

} // namespace

skyState_t& R_SkyState() { return sky; }

void R_MakeSkyVertex(int face, float* texCoords, float point[4], float s, float t) {
    // Keeps the box corners inside the far plane: they lie sqrt(3) * b, about 0.99 * zFar, from
    // the eye.
    const float b = backEnd.viewParms.zFar * 0.5714286f;
    SkyBoxPoint(face, s, t, b, point);
    point[3] = 1;
    if (!texCoords) return;
    // Maps -1..1 to 0..1; t is flipped below, so s = t = 0.5 gives (0.75, 0.25).
    const float u = ClampSkyTex((s + 1) * 0.5f), w = ClampSkyTex((t + 1) * 0.5f);
    texCoords[0] = u;
    texCoords[1] = 1 - w;
}

// Splits the polygon by plane number stage and passes each part on to the next plane; after all
// six, each part lies in one face pyramid. The array must have room for MAX_CLIP_VERTS points,
// because the first point is copied in after the last.
void ClipSkyPolygon(int numPoints, float (*points)[3], int stage) {
    if (numPoints > MAX_CLIP_VERTS - 2) Sys::ThrowDropError("ClipSkyPolygon: MAX_CLIP_VERTS");
    if (stage == 6) {
        AddSkyPolygon(numPoints, points);
        return;
    }
    const float* normal = skyClip[stage];
    float dists[MAX_CLIP_VERTS];
    int sides[MAX_CLIP_VERTS];
    bool front = false, back = false;
    for (int i = 0; i < numPoints; ++i) {
        const float d = DotProduct(points[i], normal);
        dists[i] = d;
        if (d > ON_EPSILON) {
            front = true;
            sides[i] = SIDE_FRONT;
        } else if (d < -ON_EPSILON) {
            back = true;
            sides[i] = SIDE_BACK;
        } else {
            sides[i] = SIDE_ON;
        }
    }
    // Nothing to split, which includes a polygon lying wholly on the plane: it goes on unchanged.
    if (!front || !back) {
        ClipSkyPolygon(numPoints, points, stage + 1);
        return;
    }

    // The walk wraps round to the first point.
    dists[numPoints] = dists[0];
    sides[numPoints] = sides[0];
    std::memcpy(points[numPoints], points[0], sizeof(points[0]));
    clipList_t lists[2];
    for (int i = 0; i < numPoints; ++i) {
        const float* p = points[i];
        switch (sides[i]) {
        case SIDE_FRONT: lists[0].Add(p); break;
        case SIDE_BACK: lists[1].Add(p); break;
        // A point on the plane belongs to both halves, so its edges need no crossing.
        default:
            lists[0].Add(p);
            lists[1].Add(p);
            break;
        }
        if (sides[i] == SIDE_ON || sides[i + 1] == SIDE_ON || sides[i + 1] == sides[i]) continue;
        // The ends are on opposite sides, each beyond ON_EPSILON, so the divisor cannot be zero.
        // Distances 3 and -1 give 3 / 4, a crossing three quarters of the way along.
        const float d = dists[i] / (dists[i] - dists[i + 1]);
        float crossing[3];
        for (int k = 0; k < 3; ++k) crossing[k] = p[k] + d * (points[i + 1][k] - p[k]);
        lists[0].Add(crossing);
        lists[1].Add(crossing);
    }
    ClipSkyPolygon(lists[0].count, lists[0].points, stage + 1);
    ClipSkyPolygon(lists[1].count, lists[1].points, stage + 1);
}

void Tess_ClipSkyPolygons() {
    // The ranges start inverted, so a face that no polygon reaches stays empty and
    // R_SkyFaceGridRange rejects it.
    for (int face = 0; face < 6; ++face) {
        sky.faceMins[0][face] = sky.faceMins[1][face] = 9999;
        sky.faceMaxs[0][face] = sky.faceMaxs[1][face] = -9999;
    }
    const float* eye = backEnd.viewParms.orientation.origin;
    for (int i = 0; i + 3 <= tess.numIndexes; i += 3) {
        float points[MAX_CLIP_VERTS][3];
        for (int j = 0; j < 3; ++j) {
            const uint32_t index = tess.indexes[i + j];
            // The batch's own vertexes only: an index past them has nothing to clip.
            if (index >= static_cast<uint32_t>(tess.numVertexes)) return;
            // The clip planes pass through the eye, so the points must be relative to it.
            VectorSubtract(tess.verts[index].xyz, eye, points[j]);
        }
        ClipSkyPolygon(3, points, 0);
    }
}

bool R_SkyFaceGridRange(int face, int mins[2], int maxs[2]) {
    for (int k = 0; k < 2; ++k) {
        sky.faceMins[k][face] = std::floor(sky.faceMins[k][face] * HALF_SKY_SUBDIVISIONS) / HALF_SKY_SUBDIVISIONS;
        sky.faceMaxs[k][face] = std::ceil(sky.faceMaxs[k][face] * HALF_SKY_SUBDIVISIONS) / HALF_SKY_SUBDIVISIONS;
    }
    for (int k = 0; k < 2; ++k)
        if (sky.faceMins[k][face] >= sky.faceMaxs[k][face]) return false;
    for (int k = 0; k < 2; ++k) {
        int lo = static_cast<int>(sky.faceMins[k][face] * HALF_SKY_SUBDIVISIONS);
        int hi = static_cast<int>(sky.faceMaxs[k][face] * HALF_SKY_SUBDIVISIONS);
        // Points within ON_EPSILON of a plane can lie slightly outside the face, and rounding
        // outwards would then give step -5, an index before the start of the grid.
        mins[k] = lo < -HALF_SKY_SUBDIVISIONS ? -HALF_SKY_SUBDIVISIONS : (lo > HALF_SKY_SUBDIVISIONS ? HALF_SKY_SUBDIVISIONS : lo);
        maxs[k] = hi < -HALF_SKY_SUBDIVISIONS ? -HALF_SKY_SUBDIVISIONS : (hi > HALF_SKY_SUBDIVISIONS ? HALF_SKY_SUBDIVISIONS : hi);
    }
    return true;
}

// Appends the face's grid points row by row, then two triangles per cell if asked. MakeFaceGrid
// must have filled the same range first.
void FillCloudySkySide(const int mins[2], const int maxs[2], bool addIndexes) {
    const int first = tess.numVertexes;
    const float* eye = backEnd.viewParms.orientation.origin;
    for (int t = mins[1]; t <= maxs[1]; ++t) {
        for (int s = mins[0]; s <= maxs[0]; ++s) {
            shaderVertex_t& v = tess.verts[tess.numVertexes];
            std::memset(&v, 0, sizeof(v));
            const float* point = sky.gridPoints[t + 4][s + 4];
            VectorAdd(point, eye, v.xyz);
            v.texCoords[0] = R_HalfTruncate(sky.gridTexCoords[t + 4][s + 4][0]);
            v.texCoords[1] = R_HalfTruncate(sky.gridTexCoords[t + 4][s + 4][1]);
            v.color[0] = v.color[1] = v.color[2] = v.color[3] = 255;
            // Throws as soon as the last slot is filled, so the next pass never writes beyond the
            // array.
            if (++tess.numVertexes >= SHADER_MAX_VERTEXES)
                Sys::ThrowDropError("SHADER_MAX_VERTEXES hit in FillCloudySkySide()");
        }
    }
    tess.attribBits |= VATTR_POSITION | VATTR_TEXCOORD;
    if (!addIndexes) return;
    const int width = maxs[0] - mins[0] + 1;
    for (int r = 0; r < maxs[1] - mins[1]; ++r) {
        for (int c = 0; c < maxs[0] - mins[0]; ++c) {
            const uint32_t k = static_cast<uint32_t>(first + r * width + c);
            // Indexes count from this face's first vertex. With first = 0 and rows 3 wide, the
            // first cell gives triangles 0, 3, 1 and 3, 4, 1.
            const uint32_t quad[6] = {k, k + width, k + 1, k + width, k + width + 1, k + 1};
            for (uint32_t index : quad) tess.indexes[tess.numIndexes++] = index;
        }
    }
}

void Tess_BuildSkyClouds() {
    // Runs before the early return, so that a sky without clouds leaves an empty batch and
    // Tess_StageIteratorSky does not draw the box again.
    ClearBatch();
    const shader_t* shader = tess.surfaceShader;
    if (!shader || shader->sky.cloudHeight == 0) return;
    for (int k = 0; k < MAX_SHADER_STAGES && k < shader->numStages; ++k) {
        if (!shader->stages[k]) break;
        // The bottom face has no clouds.
        for (int face = 0; face < 5; ++face) {
            int mins[2], maxs[2];
            if (!R_SkyFaceGridRange(face, mins, maxs)) continue;
            // No texture coordinates here: the loop below copies the face's precomputed cloud
            // coordinates instead.
            MakeFaceGrid(face, mins, maxs, false);
            for (int t = mins[1]; t <= maxs[1]; ++t)
                for (int s = mins[0]; s <= maxs[0]; ++s)
                    std::memcpy(sky.gridTexCoords[t + 4][s + 4], trShaders.cloudGridTexCoords[face][t + 4][s + 4],
                                sizeof(sky.gridTexCoords[0][0]));
            // Stage 0 alone adds indexes; otherwise the same cloud triangles would enter the batch
            // once per stage.
            FillCloudySkySide(mins, maxs, k == 0);
        }
    }
}

void Tess_StageIteratorSky() {
    const shader_t* shader = tess.surfaceShader;
    if (r_logFile && r_logFile->integer)
        GL_LogComment(Str::Format("--- Tess_StageIteratorSky( %s, %i vertices, %i triangles ) ---\n",
                                  shader ? shader->name : "", tess.numVertexes, tess.numIndexes / 3)
                          .c_str());
    if (r_fastsky->integer) return;
    if (!tess.stageIteratorFunc2) Sys::FatalError("tess.stageIteratorFunc == NULL");
    GL_Cull(CT_TWO_SIDED);
    // Has to come before the box and the clouds, which both overwrite the batch it reads.
    Tess_ClipSkyPolygons();
    // A collapsed depth range puts all sky pixels at one depth: 0, in front of the scene, to show
    // the sky, or 1, behind everything.
    if (r_showSky->integer)
        glDepthRange(0, 0);
    else
        glDepthRange(1, 1);
    image_t* box = shader ? shader->sky.outerbox : nullptr;
    // The built-in black cube counts as having no box.
    if (box && box != R_Builtins().blackCubeImage) DrawOuterBox(box);
    Tess_BuildSkyClouds();
    if (tess.numVertexes || tess.multiDrawPrimitives) tess.stageIteratorFunc2();
    // Later draws need the full range back, or they would keep the sky's single depth.
    glDepthRange(0, 1);
}
