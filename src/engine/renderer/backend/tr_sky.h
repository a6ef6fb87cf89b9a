// The sky: batches of sky materials only say which parts of a cube around
// the eye show; the sky draws its outer box (a cube map) and its cloud
// layers on those parts, at the far end of the depth range. Runs on the
// thread that executes render commands; the material parser uses
// R_MakeSkyVertex while materials load.
#pragma once

constexpr int SKY_SUBDIVISIONS = 8;
constexpr int HALF_SKY_SUBDIVISIONS = SKY_SUBDIVISIONS / 2;
constexpr int MAX_CLIP_VERTS = 64;

// The visible part of each face and the grid of the face being built.
struct skyState_t {
    // Per face: row 0 the smallest and largest s, row 1 those of t.
    float faceMins[2][6];
    float faceMaxs[2][6];
    // [t + 4][s + 4] in quarter steps.
    float gridPoints[SKY_SUBDIVISIONS + 1][SKY_SUBDIVISIONS + 1][4];
    float gridTexCoords[SKY_SUBDIVISIONS + 1][SKY_SUBDIVISIONS + 1][2];
    float texClampMin, texClampMax;
};
skyState_t& R_SkyState();

// The box point of a face at s, t in [-1, 1] for backEnd.viewParms.zFar
// (half-size zFar / 1.75); with texCoords, the face texture coordinates
// clamped to the state's range.
void R_MakeSkyVertex(int face, float* texCoords, float point[4], float s, float t);
// The visible face ranges of the batch's triangles seen from the eye.
void Tess_ClipSkyPolygons();
// Drop error "ClipSkyPolygon: MAX_CLIP_VERTS" past 62 points. points has
// room for MAX_CLIP_VERTS.
void ClipSkyPolygon(int numPoints, float (*points)[3], int stage);
// The snapped grid range of a face in quarter steps; false when nothing of
// the face shows.
bool R_SkyFaceGridRange(int face, int mins[2], int maxs[2]);
// Appends the grid of the current face; drop error at SHADER_MAX_VERTEXES.
void FillCloudySkySide(const int mins[2], const int maxs[2], bool addIndexes);
// tess holds the cloud layers of the batch's material afterwards (empty
// without a cloud height).
void Tess_BuildSkyClouds();
