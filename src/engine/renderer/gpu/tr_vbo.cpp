// Vertex and index buffers: layouts and packing, creation, binds, the
// tessellator's dynamic buffers and "vbolist".
#include "engine/renderer/gpu/tr_vbo.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/core/Command.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/core/Platform.h"
#include "engine/renderer/gpu/tr_fbo.h"
#include "engine/renderer/gpu/tr_glcheck.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/shared/tr_globals.h"

// Builds GPU vertex and index buffers from plain arrays and streams the tessellator's batches into
// two dynamic ones. A static buffer gets a record in trBuffers, has its layout computed, is packed
// and uploaded once, and is then bound through a cache in glstate. A dynamic batch goes through
// Tess_MapDynamicBuffers, is written by the caller, and is committed by Tess_UpdateVBOs, which
// records where it starts. Depending on the context, batches use a persistently mapped
// four-segment ring, one orphaned buffer mapped per batch, or CPU arrays copied with
// glBufferSubData. R_InitVBOs has to run before all of this, and R_ShutdownVBOs releases it.
tessBuffer_t tess;
// The two lists own the records. Pointers to them held elsewhere, as in glstate and tess, are
// borrowed and dangle once the lists are cleared.
trBuffers_t trBuffers;

namespace {

// The terminator counts, so the longest accepted name has 63 characters.
constexpr size_t MAX_NAME = 64;
// Room for the bytes of one buffer; larger requests come from broken data.
constexpr uint64_t MAX_BUFFER_BYTES = 0x7FFFFFFF;

// Checked before building a log line, so that names are formatted only when the log is on. A null
// r_logFile counts as off.
bool Logging() { return r_logFile && r_logFile->integer != 0; }

// Querying GL errors needs the context on the calling thread, so the check is skipped while the
// render thread is active.
void CheckErrorsUnlessThreaded() {
    if (!glConfig.renderThreadActive) GL_CheckErrors();
}

// Ring buffers need all three: storage to map persistently, ranges to flush
// and fences to know when the GPU is done with a segment.
bool RingsAvailable() {
    return glConfig2.bufferStorageAvailable && glConfig2.mapBufferRangeAvailable && glConfig2.syncAvailable;
}
// The vertex ring answers for the index ring too: both are set up under the same RingsAvailable
// test, so they have to be created and shut down together.
bool RingPath() { return tess.vertexRing.base != nullptr; }

// Offsets arrive as 64-bit sums and are narrowed here; the size limit in R_CreateVBO keeps them
// within 32 bits. A frameOffset of 0 means the attribute has no per-frame copies.
vboAttribute_t Attribute(int components, GLenum type, bool normalize, int stride, uint64_t offset,
                         uint64_t frameOffset = 0) {
    return {components, type, normalize, stride, static_cast<uint32_t>(offset), static_cast<uint32_t>(frameOffset)};
}

// Normalised 16-bit value of an already scaled coordinate. The packer does
// not range-check, but a value past int16 must not be undefined behaviour.
int16_t PackShort(double scaled) {
    double rounded = std::nearbyint(scaled);
    // The negated test also catches NaN, which compares false with everything and so becomes
    // -32768.
    if (!(rounded >= -32768.0)) rounded = -32768.0;
    if (rounded > 32767.0) rounded = 32767.0;
    return static_cast<int16_t>(rounded);
}

// The fourth component is 32767, which reads back as 1.0 once normalised, so the position arrives
// with w = 1. With a scale of 32767/512 a coordinate of 64 becomes 4095.875 and is stored as 4096;
// coordinates beyond 512 saturate.
void WritePackedPosition(uint8_t* out, const float* xyz, double scale) {
    int16_t packed[4] = {PackShort(xyz[0] * scale), PackShort(xyz[1] * scale), PackShort(xyz[2] * scale), 32767};
    std::memcpy(out, packed, sizeof(packed));
}

// Packs the bone index into the high byte and the weight, scaled to 0..255, into the low byte.
// Index 3 with weight 0.5 gives 127.5, rounded to the even 128, so the result is 0x0380. Only the
// low 8 bits of the index survive.
uint16_t BoneFactor(int32_t index, float weight) {
    long scaled = std::lrint(weight * 255.0f);
    return static_cast<uint16_t>((static_cast<uint32_t>(index) << 8) | (static_cast<uint32_t>(scaled) & 0xFF));
}

// Each record is allocated on its own, so the returned pointer stays valid when the list grows. T
// has to be a plain struct because it is cleared with memset; the zeroes also mean "no GL buffer
// yet" for R_ShutdownVBOs.
template <typename T>
T* AppendRecord(std::vector<std::unique_ptr<T>>& list, const char* name) {
    list.push_back(std::make_unique<T>());
    T* record = list.back().get();
    std::memset(record, 0, sizeof(T));
    Q_strncpyz(record->name, name, sizeof(record->name));
    return record;
}

uint32_t AttribBitsOf(const vboArrays_t& arrays) {
    uint32_t bits = 0;
    if (arrays.positions) bits |= VATTR_POSITION;
    if (arrays.qtangents) bits |= VATTR_QTANGENT;
    if (arrays.colors) bits |= VATTR_COLOR;
    if (arrays.texcoords) bits |= VATTR_TEXCOORD;
    // An index without a weight is useless and the packer reads both arrays, so the bit needs
    // both.
    if (arrays.boneIndexes && arrays.boneWeights) bits |= VATTR_BONE_FACTORS;
    if (arrays.orientations) bits |= VATTR_ORIENTATION;
    // Animated data also gets the second position and qtangent locations, which read the same
    // stored arrays as the first ones.
    if (arrays.numFrames != 0) {
        if (arrays.positions) bits |= VATTR_POSITION2;
        if (arrays.qtangents) bits |= VATTR_QTANGENT2;
    }
    return bits;
}

// Maps room for one batch of a dynamic buffer in either mapped path.
template <typename T>
T* MapBatch(GLenum target, bufferRing_t& ring, int& ringPos, int elementSize, int batchElements, int bufferElements) {
    if (RingPath()) {
        // A batch may not cross a segment's end, since fences guard whole segments. With 1000
        // elements per segment, position 700 in segment 0 and a batch of 400, 1000 < 1100 holds,
        // so the ring moves on to element 1000 and the tail stays unused.
        if ((ring.segment + 1) * ring.segmentElements < ringPos + batchElements) ringPos = R_AdvanceBufferRing(ring);
        return reinterpret_cast<T*>(ring.base + static_cast<size_t>(elementSize) * ringPos);
    }
    if (bufferElements - ringPos < batchElements) {
        // Orphan the store: the GPU keeps the old one while it reads it.
        glBufferData(target, static_cast<GLsizeiptr>(elementSize) * bufferElements, nullptr, GL_DYNAMIC_DRAW);
        ringPos = 0;
    }
    // Unsynchronized mapping keeps the driver from waiting for the GPU. That works because ringPos
    // only moves forward until the store is orphaned, so no range still being read is written
    // again. Explicit flushing lets CommitBatch upload just the elements used.
    return static_cast<T*>(glMapBufferRange(target, static_cast<GLintptr>(elementSize) * ringPos,
                                            static_cast<GLsizeiptr>(elementSize) * batchElements,
                                            GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT |
                                                GL_MAP_FLUSH_EXPLICIT_BIT | GL_MAP_UNSYNCHRONIZED_BIT));
}

// Commits count elements written since the mapping; returns where the batch starts.
template <typename T>
void CommitBatch(GLenum target, T*& pointer, const T* cpu, int count, int& ringPos, int& batchFirst) {
    GLsizeiptr bytes = static_cast<GLsizeiptr>(sizeof(T)) * count;
    // Without range mapping the batch is copied to the start of the buffer. The pointer, ringPos
    // and batchFirst stay as they are, so such batches begin at element 0.
    if (!glConfig2.mapBufferRangeAvailable) {
        glBufferSubData(target, 0, bytes, cpu);
        return;
    }
    // Flush offsets count from the start of the mapping. The ring is mapped whole, so its batch
    // lies at ringPos; the other path mapped just this batch, so its offset is 0 and the mapping
    // has to end before the GPU draws from it.
    if (RingPath()) {
        glFlushMappedBufferRange(target, static_cast<GLintptr>(sizeof(T)) * ringPos, bytes);
    } else {
        glFlushMappedBufferRange(target, 0, bytes);
        glUnmapBuffer(target);
    }
    // A null pointer makes the next Tess_MapDynamicBuffers map again. ringPos advances by the
    // elements written, not by the room reserved, so small batches pack tightly.
    pointer = nullptr;
    batchFirst = ringPos;
    ringPos += count;
}

// The ring's buffer has to be bound to target. The current segment is skipped because its fence
// was already deleted and cleared when the ring entered it.
void ShutdownRing(GLenum target, bufferRing_t& ring) {
    glUnmapBuffer(target);
    ring.base = nullptr;
    for (int i = 0; i < 4; ++i) {
        if (i == ring.segment || !ring.fences[i]) continue;
        glDeleteSync(static_cast<GLsync>(ring.fences[i]));
        ring.fences[i] = nullptr;
    }
}

// Makes the buffer the tessellator streams vertexes into. With rings, numVertexes is the size of
// one segment and the real store is four times vbo->size; otherwise it is the whole buffer. The
// layout has to be set before the store is allocated, because it computes vbo->size.
VBO_t* CreateTessVBO(int numVertexes) {
    R_SyncRenderThread();
    VBO_t* vbo = AppendRecord(trBuffers.vbos, "tessVertexArray_VBO");
    vbo->layout = VBOLAYOUT_GENERAL;
    vbo->numVertexes = numVertexes;
    vbo->attribBits = VATTR_POSITION | VATTR_TEXCOORD | VATTR_QTANGENT | VATTR_COLOR;
    vbo->usage = GL_DYNAMIC_DRAW;
    R_SetVBOAttributeLayout(vbo);
    glGenBuffers(1, &vbo->buffer);
    R_BindVBO(vbo);
    if (RingsAvailable())
        R_InitBufferRing(GL_ARRAY_BUFFER, sizeof(shaderVertex_t), numVertexes, tess.vertexRing);
    else
        glBufferData(GL_ARRAY_BUFFER, vbo->size, nullptr, GL_DYNAMIC_DRAW);
    R_BindNullVBO();
    CheckErrorsUnlessThreaded();
    return vbo;
}

// The index counterpart of CreateTessVBO, with the same meaning of the count: one segment with
// rings, the whole buffer without.
IBO_t* CreateTessIBO(int numIndexes) {
    R_SyncRenderThread();
    IBO_t* ibo = AppendRecord(trBuffers.ibos, "tessVertexArray_IBO");
    ibo->numIndexes = numIndexes;
    ibo->size = 4u * numIndexes;
    glGenBuffers(1, &ibo->buffer);
    R_BindIBO(ibo);
    if (RingsAvailable())
        R_InitBufferRing(GL_ELEMENT_ARRAY_BUFFER, sizeof(uint32_t), numIndexes, tess.indexRing);
    else
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, ibo->size, nullptr, GL_DYNAMIC_DRAW);
    R_BindNullIBO();
    CheckErrorsUnlessThreaded();
    return ibo;
}

// Shared by both public index creators; function is the name shown in errors. The checks come
// before the record is appended, so a refused request leaves nothing in the list. Callers filter
// out a count of 0, which immutable storage would reject.
IBO_t* CreateIBO(const char* function, const char* name, const uint32_t* indexes, int numIndexes) {
    if (std::strlen(name) >= MAX_NAME) Sys::ThrowDropError("%s: \"%s\" is too long", function, name);
    if (numIndexes < 0 || static_cast<uint64_t>(numIndexes) * 4 > MAX_BUFFER_BYTES)
        Sys::ThrowDropError("%s: \"%s\" has a bad index count %i", function, name, numIndexes);
    R_SyncRenderThread();
    IBO_t* ibo = AppendRecord(trBuffers.ibos, name);
    ibo->numIndexes = numIndexes;
    ibo->size = 4u * numIndexes;
    glGenBuffers(1, &ibo->buffer);
    R_BindIBO(ibo);
    // Flags of 0 make the store immutable to the client: it can be neither mapped nor updated
    // later, so the indexes have to be complete here.
    if (glConfig2.bufferStorageAvailable)
        glBufferStorage(GL_ELEMENT_ARRAY_BUFFER, ibo->size, indexes, 0);
    else
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, ibo->size, indexes, GL_STATIC_DRAW);
    R_BindNullIBO();
    return ibo;
}

// The unit cube's six faces, four corners each, in order around the face.
void UnitCube(std::vector<float>& positions, std::vector<uint32_t>& indexes) {
    static const int faces[6][4][3] = {
        {{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}}, {{1, 0, 0}, {1, 0, 1}, {1, 1, 1}, {1, 1, 0}},
        {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}}, {{0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}},
        {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}},
    };
    for (const auto& face : faces) {
        uint32_t v = static_cast<uint32_t>(positions.size() / 3);
        for (const auto& corner : face)
            for (int axis : corner) positions.push_back(axis ? 1.0f : -1.0f);
        // Splits the face into triangles 0-1-3 and 3-1-2, which keep the same winding. The second
        // face starts at vertex 4 and yields 4, 5, 7, 7, 5, 6. Corners are not shared between
        // faces, giving 24 vertexes and 36 indexes.
        for (uint32_t offset : {0u, 1u, 3u, 3u, 1u, 2u}) indexes.push_back(v + offset);
    }
}

// Splits the size into whole megabytes and truncated hundredths: 1572864 bytes give 1 and 50. The
// format needs two integer fields, plus a string field exactly when name is not null.
void PrintSize(const char* format, uint64_t size, const char* name) {
    int whole = static_cast<int>(size / 1048576);
    int hundredths = static_cast<int>((size % 1048576) * 100 / 1048576);
    if (name)
        Cmd::Print(format, whole, hundredths, name);
    else
        Cmd::Print(format, whole, hundredths);
}

} // namespace

// Converts to a 16-bit float by rebiasing the exponent from 127 to 15 and rounding the mantissa
// from 23 to 10 bits, ties to even. 1.0 has exponent 127, so e is 15 and the result is 0x3C00.
uint16_t R_FloatToHalf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    uint32_t sign = (bits >> 16) & 0x8000;
    int exponent = static_cast<int>((bits >> 23) & 0xFF);
    uint32_t mantissa = bits & 0x7FFFFF;
    // Infinity stays infinity; a NaN of whatever payload becomes a quiet NaN, keeping its sign.
    if (exponent == 255) return static_cast<uint16_t>(sign | 0x7C00 | (mantissa ? 0x200 : 0));
    int e = exponent - 127 + 15;
    if (e >= 31) return static_cast<uint16_t>(sign | 0x7C00);
    // Too small for a normal half, so the implicit leading bit is made explicit and shifted down
    // into a denormal. 2^-24 has e = -9 and a shift of 23, which leaves 1, the smallest denormal.
    // Below e = -10 even rounding cannot reach that, so a signed zero is returned.
    if (e <= 0) {
        if (e < -10) return static_cast<uint16_t>(sign);
        uint32_t full = mantissa | 0x800000;
        int shift = 14 - e;
        uint32_t half = full >> shift;
        uint32_t rest = full & ((1u << shift) - 1);
        uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1))) ++half;
        return static_cast<uint16_t>(sign | half);
    }
    uint32_t half = (static_cast<uint32_t>(e) << 10) | (mantissa >> 13);
    uint32_t rest = mantissa & 0x1FFF;
    // A carry out of the mantissa moves into the exponent, up to infinity.
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;
    return static_cast<uint16_t>(sign | half);
}

// Derives the attribute table and the byte size from layout, numVertexes and numFrames, which have
// to be set first. The offsets must match what R_PackVBOVertexes writes, so change both together.
// An unknown layout returns false with the table cleared and the size untouched.
bool R_SetVBOAttributeLayout(VBO_t* vbo) {
    uint64_t n = vbo->numVertexes, f = vbo->numFrames;
    vboAttribute_t* a = vbo->attributes;
    std::memset(a, 0, sizeof(vbo->attributes));
    uint64_t size = 0;
    switch (vbo->layout) {
    case VBOLAYOUT_FRAMES:
        // All frames come first, 16 bytes per vertex, followed by one 8-byte texcoord and colour
        // block per vertex shared by the frames. With 100 vertexes and 2 frames, frames lie 1600
        // bytes apart, texcoords start at 3200, colours at 3204, and the size is 4000.
        size = 16 * f * n + 8 * n;
        a[ATTR_INDEX_POSITION] = Attribute(4, GL_SHORT, true, 16, 0, 16 * n);
        a[ATTR_INDEX_QTANGENT] = Attribute(4, GL_SHORT, true, 16, 8, 16 * n);
        a[ATTR_INDEX_TEXCOORD] = Attribute(2, GL_HALF_FLOAT, false, 8, 16 * f * n);
        a[ATTR_INDEX_COLOR] = Attribute(4, GL_UNSIGNED_BYTE, true, 8, 16 * f * n + 4);
        // The second locations start as copies of the first; frameOffset is the step that tells
        // one frame from another.
        a[ATTR_INDEX_POSITION2] = a[ATTR_INDEX_POSITION];
        a[ATTR_INDEX_QTANGENT2] = a[ATTR_INDEX_QTANGENT];
        break;
    case VBOLAYOUT_SKINNED:
        size = 32 * n;
        a[ATTR_INDEX_POSITION] = Attribute(4, GL_SHORT, true, 32, 0);
        a[ATTR_INDEX_TEXCOORD] = Attribute(2, GL_HALF_FLOAT, false, 32, 8);
        a[ATTR_INDEX_COLOR] = Attribute(4, GL_UNSIGNED_BYTE, true, 32, 12);
        a[ATTR_INDEX_QTANGENT] = Attribute(4, GL_SHORT, true, 32, 16);
        a[ATTR_INDEX_BONE_FACTORS] = Attribute(4, GL_UNSIGNED_SHORT, false, 32, 24);
        break;
    case VBOLAYOUT_GENERAL:
        size = 32 * n;
        a[ATTR_INDEX_POSITION] = Attribute(3, GL_FLOAT, false, 32, 0);
        a[ATTR_INDEX_COLOR] = Attribute(4, GL_UNSIGNED_BYTE, true, 32, 12);
        a[ATTR_INDEX_QTANGENT] = Attribute(4, GL_SHORT, true, 32, 16);
        // Orientation and qtangent share bytes 16 to 23, so a vertex can carry just one of them.
        a[ATTR_INDEX_ORIENTATION] = Attribute(4, GL_HALF_FLOAT, false, 32, 16);
        a[ATTR_INDEX_TEXCOORD] = Attribute(4, GL_HALF_FLOAT, false, 32, 24);
        break;
    case VBOLAYOUT_XYZ_ONLY:
        size = 12 * n;
        a[ATTR_INDEX_POSITION] = Attribute(3, GL_FLOAT, false, 12, 0);
        break;
    case VBOLAYOUT_SCREEN:
        size = 16 * n;
        a[ATTR_INDEX_POSITION] = Attribute(2, GL_FLOAT, false, 16, 0);
        a[ATTR_INDEX_TEXCOORD] = Attribute(2, GL_FLOAT, false, 16, 8);
        break;
    default: return false;
    }
    vbo->size = static_cast<uint32_t>(size);
    return true;
}

// Writes the source arrays into out, which must hold vbo->size bytes. Only attributes in
// attribBits are written, so the caller has to zero the rest. Each set bit needs its array to be
// non-null and long enough: numFrames * numVertexes entries for positions and qtangents in the
// frame layout, numVertexes otherwise.
void R_PackVBOVertexes(const VBO_t* vbo, const vboArrays_t& arrays, uint8_t* out) {
    const uint32_t bits = vbo->attribBits;
    const size_t n = vbo->numVertexes, f = vbo->numFrames;
    // The type behind texcoords depends on the layout: two half floats per vertex for frames and
    // skinned data, four for the general layout, and two full floats for the screen layout, which
    // does not use this pointer.
    const auto* halves = static_cast<const uint16_t*>(arrays.texcoords);
    switch (vbo->layout) {
    case VBOLAYOUT_FRAMES:
        for (size_t e = 0; e < f * n; ++e) {
            if (bits & VATTR_POSITION) WritePackedPosition(out + 16 * e, arrays.positions + 3 * e, 32767.0 / 512.0);
            if (bits & VATTR_QTANGENT) std::memcpy(out + 16 * e + 8, arrays.qtangents + 4 * e, 8);
        }
        for (size_t v = 0; v < n; ++v) {
            uint8_t* vertex = out + 16 * f * n + 8 * v;
            if (bits & VATTR_TEXCOORD) std::memcpy(vertex, halves + 2 * v, 4);
            if (bits & VATTR_COLOR) std::memcpy(vertex + 4, arrays.colors + 4 * v, 4);
        }
        break;
    case VBOLAYOUT_SKINNED:
        for (size_t v = 0; v < n; ++v) {
            uint8_t* vertex = out + 32 * v;
            // The scale is 32767 with no range divisor, so skinned positions have to lie within -1
            // to 1 already; anything larger is clamped by PackShort.
            if (bits & VATTR_POSITION) WritePackedPosition(vertex, arrays.positions + 3 * v, 32767.0);
            if (bits & VATTR_TEXCOORD) std::memcpy(vertex + 8, halves + 2 * v, 4);
            if (bits & VATTR_COLOR) std::memcpy(vertex + 12, arrays.colors + 4 * v, 4);
            if (bits & VATTR_QTANGENT) std::memcpy(vertex + 16, arrays.qtangents + 4 * v, 8);
            if (bits & VATTR_BONE_FACTORS) {
                uint16_t factors[4];
                for (int i = 0; i < 4; ++i)
                    factors[i] = BoneFactor(arrays.boneIndexes[4 * v + i], arrays.boneWeights[4 * v + i]);
                std::memcpy(vertex + 24, factors, sizeof(factors));
            }
        }
        break;
    case VBOLAYOUT_GENERAL:
        for (size_t v = 0; v < n; ++v) {
            uint8_t* vertex = out + 32 * v;
            if (bits & VATTR_POSITION) std::memcpy(vertex, arrays.positions + 3 * v, 12);
            if (bits & VATTR_COLOR) std::memcpy(vertex + 12, arrays.colors + 4 * v, 4);
            if (bits & VATTR_QTANGENT) std::memcpy(vertex + 16, arrays.qtangents + 4 * v, 8);
            if (bits & VATTR_TEXCOORD) std::memcpy(vertex + 24, halves + 4 * v, 8);
            // Runs after the qtangent copy and writes the same eight bytes, so the orientation
            // wins if both arrays are given.
            if (bits & VATTR_ORIENTATION) {
                uint16_t orientation[4];
                for (int i = 0; i < 4; ++i) orientation[i] = R_FloatToHalf(arrays.orientations[4 * v + i]);
                std::memcpy(vertex + 16, orientation, sizeof(orientation));
            }
        }
        break;
    case VBOLAYOUT_XYZ_ONLY:
        if (bits & VATTR_POSITION) std::memcpy(out, arrays.positions, 12 * n);
        break;
    case VBOLAYOUT_SCREEN:
        for (size_t v = 0; v < n; ++v) {
            // The source still has three floats per vertex; just x and y are stored.
            if (bits & VATTR_POSITION) std::memcpy(out + 16 * v, arrays.positions + 3 * v, 8);
            if (bits & VATTR_TEXCOORD)
                std::memcpy(out + 16 * v + 8, static_cast<const float*>(arrays.texcoords) + 2 * v, 8);
        }
        break;
    }
}

// Creates a static vertex buffer. The arrays are read during the call and no pointer to them is
// kept, so the caller may free them afterwards. The buffer is left unbound.
VBO_t* R_CreateVBO(const char* name, vboLayout_t layout, vboArrays_t arrays) {
    if (std::strlen(name) >= MAX_NAME) Sys::ThrowDropError("R_CreateVBO: \"%s\" is too long", name);
    // Counts come from model and map files: refuse what cannot be a buffer.
    uint64_t entries = static_cast<uint64_t>(arrays.numVertexes) * (arrays.numFrames > 0 ? arrays.numFrames + 1 : 1);
    // 32 bytes per entry covers the largest layout, and the extra frame covers the shared block of
    // the frame layout. 100 vertexes with 2 frames count as 300 entries, or 9600 bytes, above the
    // 4000 really needed.
    if (arrays.numVertexes < 0 || arrays.numFrames < 0 || entries * 32 > MAX_BUFFER_BYTES)
        Sys::ThrowDropError("R_CreateVBO: \"%s\" has a bad size (%i vertexes, %i frames)", name, arrays.numVertexes,
                            arrays.numFrames);
    R_SyncRenderThread();
    VBO_t* vbo = AppendRecord(trBuffers.vbos, name);
    vbo->layout = layout;
    vbo->numFrames = arrays.numFrames;
    vbo->numVertexes = arrays.numVertexes;
    vbo->attribBits = AttribBitsOf(arrays);
    vbo->usage = GL_STATIC_DRAW;
    if (!R_SetVBOAttributeLayout(vbo))
        Sys::ThrowDropError("^3Unknown attribute layout for vbo: %s\n", name); // ^3: yellow

    glGenBuffers(1, &vbo->buffer);
    R_BindVBO(vbo);
    if (vbo->size == 0) {
        // Immutable storage refuses an empty store.
        glBufferData(GL_ARRAY_BUFFER, 0, nullptr, vbo->usage);
    } else if (glConfig2.bufferStorageAvailable) {
        // The vector starts zeroed, so bytes of absent arrays are defined. The data has to be
        // packed before the upload, since storage created with flags 0 cannot be changed later.
        std::vector<uint8_t> data(vbo->size);
        R_PackVBOVertexes(vbo, arrays, data.data());
        glBufferStorage(GL_ARRAY_BUFFER, vbo->size, data.data(), 0);
    } else {
        glBufferData(GL_ARRAY_BUFFER, vbo->size, nullptr, vbo->usage);
        auto* mapped = static_cast<uint8_t*>(glMapBuffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY));
        if (mapped) {
            // Bytes of absent arrays read as zero, as with the storage path.
            std::memset(mapped, 0, vbo->size);
            R_PackVBOVertexes(vbo, arrays, mapped);
            glUnmapBuffer(GL_ARRAY_BUFFER);
        } else {
            // The record is still returned in this case, with a store that was never filled.
            Log::Warn("R_CreateVBO: could not map \"%s\"", name);
        }
    }
    R_BindNullVBO();
    CheckErrorsUnlessThreaded();
    return vbo;
}

// An empty index list yields null rather than an empty buffer, so callers have to expect it.
IBO_t* R_CreateIBO(const char* name, const uint32_t* indexes, int numIndexes) {
    if (numIndexes == 0) return nullptr;
    IBO_t* ibo = CreateIBO("R_CreateIBO", name, indexes, numIndexes);
    CheckErrorsUnlessThreaded();
    return ibo;
}

IBO_t* R_CreateIBO2(const char* name, int numTriangles, const uint32_t* triangles) {
    if (numTriangles == 0) return nullptr;
    // Keeps 3 * numTriangles within an int: the limit of 715827882 triangles gives 2147483646.
    // CreateIBO then applies the tighter limit in bytes.
    if (numTriangles < 0 || numTriangles > INT32_MAX / 3)
        Sys::ThrowDropError("R_CreateIBO2: \"%s\" has a bad triangle count %i", name, numTriangles);
    return CreateIBO("R_CreateIBO2", name, triangles, 3 * numTriangles);
}

// Does nothing when the buffer is already bound, so code that binds with raw GL calls must keep
// glstate.currentVBO in step or later binds are skipped wrongly.
void R_BindVBO(VBO_t* vbo) {
    if (!vbo) Sys::ThrowDropError("R_BindNullVBO: NULL vbo");
    if (Logging()) GL_LogComment(Str::Format("--- R_BindVBO( %s ) ---\n", vbo->name).c_str());
    if (glstate.currentVBO == vbo) return;
    glstate.currentVBO = vbo;
    // GL attribute pointers remember the buffer that was bound when they were set. A new buffer
    // makes them stale, so the record of set pointers and the frame state that went with them are
    // reset.
    glstate.attribPointersSet = 0;
    glstate.attribInterpolation = -1.0f;
    glstate.attribOldFrame = glstate.attribNewFrame = 0;
    glBindBuffer(GL_ARRAY_BUFFER, vbo->buffer);
    drawCounters.c_vboVertexBuffers++;
}

// Leaves the attribute record alone; the next R_BindVBO differs from null and resets it.
void R_BindNullVBO() {
    GL_LogComment("--- R_BindNullVBO ---\n");
    if (glstate.currentVBO) {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glstate.currentVBO = nullptr;
    }
    CheckErrorsUnlessThreaded();
}

void R_BindIBO(IBO_t* ibo) {
    if (!ibo) Sys::ThrowDropError("R_BindIBO: NULL ibo");
    if (Logging()) GL_LogComment(Str::Format("--- R_BindIBO( %s ) ---\n", ibo->name).c_str());
    if (glstate.currentIBO == ibo) return;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo->buffer);
    drawCounters.c_vboIndexBuffers++;
    glstate.currentIBO = ibo;
}

// Unlike R_BindIBO, this also clears the record of set attribute pointers when a buffer was bound.
void R_BindNullIBO() {
    GL_LogComment("--- R_BindNullIBO ---\n");
    if (!glstate.currentIBO) return;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glstate.currentIBO = nullptr;
    glstate.attribPointersSet = 0;
}

// Allocates four segments and maps them for the buffer's whole life. The buffer must be bound to
// target and have no immutable store yet. The mapping is not coherent, so writes reach the GPU
// only through the explicit flush in CommitBatch.
void R_InitBufferRing(uint32_t target, int elementSize, int segmentElements, bufferRing_t& ring) {
    GLsizeiptr total = static_cast<GLsizeiptr>(elementSize) * segmentElements * 4;
    glBufferStorage(target, total, nullptr, GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT);
    ring.base = static_cast<uint8_t*>(
        glMapBufferRange(target, 0, total, GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_FLUSH_EXPLICIT_BIT));
    ring.elementSize = elementSize;
    ring.segmentElements = segmentElements;
    ring.segment = 0;
    ring.fences[0] = nullptr;
    // Segment 0 is in use and has no fence. The others get one at once, so that
    // R_AdvanceBufferRing finds a valid fence to wait on even during the first round.
    for (int i = 1; i < 4; ++i) ring.fences[i] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

// Leaves the current segment and returns the first element of the next, waiting until the GPU has
// finished with it. With 1000 elements per segment, moving from 1 to 2 returns 2000, and from 3 it
// wraps to 0. The draws that read the old segment have to be issued before this call, because a
// fence covers only earlier commands.
int R_AdvanceBufferRing(bufferRing_t& ring) {
    ring.fences[ring.segment] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    ring.segment = (ring.segment + 1) & 3;
    GLsync fence = static_cast<GLsync>(ring.fences[ring.segment]);
    // Each try waits up to 10 milliseconds, then warns and repeats. The flush bit makes sure the
    // fence itself is submitted; otherwise the wait might never end.
    while (glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 10000000) == GL_TIMEOUT_EXPIRED)
        Log::Warn("long wait for GL buffer");
    glDeleteSync(fence);
    ring.fences[ring.segment] = nullptr;
    return ring.segment * ring.segmentElements;
}

// Points tess.verts and tess.indexes at memory with room for a full batch. A pointer that is
// already set is kept, including one that an earlier forceCPU call left on the CPU arrays. The
// mapped memory is for writing only.
void Tess_MapDynamicBuffers(bool forceCPU) {
    if (forceCPU || !glConfig2.mapBufferRangeAvailable) {
        tess.verts = tess.vertsBuffer;
        tess.indexes = tess.indexesBuffer;
        return;
    }
    if (!tess.verts) {
        // Mapping acts on whatever is bound to the target, so the bind has to come first.
        R_BindVBO(tess.vbo);
        tess.verts = MapBatch<shaderVertex_t>(GL_ARRAY_BUFFER, tess.vertexRing, tess.vertexRingPos,
                                              sizeof(shaderVertex_t), SHADER_MAX_VERTEXES, DYN_BUFFER_VERTEXES);
    }
    if (!tess.indexes) {
        R_BindIBO(tess.ibo);
        tess.indexes = MapBatch<uint32_t>(GL_ELEMENT_ARRAY_BUFFER, tess.indexRing, tess.indexRingPos,
                                          sizeof(uint32_t), SHADER_MAX_INDEXES, DYN_BUFFER_INDEXES);
    }
}

// Hands the written batch to the GPU and sets batchFirstVertex and batchFirstIndex for the draw. A
// count of 0 or above the maximum skips that buffer, which then keeps its mapping for the next
// batch.
void Tess_UpdateVBOs() {
    GL_LogComment("--- Tess_UpdateVBOs( ) ---\n");
    GL_CheckErrors();
    if (tess.numVertexes >= 1 && tess.numVertexes <= SHADER_MAX_VERTEXES) {
        if (Logging())
            GL_LogComment(Str::Format("glBufferSubData( vbo = '%s', numVertexes = %i )\n", tess.vbo->name,
                                      tess.numVertexes)
                              .c_str());
        R_BindVBO(tess.vbo);
        // tess.verts is passed twice: by reference to be cleared after a mapped commit, and by
        // value as the source of the CPU copy.
        CommitBatch(GL_ARRAY_BUFFER, tess.verts, tess.verts, tess.numVertexes, tess.vertexRingPos,
                    tess.batchFirstVertex);
    }
    GL_CheckErrors();
    if (tess.numIndexes >= 1 && tess.numIndexes <= SHADER_MAX_INDEXES) {
        R_BindIBO(tess.ibo);
        CommitBatch(GL_ELEMENT_ARRAY_BUFFER, tess.indexes, tess.indexes, tess.numIndexes, tess.indexRingPos,
                    tess.batchFirstIndex);
    }
    GL_CheckErrors();
}

// Sets up all buffers. The context's capabilities must be known, and the light tile image and
// glstate.tileStep must be ready, since the tile grid is built from them.
void R_InitVBOs() {
    Log::Debug("------- R_InitVBOs -------");
    trBuffers.vbos.clear();
    trBuffers.ibos.clear();
    trBuffers.vbos.reserve(100);
    trBuffers.ibos.reserve(100);

    tess.vertsBuffer = static_cast<shaderVertex_t*>(Sys::AlignedAlloc(sizeof(shaderVertex_t) * SHADER_MAX_VERTEXES));
    tess.indexesBuffer = static_cast<uint32_t*>(Sys::AlignedAlloc(sizeof(uint32_t) * SHADER_MAX_INDEXES));
    if (!tess.vertsBuffer || !tess.indexesBuffer) Sys::FatalError("R_InitVBOs: out of memory");
    // Cleared before the buffers are created, because a non-null base selects the ring path and
    // R_InitBufferRing fills these in.
    tess.vertexRing = bufferRing_t{};
    tess.indexRing = bufferRing_t{};
    if (glConfig2.mapBufferRangeAvailable) {
        tess.vbo = CreateTessVBO(DYN_BUFFER_VERTEXES);
        tess.ibo = CreateTessIBO(DYN_BUFFER_INDEXES);
    } else {
        // Without range mapping CommitBatch writes every batch at offset 0, so room for one full
        // batch is enough.
        tess.vbo = CreateTessVBO(SHADER_MAX_VERTEXES);
        tess.ibo = CreateTessIBO(SHADER_MAX_INDEXES);
    }
    tess.vertexRingPos = tess.indexRingPos = 0;
    tess.batchFirstVertex = tess.batchFirstIndex = 0;
    tess.verts = nullptr;
    tess.indexes = nullptr;

    R_SyncRenderThread();
    std::vector<float> positions;
    std::vector<uint32_t> indexes;
    UnitCube(positions, indexes);
    vboArrays_t cube{};
    cube.positions = positions.data();
    cube.numVertexes = static_cast<int>(positions.size() / 3);
    trBuffers.unitCubeVBO = R_CreateVBO("unitCube_VBO", VBOLAYOUT_XYZ_ONLY, cube);
    trBuffers.unitCubeIBO = R_CreateIBO("unitCube_IBO", indexes.data(), static_cast<int>(indexes.size()));
    tess.multiDrawPrimitives = tess.numIndexes = tess.numVertexes = 0;

    trBuffers.lighttileVBO = nullptr;
    const image_t* lighttile = R_FindRenderImage("_lighttileRender");
    // Without dynamic lights or a usable tile image the grid is left out and lighttileVBO stays
    // null.
    if (r_dynamicLight && r_dynamicLight->integer > 0 && lighttile && lighttile->width > 0 && lighttile->height > 0) {
        int w = lighttile->width, h = lighttile->height;
        std::vector<float> grid(3 * static_cast<size_t>(w) * h);
        std::vector<float> coords(2 * static_cast<size_t>(w) * h);
        for (int j = 0; j < h; ++j) {
            for (int i = 0; i < w; ++i) {
                size_t v = static_cast<size_t>(j) * w + i;
                // One point at the centre of each tile in clip space: with w = 4 the x values are
                // -0.75, -0.25, 0.25 and 0.75. The texcoords use the same formula with tileStep in
                // place of 1/w and 1/h, so they differ from the positions when the tiles do not
                // fit the screen exactly.
                grid[3 * v] = (2.0f * i + 1) / w - 1.0f;
                grid[3 * v + 1] = (2.0f * j + 1) / h - 1.0f;
                grid[3 * v + 2] = 0.0f;
                coords[2 * v] = (2.0f * i + 1) * glstate.tileStep[0] - 1.0f;
                coords[2 * v + 1] = (2.0f * j + 1) * glstate.tileStep[1] - 1.0f;
            }
        }
        vboArrays_t tiles{};
        tiles.positions = grid.data();
        tiles.texcoords = coords.data();
        tiles.numVertexes = w * h;
        trBuffers.lighttileVBO = R_CreateVBO("lighttile_VBO", VBOLAYOUT_SCREEN, tiles);
    }

    glGenBuffers(1, &trBuffers.colorGradeReadBuffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, trBuffers.colorGradeReadBuffer);
    glBufferData(GL_PIXEL_PACK_BUFFER, 16384, nullptr, GL_STREAM_COPY);
    // A buffer left bound here would redirect later pixel reads into it instead of client memory.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);

    // Without uniform buffers the lights go through a pixel unpack buffer. It must be unbound
    // below, or later texture uploads would take their pointers as offsets into it.
    GLenum lightsTarget = glConfig2.uniformBufferObjectAvailable ? GL_UNIFORM_BUFFER : GL_PIXEL_UNPACK_BUFFER;
    glGenBuffers(1, &trBuffers.lightsBuffer);
    glBindBuffer(lightsTarget, trBuffers.lightsBuffer);
    glBufferData(lightsTarget, 49152, nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(lightsTarget, 0);
    CheckErrorsUnlessThreaded();
}

// Unmaps, unbinds, deletes and then forgets the buffers, in that order. Null members are
// tolerated, so it can run again after a completed shutdown.
void R_ShutdownVBOs() {
    Log::Debug("------- R_ShutdownVBOs -------");
    if (glConfig2.mapBufferRangeAvailable && tess.vbo && tess.ibo) {
        if (RingPath()) {
            R_BindVBO(tess.vbo);
            ShutdownRing(GL_ARRAY_BUFFER, tess.vertexRing);
            R_BindIBO(tess.ibo);
            ShutdownRing(GL_ELEMENT_ARRAY_BUFFER, tess.indexRing);
        } else {
            // A pointer to the CPU array is not a mapping, and unmapping a buffer that is not
            // mapped is a GL error, so both cases are told apart here.
            if (tess.verts && tess.verts != tess.vertsBuffer) {
                R_BindVBO(tess.vbo);
                glUnmapBuffer(GL_ARRAY_BUFFER);
            }
            if (tess.indexes && tess.indexes != tess.indexesBuffer) {
                R_BindIBO(tess.ibo);
                glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER);
            }
        }
    }
    // Clears the cached binds before the records are freed, so glstate keeps no pointer to a
    // deleted record.
    R_BindNullVBO();
    R_BindNullIBO();

    if (trBuffers.colorGradeReadBuffer) glDeleteBuffers(1, &trBuffers.colorGradeReadBuffer);
    // A record whose GL buffer was never generated still holds 0 and is skipped.
    for (const auto& vbo : trBuffers.vbos)
        if (vbo->buffer) glDeleteBuffers(1, &vbo->buffer);
    for (const auto& ibo : trBuffers.ibos)
        if (ibo->buffer) glDeleteBuffers(1, &ibo->buffer);
    trBuffers.vbos.clear();
    trBuffers.ibos.clear();
    Sys::AlignedFree(tess.vertsBuffer);
    Sys::AlignedFree(tess.indexesBuffer);
    if (trBuffers.lightsBuffer) glDeleteBuffers(1, &trBuffers.lightsBuffer);
    trBuffers.lightsBuffer = trBuffers.colorGradeReadBuffer = 0;
    // These pointed into the lists cleared above.
    trBuffers.unitCubeVBO = nullptr;
    trBuffers.unitCubeIBO = nullptr;
    trBuffers.lighttileVBO = nullptr;
    tess.vertsBuffer = tess.verts = nullptr;
    tess.indexesBuffer = tess.indexes = nullptr;
    tess.vbo = nullptr;
    tess.ibo = nullptr;
}

// Prints each record's size and the totals, summed in 64 bits as many buffers together can pass 4
// GB. With rings the tessellator's buffers count as one segment of their four, since the records
// hold the segment size. The two raw buffers in trBuffers are not in the lists and are not
// counted.
void R_VBOList_f() {
    Cmd::Print(" size          name");
    Cmd::Print("----------------------------------------------------------");
    uint64_t vertexBytes = 0, indexBytes = 0;
    for (const auto& vbo : trBuffers.vbos) {
        PrintSize("%d.%02d MB %s", vbo->size, vbo->name);
        vertexBytes += vbo->size;
    }
    for (const auto& ibo : trBuffers.ibos) {
        PrintSize("%d.%02d MB %s", ibo->size, ibo->name);
        indexBytes += ibo->size;
    }
    Cmd::Print(" %i total VBOs", static_cast<int>(trBuffers.vbos.size()));
    PrintSize(" %d.%02d MB total vertices memory", vertexBytes, nullptr);
    Cmd::Print(" %i total IBOs", static_cast<int>(trBuffers.ibos.size()));
    PrintSize(" %d.%02d MB total triangle indices memory", indexBytes, nullptr);
}
