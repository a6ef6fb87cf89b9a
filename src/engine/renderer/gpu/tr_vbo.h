// Vertex and index buffers: the packed layouts, static buffers made from
// source arrays, their binds through the state cache, "vbolist", and the
// tessellator's dynamic buffers with their three upload paths. Creation runs
// on the main thread, binding and uploads on the thread holding the context.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/renderer/gpu/tr_state.h"

struct vboAttribute_t {
    int32_t numComponents;
    uint32_t componentType;
    bool normalize;
    int32_t stride;
    uint32_t offset;      // vertex 0 of frame 0
    uint32_t frameOffset; // bytes from one frame to the next
};

enum vboLayout_t : int32_t {
    VBOLAYOUT_FRAMES = 0,
    VBOLAYOUT_SKINNED = 1,
    VBOLAYOUT_GENERAL = 2,
    VBOLAYOUT_XYZ_ONLY = 3,
    VBOLAYOUT_SCREEN = 4,
};

struct VBO_t {
    char name[64];
    uint32_t buffer; // GL buffer object
    uint32_t size;
    uint32_t numVertexes;
    uint32_t numFrames;
    vboAttribute_t attributes[ATTR_INDEX_MAX];
    vboLayout_t layout;
    uint32_t attribBits;
    uint32_t usage;
};

struct IBO_t {
    char name[64];
    uint32_t buffer;
    uint32_t size;
    uint32_t numIndexes;
};

// Source arrays of R_CreateVBO; any may be null.
struct vboArrays_t {
    const float* positions;     // 3 per entry
    const int16_t* qtangents;   // 4 per entry
    const uint8_t* colors;      // 4 per entry
    const void* texcoords;      // half floats, or 2 floats for VBOLAYOUT_SCREEN
    const int32_t* boneIndexes; // 4 per vertex
    const float* boneWeights;   // 4 per vertex
    const float* orientations;  // 4 per vertex
    int numFrames;
    int numVertexes;
};

// The 32-byte vertex of VBOLAYOUT_GENERAL, the tessellator's own.
struct shaderVertex_t {
    float xyz[3];
    uint8_t color[4];
    union {
        int16_t qtangents[4];
        uint16_t spriteOrientation[4]; // half floats
    };
    uint16_t texCoords[4]; // half floats: s, t, lightmap s, lightmap t
};
static_assert(sizeof(shaderVertex_t) == 32, "the general layout's vertex is 32 bytes");

struct bufferRing_t {
    uint8_t* base;
    int32_t elementSize;
    int32_t segmentElements;
    int32_t segment;
    void* fences[4]; // GLsync
};

struct shader_t;
struct shaderStage_t;
constexpr int MAX_MULTIDRAW_PRIMITIVES = 1000;
constexpr int MAX_TESS_BUNDLES = 5;
constexpr int MAX_TESS_BONES = 256;

constexpr int SHADER_MAX_VERTEXES = 10000;
constexpr int SHADER_MAX_INDEXES = 60000;
// Segment sizes of the mapped paths: 4 MB each.
constexpr int DYN_BUFFER_VERTEXES = 131072;
constexpr int DYN_BUFFER_INDEXES = 1048576;

// What this part reads and writes of the tessellator.
struct tessBuffer_t {
    shaderVertex_t* verts;
    uint32_t* indexes;
    int numVertexes;
    int numIndexes;
    int multiDrawPrimitives;
    // Vertexes of the static-buffer surfaces in the multi-draw list, for the
    // frame counters; restarts with the list.
    int multiDrawVertexes;
    int vertexRingPos, batchFirstVertex;
    int indexRingPos, batchFirstIndex;
    VBO_t* vbo;
    IBO_t* ibo;
    shaderVertex_t* vertsBuffer;
    uint32_t* indexesBuffer;
    bufferRing_t vertexRing;
    bufferRing_t indexRing;
    bool vboVertexSkinning;
    bool vboVertexSprite;

    // The batch (tr_shade.cpp).
    float stageColor[4];
    matrix_t texMatrices[MAX_TESS_BUNDLES];
    const shader_t* surfaceShader;
    const shader_t* lightShader;
    bool skipTangentSpaces;
    bool skipStaticBuffers;
    int16_t lightmapNum;
    int16_t fogNum;
    bool bspSurface;
    uint32_t attribBits;
    intptr_t multiDrawOffsets[MAX_MULTIDRAW_PRIMITIVES];
    int32_t multiDrawCounts[MAX_MULTIDRAW_PRIMITIVES];
    int32_t numBones;
    float bones[MAX_TESS_BONES][8];
    bool vboVertexAnimation;
    bool buildingStaticWorld;
    void (*stageIteratorFunc)();
    void (*stageIteratorFunc2)();
    int32_t numSurfaceStages;
    shaderStage_t* const* surfaceStages;
};
extern tessBuffer_t tess;

// Buffers of the renderer, in creation order.
struct trBuffers_t {
    std::vector<std::unique_ptr<VBO_t>> vbos;
    std::vector<std::unique_ptr<IBO_t>> ibos;
    VBO_t* unitCubeVBO;
    IBO_t* unitCubeIBO;
    VBO_t* lighttileVBO;
    uint32_t lightsBuffer;
    uint32_t colorGradeReadBuffer;
};
extern trBuffers_t trBuffers;

// Drop errors: a name of 64 characters or more, an unknown layout.
VBO_t* R_CreateVBO(const char* name, vboLayout_t layout, vboArrays_t arrays);
// Null for no indexes; drop error for a name of 64 characters or more.
IBO_t* R_CreateIBO(const char* name, const uint32_t* indexes, int numIndexes);
IBO_t* R_CreateIBO2(const char* name, int numTriangles, const uint32_t* triangles);

// The attribute records and size of a layout; false for an unknown layout.
bool R_SetVBOAttributeLayout(VBO_t* vbo);
// Packs the arrays into out (vbo->size bytes) by the buffer's layout.
void R_PackVBOVertexes(const VBO_t* vbo, const vboArrays_t& arrays, uint8_t* out);
// The 16-bit half float nearest to a float (ties to even).
uint16_t R_FloatToHalf(float value);

// Null buffers are drop errors.
void R_BindVBO(VBO_t* vbo);
void R_BindNullVBO();
void R_BindIBO(IBO_t* ibo);
void R_BindNullIBO();

void Tess_MapDynamicBuffers(bool forceCPU);
void Tess_UpdateVBOs();

void R_InitVBOs();
void R_ShutdownVBOs();
void R_VBOList_f();

// The ring of one dynamic buffer (bound on target); internal, tested alone.
void R_InitBufferRing(uint32_t target, int elementSize, int segmentElements, bufferRing_t& ring);
int R_AdvanceBufferRing(bufferRing_t& ring);
