// IQM models: every section checked against the file before it is read, then
// one block with the vertex arrays, the joints' bind poses, the decoded
// poses and the animations, which are handed to the animation registry.
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/Hunk.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/models/tr_model.h"
#include "engine/renderer/models/tr_model_skeletal.h"
#include "engine/renderer/shared/tr_globals.h"
#include "engine/renderer/shared/tr_world_load_tangents.h"

namespace {

// That is 16 magic bytes and 27 four-byte fields. ReadHeader reads up to byte 107, so a file of
// this length covers it.
constexpr int IQM_HEADER_SIZE = 124;
// These values, and the formats below, are compared directly with numbers in the file, so their
// order is part of the format.
enum { IQM_POSITION, IQM_TEXCOORD, IQM_NORMAL, IQM_TANGENT, IQM_BLENDINDEXES, IQM_BLENDWEIGHTS, IQM_COLOR };
enum { IQM_BYTE, IQM_UBYTE, IQM_SHORT, IQM_USHORT, IQM_INT, IQM_UINT, IQM_HALF, IQM_FLOAT };

// Assembling bytes makes the result independent of the host's byte order and of alignment. The
// unsigned casts keep the shift by 24 out of the sign bit.
int32_t ReadInt(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
uint32_t ReadUint(const uint8_t* p) { return static_cast<uint32_t>(ReadInt(p)); }
float ReadFloat(const uint8_t* p) {
    uint32_t bits = ReadUint(p);
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f;
}
uint16_t ReadShort(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

struct iqmHeader_t {
    int32_t version, filesize, num_text, ofs_text, num_meshes, ofs_meshes, num_vertexarrays, num_vertexes,
        ofs_vertexarrays, num_triangles, ofs_triangles, num_joints, ofs_joints, num_poses, ofs_poses, num_anims,
        ofs_anims, num_frames, ofs_frames, ofs_bounds;
};

// Nothing is checked here, so the caller must already know the buffer holds a full header. Fields
// are read as signed, which turns a count of 2^31 or more into a negative one for BadSection to
// refuse. The fields at 24, 64 and 96 are skipped.
iqmHeader_t ReadHeader(const uint8_t* b) {
    iqmHeader_t h;
    h.version = ReadInt(b + 16);
    h.filesize = ReadInt(b + 20);
    h.num_text = ReadInt(b + 28);
    h.ofs_text = ReadInt(b + 32);
    h.num_meshes = ReadInt(b + 36);
    h.ofs_meshes = ReadInt(b + 40);
    h.num_vertexarrays = ReadInt(b + 44);
    h.num_vertexes = ReadInt(b + 48);
    h.ofs_vertexarrays = ReadInt(b + 52);
    h.num_triangles = ReadInt(b + 56);
    h.ofs_triangles = ReadInt(b + 60);
    h.num_joints = ReadInt(b + 68);
    h.ofs_joints = ReadInt(b + 72);
    h.num_poses = ReadInt(b + 76);
    h.ofs_poses = ReadInt(b + 80);
    h.num_anims = ReadInt(b + 84);
    h.ofs_anims = ReadInt(b + 88);
    h.num_frames = ReadInt(b + 92);
    h.ofs_frames = ReadInt(b + 100);
    h.ofs_bounds = ReadInt(b + 104);
    return h;
}

// The section check in 64-bit arithmetic, so that no product wraps.
bool BadSection(int64_t fileSize, int64_t offset, int64_t count, int64_t size, const char* file, const char* section) {
    // Zero is refused as well as negative counts, so callers test an optional section's offset or
    // count before calling this.
    if (count <= 0) {
        Log::Warn("R_LoadIQM: %s has a negative count in the %s section (%d).", file, section, count);
        return true;
    }
    if (offset < 0) {
        Log::Warn("R_LoadIQM: %s has a negative offset to the %s section (%d).", file, section, offset);
        return true;
    }
    if (offset > fileSize) {
        Log::Warn("R_LoadIQM: %s has an offset behind the end of file to the %s section (%d).", file, section, offset);
        return true;
    }
    // Offset 100 with 3 entries of 20 bytes ends at 160, which fits a file of 160 bytes but not
    // one of 159.
    int64_t end = offset + count * size;
    if (end > fileSize || end < 0) {
        Log::Warn("R_LoadIQM: %s has the section %s exceeding the end of file (%d).", file, section, end);
        return true;
    }
    return false;
}

// The default covers the 32-bit formats. Validate rejects numbers above IQM_FLOAT before asking
// for a size.
int FormatSize(uint32_t format) {
    switch (format) {
    case IQM_BYTE:
    case IQM_UBYTE: return 1;
    case IQM_SHORT:
    case IQM_USHORT:
    case IQM_HALF: return 2;
    default: return 4;
    }
}

// R_LoadIQM copies each known array with a fixed stride, so its format and component count must
// match exactly. Unknown types are let through because the copying switch ignores them.
bool AcceptedArray(uint32_t type, uint32_t format, uint32_t size) {
    switch (type) {
    case IQM_POSITION:
    case IQM_NORMAL: return format == IQM_FLOAT && size == 3;
    case IQM_TEXCOORD: return format == IQM_FLOAT && size == 2;
    case IQM_TANGENT: return format == IQM_FLOAT && size == 4;
    case IQM_BLENDINDEXES:
    case IQM_BLENDWEIGHTS:
    case IQM_COLOR: return format == IQM_UBYTE && size == 4;
    default: return true;
    }
}

// The scale rules of joints and poses: x not negative, the three equal up
// to differences that truncate to zero.
bool ScaleValid(float x, float y, float z) {
    // Scales 1, 1.5 and 1.2 pass, as the differences -0.5 and 0.3 truncate to 0; 1, 2.5 and 2.5
    // fail on -1.5. NaN fails too. The loader then takes x as the uniform scale.
    return x >= 0 && std::isfinite(x - y) && std::isfinite(y - z) && std::trunc(x - y) == 0 && std::trunc(y - z) == 0;
}

// The file's rate truncated toward zero; a rate no int holds (or NaN) is 0.
int32_t FrameRate(float rate) {
    // The comparison is written negated so that NaN also ends up here; casting such a value to int
    // would be undefined. A rate of 29.97 becomes 29.
    if (!(rate > -2147483648.0f && rate < 2147483648.0f)) return 0;
    return static_cast<int32_t>(rate);
}

// Bits above 9 are ignored, as in the decoding loop of R_LoadIQM. The two must agree, or the size
// checked for the frame data would differ from the amount read. A mask of 0x7F counts 7.
int PopCount10(uint32_t mask) {
    int n = 0;
    for (int c = 0; c < 10; c++) n += (mask >> c) & 1;
    return n;
}

// A name in the text section; the section is known to end with a NUL.
const char* Text(const uint8_t* base, const iqmHeader_t& h, uint32_t offset) {
    // The offset must be below num_text, which Validate checks for each name before it is read.
    return reinterpret_cast<const char*>(base + h.ofs_text + offset);
}

// Bump allocation inside the model's one block, 16-byte steps.
class Block {
public:
    // Sizes round up to 16: 20 becomes 32, 32 stays 32 and 0 stays 0. Take rounds the same way, so
    // equal requests end up exactly filling the block.
    void Reserve(int64_t bytes) { size_ += (bytes + 15) & ~int64_t(15); }
    int64_t Size() const { return size_; }
    // To be called after the last Reserve, with memory of at least Size() bytes.
    void Start(void* base) {
        base_ = static_cast<uint8_t*>(base);
        used_ = 0;
    }
    template <typename T> T* Take(int64_t count) {
        // An empty array takes no space and is null, so a model without joints has null joint
        // arrays.
        if (count <= 0) return nullptr;
        // There is no bounds check, so each Take needs a matching Reserve made beforehand.
        T* p = reinterpret_cast<T*>(base_ + used_);
        used_ += (count * static_cast<int64_t>(sizeof(T)) + 15) & ~int64_t(15);
        return p;
    }

private:
    uint8_t* base_ = nullptr;
    int64_t size_ = 0, used_ = 0;
};

// Once this returns true, R_LoadIQM reads the sections without further bounds checks. It also adds
// up the bytes of the names that will be copied; namesBytes must come in as 0.
bool Validate(const uint8_t* base, int64_t length, const iqmHeader_t& h, const char* name, int64_t& namesBytes) {
    // From here on the limit is the size stated in the header, which may be smaller than the
    // buffer but not larger.
    if (h.filesize > IQM_MAX_FILESIZE || h.filesize > length || h.filesize < IQM_HEADER_SIZE) {
        Log::Warn("R_LoadIQM: %s has an invalid file size %d.", name, h.filesize);
        return false;
    }
    const int64_t size = h.filesize;
    // BadSection refuses a count of 0, so vertex arrays, triangles, text and meshes are mandatory.
    // Joints, poses, bounds and animations are tested for presence first.
    if (BadSection(size, h.ofs_vertexarrays, h.num_vertexarrays, 20, name, "vertexarray")) return false;
    for (int i = 0; i < h.num_vertexarrays; i++) {
        const uint8_t* va = base + h.ofs_vertexarrays + 20 * i;
        uint32_t type = ReadUint(va), format = ReadUint(va + 8), comps = ReadUint(va + 12);
        int32_t offset = ReadInt(va + 16);
        if (comps < 1 || comps > 4) {
            Log::Warn("R_LoadIQM: %s contains an invalid vertexarray size.", name);
            return false;
        }
        // The second test drops the 16-bit formats: short, unsigned short and half.
        if (format > IQM_FLOAT || FormatSize(format) == 2) {
            Log::Warn("R_LoadIQM: file %s uses an unsupported vertex format.", name);
            return false;
        }
        // This also forces num_vertexes to be at least 1, because the product must be positive.
        // The loader later takes the address of the first position.
        if (BadSection(size, offset, static_cast<int64_t>(comps) * h.num_vertexes, FormatSize(format), name,
                       "vertexarray"))
            return false;
        if (!AcceptedArray(type, format, comps)) {
            Log::Warn("R_LoadIQM: file %s uses an unsupported vertex format.", name);
            return false;
        }
    }
    if (BadSection(size, h.ofs_triangles, h.num_triangles, 12, name, "triangle")) return false;
    // Comparing as unsigned makes a negative index look huge, so one test covers both ends.
    for (int64_t i = 0; i < static_cast<int64_t>(h.num_triangles) * 3; i++)
        if (ReadUint(base + h.ofs_triangles + 4 * i) >= static_cast<uint32_t>(h.num_vertexes)) return false;
    // Names are read as NUL-terminated texts: the whole section must lie in
    // the file and end with a NUL.
    if (BadSection(size, h.ofs_text, h.num_text, 1, name, "text")) return false;
    if (base[h.ofs_text + h.num_text - 1] != '\0') {
        Log::Warn("R_LoadIQM: file %s has a text section that does not end its last name.", name);
        return false;
    }
    if (BadSection(size, h.ofs_meshes, h.num_meshes, 24, name, "mesh")) return false;
    for (int i = 0; i < h.num_meshes; i++) {
        const uint8_t* m = base + h.ofs_meshes + 24 * i;
        uint32_t meshName = ReadUint(m), material = ReadUint(m + 4), firstVertex = ReadUint(m + 8),
                 numVertexes = ReadUint(m + 12), firstTriangle = ReadUint(m + 16), numTriangles = ReadUint(m + 20);
        uint64_t nv = static_cast<uint32_t>(h.num_vertexes), nt = static_cast<uint32_t>(h.num_triangles);
        // The sums are 64-bit: first 10 with count 0xFFFFFFFF would wrap to 9 in 32 bits and
        // appear to fit.
        if (firstVertex >= nv || firstVertex + static_cast<uint64_t>(numVertexes) > nv || firstTriangle >= nt ||
            firstTriangle + static_cast<uint64_t>(numTriangles) > nt ||
            meshName >= static_cast<uint32_t>(h.num_text) || material >= static_cast<uint32_t>(h.num_text)) {
            Log::Warn("R_LoadIQM: file %s contains an invalid mesh.", name);
            return false;
        }
        // Offset 0 means an unnamed mesh. The mesh loop in R_LoadIQM uses the same condition, and
        // the two must stay alike for the name space to suffice.
        if (meshName) namesBytes += static_cast<int64_t>(strlen(Text(base, h, meshName))) + 1;
    }
    if (h.num_joints != 0) {
        if (BadSection(size, h.ofs_joints, h.num_joints, 48, name, "joint")) return false;
        for (int i = 0; i < h.num_joints; i++) {
            const uint8_t* j = base + h.ofs_joints + 48 * i;
            uint32_t jointName = ReadUint(j);
            int32_t parent = ReadInt(j + 4);
            // This bounds the parent by the joint count. That a parent comes before its child is
            // checked later, when the bind poses are combined.
            if (parent < -1 || parent >= h.num_joints || jointName >= static_cast<uint32_t>(h.num_text)) {
                Log::Warn("R_LoadIQM: file %s contains an invalid joint.", name);
                return false;
            }
            float sx = ReadFloat(j + 36), sy = ReadFloat(j + 40), sz = ReadFloat(j + 44);
            if (!ScaleValid(sx, sy, sz)) {
                Log::Warn("R_LoadIQM: file %s contains an invalid scale: %f %f %f", name, sx, sy, sz);
                return false;
            }
            // Joint names are copied even at offset 0, so they are counted without the test used
            // for meshes.
            namesBytes += static_cast<int64_t>(strlen(Text(base, h, jointName))) + 1;
        }
    }
    // Zero frames are allowed here, but a file that has a bounds section then fails the check
    // below.
    if (h.num_frames < 0) {
        Log::Warn("R_LoadIQM: file %s has a negative frame count (%d).", name, h.num_frames);
        return false;
    }
    if (h.ofs_poses != 0) {
        // A pose is 88 bytes: two integers, the second being the channel mask, then ten base
        // values and ten multipliers.
        if (BadSection(size, h.ofs_poses, h.num_poses, 88, name, "pose")) return false;
        // Animations read a pose per joint and frame.
        if (h.num_poses != h.num_joints) {
            Log::Warn("R_LoadIQM: file %s has %d poses for %d joints.", name, h.num_poses, h.num_joints);
            return false;
        }
        int64_t channels = 0;
        // Each set mask bit stores one 16-bit value per frame. Two poses with mask 0x7F have 14
        // channels, so 30 frames need 14 * 30 * 2 = 840 bytes.
        for (int i = 0; i < h.num_poses; i++) channels += PopCount10(ReadUint(base + h.ofs_poses + 88 * i + 4));
        // Without animated channels or frames no frame data is read, and BadSection would refuse
        // the zero count.
        if (channels > 0 && h.num_frames > 0 &&
            BadSection(size, h.ofs_frames, static_cast<int64_t>(h.num_frames) * channels, 2, name, "frame"))
            return false;
    }
    if (h.ofs_bounds != 0 && BadSection(size, h.ofs_bounds, h.num_frames, 32, name, "bounds")) return false;
    if (h.ofs_anims != 0) {
        if (BadSection(size, h.ofs_anims, h.num_anims, 20, name, "animation")) return false;
        for (int i = 0; i < h.num_anims; i++) {
            const uint8_t* a = base + h.ofs_anims + 20 * i;
            uint32_t animName = ReadUint(a), first = ReadUint(a + 4), count = ReadUint(a + 8);
            // An animation's frames must be frames of the file.
            if (animName >= static_cast<uint32_t>(h.num_text) ||
                first + static_cast<uint64_t>(count) > static_cast<uint32_t>(h.num_frames)) {
                Log::Warn("R_LoadIQM: file %s contains an invalid animation.", name);
                return false;
            }
            namesBytes += static_cast<int64_t>(strlen(Text(base, h, animName))) + 1;
        }
    }
    return true;
}

} // namespace

// The arguments widen to 64 bits, so count times size cannot overflow int.
bool R_CheckIQMSection(int fileSize, int offset, int count, int size, const char* file, const char* section) {
    return BadSection(fileSize, offset, count, size, file, section);
}

bool R_LoadIQM(model_t* model, const std::string& buffer, const char* name) {
    const auto* base = reinterpret_cast<const uint8_t*>(buffer.data());
    const int64_t length = static_cast<int64_t>(buffer.size());
    // The length must be known before the magic and the header fields are read.
    if (length < IQM_HEADER_SIZE) {
        Log::Warn("R_LoadIQModel: file size of %s is too small.", name);
        return false;
    }
    // The sixteenth byte is the NUL after the 15 letters. This comparison is exact, whereas the
    // registry's check of the magic ignores case.
    if (memcmp(base, "INTERQUAKEMODEL", 16)) {
        Log::Warn("R_LoadIQModel: file %s doesn't contain an IQM header.", name);
        return false;
    }
    const iqmHeader_t h = ReadHeader(base);
    if (h.version != IQM_VERSION) {
        Log::Warn("R_LoadIQM: %s is a unsupported IQM version (%d), only version %d is supported.", name, h.version,
                  IQM_VERSION);
        return false;
    }
    int64_t namesBytes = 0;
    if (!Validate(base, length, h, name, namesBytes)) return false;
    const bool hasPoses = h.ofs_poses != 0, hasBounds = h.ofs_bounds != 0;
    // A count of animations without their section is a model without animations.
    const int numAnims = h.ofs_anims != 0 ? h.num_anims : 0;
    // Held in 64 bits so that the size products below cannot wrap.
    const int64_t nv = h.num_vertexes, nt = h.num_triangles, nj = h.num_joints;
    const int64_t numPoses = hasPoses ? static_cast<int64_t>(h.num_frames) * h.num_poses : 0;

    Block block;
    // The reservations must match the Take calls below size for size, or the last arrays would run
    // past the block. Whoever adds an array has to add it in both places.
    block.Reserve(sizeof(iqmModel_t));
    block.Reserve(h.num_meshes * static_cast<int64_t>(sizeof(iqmSurface_t)));
    block.Reserve(numAnims * static_cast<int64_t>(sizeof(iqmAnimData_t)));
    // In order: positions, texture coordinates as two halves, normals, tangents, bitangents, blend
    // indexes, blend weights, colours, triangles, joint parents, joints, poses, frame bounds and
    // names. Five vertices need 60 bytes of positions, which Reserve rounds to 64.
    for (int64_t bytes : {nv * 12, nv * 4, nv * 12, nv * 12, nv * 12, nv * 4, nv * 4, nv * 4, nt * 12, nj * 4,
                          nj * static_cast<int64_t>(sizeof(transform_t)), numPoses * static_cast<int64_t>(sizeof(transform_t)),
                          hasBounds ? static_cast<int64_t>(h.num_frames) * 24 : 0, namesBytes})
        block.Reserve(bytes);
    // The size is narrowed to int for the allocation, so it is limited first.
    if (block.Size() > INT_MAX / 2) {
        Log::Warn("R_LoadIQM: file %s needs a block of %d bytes.", name, block.Size());
        return false;
    }
    block.Start(Hunk_Alloc(static_cast<int>(block.Size()), 0));
    auto* iqm = block.Take<iqmModel_t>(1);
    // Refusals after this point leave the model with this type and a partly filled block.
    // RE_RegisterModel depends on the false result to mark it bad.
    model->type = MODEL_IQM;
    model->data[0] = iqm;
    iqm->numVertexes = h.num_vertexes;
    iqm->numTriangles = h.num_triangles;
    iqm->numFrames = h.num_frames;
    iqm->numSurfaces = h.num_meshes;
    iqm->numJoints = h.num_joints;
    iqm->numAnims = numAnims;
    iqm->surfaces = block.Take<iqmSurface_t>(h.num_meshes);
    iqm->anims = block.Take<iqmAnimData_t>(numAnims);
    iqm->positions = block.Take<vec3_t>(nv);
    iqm->texCoords = block.Take<uint16_t>(nv * 2);
    iqm->normals = block.Take<vec3_t>(nv);
    iqm->tangents = block.Take<vec3_t>(nv);
    iqm->bitangents = block.Take<vec3_t>(nv);
    iqm->blendIndexes = block.Take<uint8_t>(nv * 4);
    iqm->blendWeights = block.Take<uint8_t>(nv * 4);
    iqm->colors = block.Take<uint8_t>(nv * 4);
    iqm->triangles = block.Take<int32_t>(nt * 3);
    iqm->jointParents = block.Take<int32_t>(nj);
    iqm->joints = block.Take<transform_t>(nj);
    // Null when the file has no poses or no frames; the code below tests the pointer and not the
    // counts.
    transform_t* poses = block.Take<transform_t>(numPoses);
    float* frameBounds = hasBounds ? block.Take<float>(static_cast<int64_t>(h.num_frames) * 6) : nullptr;
    char* names = block.Take<char>(namesBytes);
    iqm->jointNames = names;

    // Copies one name and moves the shared cursor on. The space is exactly what Validate counted,
    // so each name counted there may be copied once.
    auto copyName = [&](uint32_t offset) {
        const char* text = Text(base, h, offset);
        size_t n = strlen(text) + 1;
        memcpy(names, text, n);
        char* copied = names;
        names += n;
        return copied;
    };
    // This must be the first use of copyName, since jointNames points at the start of the name
    // area. The joint names lie there end to end, each with its NUL, and joint j is reached by
    // stepping over j names.
    for (int j = 0; j < h.num_joints; j++) copyName(ReadUint(base + h.ofs_joints + 48 * j));

    for (int i = 0; i < numAnims; i++) {
        const uint8_t* a = base + h.ofs_anims + 20 * i;
        iqmAnimData_t& anim = iqm->anims[i];
        uint32_t first = ReadUint(a + 4);
        anim.numFrames = ReadInt(a + 8);
        anim.frameRate = FrameRate(ReadFloat(a + 12));
        anim.numJoints = h.num_joints;
        anim.flags = ReadInt(a + 16);
        anim.jointParents = iqm->jointParents;
        // Animations do not own poses; they point into one array covering the frames of the file.
        // With 20 joints, an animation starting at frame 10 begins at pose 200. The poses are
        // decoded further down.
        anim.poses = poses ? poses + static_cast<int64_t>(first) * h.num_poses : nullptr;
        anim.bounds = frameBounds ? frameBounds + static_cast<int64_t>(first) * 6 : nullptr;
        anim.name = copyName(ReadUint(a));
        anim.jointNames = iqm->jointNames;
    }

    for (int j = 0; j < h.num_joints; j++) {
        const uint8_t* in = base + h.ofs_joints + 48 * j;
        int32_t parent = ReadInt(in + 4);
        // Parents must precede their children, because the step below reads the parent's finished
        // pose. A root has parent -1.
        if (parent >= j) {
            Log::Warn("R_LoadIQModel: file %s contains an invalid parent joint number.", name);
            return false;
        }
        transform_t own;
        for (int k = 0; k < 3; k++) own.trans[k] = ReadFloat(in + 8 + 4 * k);
        for (int k = 0; k < 4; k++) own.rot[k] = ReadFloat(in + 20 + 4 * k);
        own.scale = ReadFloat(in + 36);
        transform_t& out = iqm->joints[j];
        if (parent < 0) {
            out = own;
        } else {
            const transform_t& p = iqm->joints[parent];
            // Joints are stored in model space by applying the parent's pose to the joint's own.
            // With an unturned parent of scale 2 at (1, 0, 0), a child at (3, 0, 0) ends up at 2 *
            // 3 + 1 = 7 on x.
            QuatMultiply(p.rot, own.rot, out.rot);
            vec3_t turned;
            QuatTransformVector(p.rot, own.trans, turned);
            for (int k = 0; k < 3; k++) out.trans[k] = p.scale * turned[k] + p.trans[k];
            out.scale = p.scale * own.scale;
        }
        iqm->jointParents[j] = parent;
    }

    if (poses) {
        // One cursor runs through the whole section and is not reset per frame, so the loops must
        // stay nested as frame, pose, channel.
        const uint8_t* frameData = base + h.ofs_frames;
        for (int f = 0; f < h.num_frames; f++) {
            for (int i = 0; i < h.num_poses; i++) {
                const uint8_t* pose = base + h.ofs_poses + 88 * i;
                uint32_t mask = ReadUint(pose + 4);
                float channel[10];
                for (int c = 0; c < 10; c++) {
                    // An unset bit leaves the channel at its base value and consumes no frame
                    // data. For a set bit, base -1, multiplier 0.5 and stored value 6 give 2.
                    channel[c] = ReadFloat(pose + 8 + 4 * c);
                    if (mask & (1u << c)) {
                        channel[c] += ReadShort(frameData) * ReadFloat(pose + 48 + 4 * c);
                        frameData += 2;
                    }
                }
                if (!ScaleValid(channel[7], channel[8], channel[9])) {
                    Log::Warn("R_LoadIQM: file %s contains an invalid scale.", name);
                    return false;
                }
                transform_t& out = poses[static_cast<int64_t>(f) * h.num_poses + i];
                // Channels 0 to 2 are the translation, 3 to 6 the rotation and 7 to 9 the scale.
                // Unlike the joints above, these poses are not combined with their parents.
                for (int k = 0; k < 4; k++) out.rot[k] = channel[3 + k];
                for (int k = 0; k < 3; k++) out.trans[k] = channel[k];
                out.scale = channel[7];
            }
        }
    }

    for (int i = 0; i < h.num_vertexarrays; i++) {
        const uint8_t* va = base + h.ofs_vertexarrays + 20 * i;
        uint32_t type = ReadUint(va);
        const uint8_t* data = base + ReadInt(va + 16);
        switch (type) {
        case IQM_POSITION: {
            // The bounds start inside out so that the first point sets both ends.
            VectorSet(iqm->bounds[0], 99999, 99999, 99999);
            VectorSet(iqm->bounds[1], -99999, -99999, -99999);
            for (int64_t v = 0; v < nv; v++) {
                for (int k = 0; k < 3; k++) iqm->positions[v][k] = ReadFloat(data + 12 * v + 4 * k);
                AddPointToBounds(iqm->positions[v], iqm->bounds[0], iqm->bounds[1]);
            }
            iqm->internalScale = BoundsMaxAbsComponent(iqm->bounds[0], iqm->bounds[1]);
            // Positions are stored divided by internalScale, so users must multiply by it, while
            // the bounds keep the file's units. With a scale of 40, a coordinate of 20 is stored
            // as 0.5. The test avoids dividing by zero when the vertices all lie at the origin.
            if (iqm->internalScale > 0) {
                float inverse = 1.0f / iqm->internalScale;
                for (int64_t v = 0; v < nv; v++) VectorScale(iqm->positions[v], inverse, iqm->positions[v]);
            }
            break;
        }
        case IQM_TEXCOORD:
            for (int64_t k = 0; k < nv * 2; k++) iqm->texCoords[k] = FloatToHalf(ReadFloat(data + 4 * k));
            break;
        case IQM_NORMAL:
            for (int64_t v = 0; v < nv; v++)
                for (int k = 0; k < 3; k++) iqm->normals[v][k] = ReadFloat(data + 12 * v + 4 * k);
            break;
        case IQM_TANGENT:
            for (int64_t v = 0; v < nv; v++) {
                for (int k = 0; k < 3; k++) iqm->tangents[v][k] = ReadFloat(data + 16 * v + 4 * k);
                // The file holds four floats per tangent. The fourth multiplies the cross product,
                // so its sign decides which way the bitangent points.
                float w = ReadFloat(data + 16 * v + 12);
                CrossProduct(iqm->normals[v], iqm->tangents[v], iqm->bitangents[v]);
                VectorScale(iqm->bitangents[v], w, iqm->bitangents[v]);
            }
            break;
        case IQM_BLENDINDEXES: memcpy(iqm->blendIndexes, data, nv * 4); break;
        case IQM_COLOR: memcpy(iqm->colors, data, nv * 4); break;
        case IQM_BLENDWEIGHTS:
            for (int64_t v = 0; v < nv; v++) {
                const uint8_t* w = data + 4 * v;
                // The first weight is taken as what the other three leave of 255, not from the
                // file. Others of 100, 50 and 5 give a first weight of 100.
                iqm->blendWeights[4 * v] = static_cast<uint8_t>(255 - (w[1] + w[2] + w[3]));
                for (int k = 1; k < 4; k++) iqm->blendWeights[4 * v + k] = w[k];
            }
            break;
        default: break;
        }
    }
    // Skinning without blend arrays draws the bind pose.
    bool hasIndexes = false, hasWeights = false;
    for (int i = 0; i < h.num_vertexarrays; i++) {
        uint32_t type = ReadUint(base + h.ofs_vertexarrays + 20 * i);
        hasIndexes = hasIndexes || type == IQM_BLENDINDEXES;
        hasWeights = hasWeights || type == IQM_BLENDWEIGHTS;
    }
    // One array is of no use without the other, so both are dropped together. The code below can
    // then test either pointer for both.
    if (!hasIndexes || !hasWeights) iqm->blendIndexes = iqm->blendWeights = nullptr;
    // Skinning reads a joint per blend index: an index past the joints is refused.
    if (h.num_joints > 0 && iqm->blendIndexes) {
        for (int64_t k = 0; k < nv * 4; k++) {
            // All four indexes of a vertex are tested, even those whose weight is 0.
            if (iqm->blendIndexes[k] >= h.num_joints) {
                Log::Warn("R_LoadIQM: file %s blends vertex %d with joint %d of only %d.", name, k / 4,
                          static_cast<int>(iqm->blendIndexes[k]), h.num_joints);
                return false;
            }
        }
    }
    // Validate has already compared these with num_vertexes. They count from the model's first
    // vertex, not from a mesh's.
    for (int64_t k = 0; k < nt * 3; k++) iqm->triangles[k] = ReadInt(base + h.ofs_triangles + 4 * k);

    VBO_t* vbo = nullptr;
    IBO_t* ibo = nullptr;
    // Buffers need the renderer's switch, the cvar, hardware skinning and few enough joints.
    // Otherwise vbo and ibo stay null in the surfaces and the arrays in the block remain the only
    // geometry.
    if (R_ModelBuffersEnabled() && r_vboModels && r_vboModels->integer && glConfig2.vboVertexSkinningAvailable &&
        h.num_joints <= glConfig2.maxVertexSkinningBones) {
        // The vectors start at zero, which the case without blend arrays depends on.
        std::vector<int32_t> bones(nv * 4);
        std::vector<float> weights(nv * 4);
        std::vector<int16_t> qtangents(nv * 4);
        for (int64_t v = 0; v < nv; v++) {
            if (iqm->blendWeights) {
                uint8_t* w = iqm->blendWeights + 4 * v;
                if (!w[0] && !w[1] && !w[2] && !w[3]) w[0] = 255;
                for (int k = 0; k < 4; k++) {
                    bones[4 * v + k] = iqm->blendIndexes[4 * v + k];
                    // The factor is about 1/255, turning a byte weight of 255 into 1.
                    weights[4 * v + k] = w[k] * 0.003921569f;
                }
            } else {
                // Without blend arrays the vertex is bound wholly to bone 0, the zero already in
                // bones.
                weights[4 * v] = 1;
            }
            R_TangentFrameToQTangent(iqm->tangents[v], iqm->bitangents[v], iqm->normals[v], &qtangents[4 * v]);
        }
        vboArrays_t arrays = {};
        arrays.positions = &iqm->positions[0][0];
        arrays.qtangents = qtangents.data();
        arrays.colors = iqm->colors;
        arrays.texcoords = iqm->texCoords;
        arrays.boneIndexes = bones.data();
        arrays.boneWeights = weights.data();
        arrays.numVertexes = h.num_vertexes;
        // One vertex and one index buffer serve the whole model; each surface picks its part by
        // its vertex and triangle ranges.
        vbo = R_CreateVBO("IQM surface VBO", VBOLAYOUT_SKINNED, arrays);
        std::vector<uint32_t> indexes(iqm->triangles, iqm->triangles + nt * 3);
        ibo = R_CreateIBO("IQM surface IBO", indexes.data(), static_cast<int>(nt * 3));
    }

    for (int i = 0; i < h.num_meshes; i++) {
        const uint8_t* m = base + h.ofs_meshes + 24 * i;
        iqmSurface_t& surf = iqm->surfaces[i];
        surf.surfaceType = SF_IQM;
        uint32_t meshName = ReadUint(m);
        surf.name = meshName ? copyName(meshName) : nullptr;
        // If materials have not started, this loop assigns no shader. A result flagged as a
        // default is replaced by the shared default shader, and a null result stays null.
        if (trShaders.initialized) {
            const shader_t* shader = R_FindShader(Text(base, h, ReadUint(m + 4)), SHADER_3D_DYNAMIC, 0);
            surf.shader = shader && shader->defaultShader ? trShaders.defaultShader : shader;
        }
        // The link back to the model lets a surface reach the shared arrays, into which its ranges
        // point.
        surf.data = iqm;
        surf.first_vertex = ReadInt(m + 8);
        surf.num_vertexes = ReadInt(m + 12);
        surf.first_triangle = ReadInt(m + 16);
        surf.num_triangles = ReadInt(m + 20);
        surf.vbo = vbo;
        surf.ibo = ibo;
    }

    if (frameBounds) {
        for (int f = 0; f < h.num_frames; f++) {
            const uint8_t* b = base + h.ofs_bounds + 32 * f;
            // A frame's record has eight floats, and the first six, the minimum and maximum
            // corners, are kept.
            for (int k = 0; k < 6; k++) frameBounds[6 * f + k] = ReadFloat(b + 4 * k);
        }
    }

    // Registration comes last, so a refused model leaves no animation record pointing at it. A
    // single animation is registered under the model's own name as well as the joined one, and
    // both records share its data.
    if (numAnims == 1) RE_RegisterAnimationIQM(name, &iqm->anims[0]);
    for (int i = 0; i < numAnims; i++) {
        char joined[MAX_ANIMATION_NAME];
        // An animation "idle" of "a.iqm" becomes "a.iqm:idle", the form that RE_RegisterAnimation
        // recognises by ".iqm:" and does not look for on disk.
        Com_sprintf(joined, sizeof(joined), "%s:%s", name, iqm->anims[i].name);
        // The handle is ignored, so a name that cannot be registered does not fail the model.
        RE_RegisterAnimationIQM(joined, &iqm->anims[i]);
    }
    return true;
}
