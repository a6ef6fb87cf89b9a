// IQM model files (version 2) for tests and fuzz seeds: header, text,
// meshes, vertex arrays, triangles, joints, poses, animations, frame data and
// bounds, little-endian in that order. Tests corrupt fields through the
// header offsets and the record offsets the writer reports.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace TestSupport {

// Builds the bytes of a model file in memory from plain records. A test fills the vectors of
// IqmFile, or starts from IqmTriangle, and calls Bytes, which appends one section after another to
// a string and fills in the header's counts and offsets on the way. Names are gathered first,
// because mesh, joint and animation records refer to them by their offset in the text block.
// Indexes, ranges and counts go out as given, without checks, so a test can describe a broken file
// directly or patch the finished string with PutInt and PutFloat.
struct IqmVertex {
    std::array<float, 3> position = {0, 0, 0};
    std::array<float, 2> st = {0, 0};
    std::array<float, 3> normal = {0, 0, 1};
    std::array<float, 4> tangent = {1, 0, 0, 1};
    std::array<uint8_t, 4> blendIndexes = {0, 0, 0, 0};
    std::array<uint8_t, 4> blendWeights = {255, 0, 0, 0};
};
struct IqmMesh {
    std::string name = "body";
    std::string material = "models/test/skin";
    // Bytes swaps a negative count for the size of the whole vector when it writes the mesh, so 0
    // stays a real, empty range.
    int32_t firstVertex = 0, numVertexes = -1, firstTriangle = 0, numTriangles = -1; // -1: all
};
struct IqmJoint {
    std::string name;
    int32_t parent = -1;
    std::array<float, 3> translate = {0, 0, 0};
    // Quaternion as x, y, z, w; the default is no rotation.
    std::array<float, 4> rotate = {0, 0, 0, 1};
    std::array<float, 3> scale = {1, 1, 1};
};
struct IqmPose {
    uint32_t mask = 0;
    // Ten channels: translation in 0 to 2, rotation in 3 to 6, scale in 7 to 9. With mask 0
    // nothing is animated and the pose is just these offsets, here the identity, with the
    // rotation's w at index 6.
    std::array<float, 10> offsets = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
    std::array<float, 10> scales = {};
};
struct IqmAnim {
    std::string name;
    uint32_t firstFrame = 0, numFrames = 1;
    float frameRate = 10;
    uint32_t flags = 0;
};
struct IqmArray {
    // The size is the number of components per vertex, not bytes. Bytes copies the data unchanged
    // and does not compare its length with the vertex count.
    uint32_t type, format, size;
    std::string data;
};

struct IqmFile {
    std::vector<IqmVertex> vertexes;
    std::vector<std::array<uint32_t, 3>> triangles;
    std::vector<IqmMesh> meshes;
    std::vector<IqmJoint> joints;
    std::vector<IqmPose> poses;
    std::vector<IqmAnim> anims;
    // Rows go out back to back with no length of their own, so a row that disagrees with the pose
    // masks shifts the reading of the rows after it.
    std::vector<std::vector<uint16_t>> frames; // per frame: the set channels of every pose
    std::vector<std::array<float, 6>> bounds;  // per frame, when not empty
    // Clearing one of these leaves the arrays out of the file altogether, instead of writing them
    // as zeros.
    bool blendArrays = true, tangents = true;
    std::vector<IqmArray> extraArrays;
    int32_t version = 2;

    // Header fields.
    enum : size_t {
        // The values are byte positions, ready for PutInt and GetInt: OFS_MESHES covers bytes 40
        // to 43.
        VERSION = 16, FILESIZE = 20, NUM_TEXT = 28, OFS_TEXT = 32, NUM_MESHES = 36, OFS_MESHES = 40,
        NUM_VERTEXARRAYS = 44, NUM_VERTEXES = 48, OFS_VERTEXARRAYS = 52, NUM_TRIANGLES = 56, OFS_TRIANGLES = 60,
        NUM_JOINTS = 68, OFS_JOINTS = 72, NUM_POSES = 76, OFS_POSES = 80, NUM_ANIMS = 84, OFS_ANIMS = 88,
        NUM_FRAMES = 92, OFS_FRAMES = 100, OFS_BOUNDS = 104,
    };

    // Overwrites four bytes that must already exist in the string. The cast to unsigned keeps the
    // shifts free of sign bits: -2 is stored as FE FF FF FF.
    static void PutInt(std::string& s, size_t at, int32_t v) {
        for (int k = 0; k < 4; k++) s[at + k] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * k)) & 0xFF);
    }
    static void PutFloat(std::string& s, size_t at, float f) {
        int32_t bits;
        // Copies the bit pattern instead of converting the value: 1.0 becomes 0x3F800000, stored
        // as 00 00 80 3F.
        std::memcpy(&bits, &f, 4);
        PutInt(s, at, bits);
    }
    static int32_t GetInt(const std::string& s, size_t at) {
        uint32_t v = 0;
        // The inner cast to uint8_t matters where char is signed: a byte of FF would otherwise
        // widen to 0xFFFFFFFF and set all the higher bits.
        for (int k = 0; k < 4; k++) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + k])) << (8 * k);
        return static_cast<int32_t>(v);
    }

    std::string Bytes() const {
        std::string out(124, '\0');
        // The word has 15 letters, so the sixteenth byte copied is its terminating zero, which
        // belongs to the magic.
        std::memcpy(&out[0], "INTERQUAKEMODEL", 16);
        auto appendInt = [&](int32_t v) {
            out.append(4, '\0');
            PutInt(out, out.size() - 4, v);
        };
        auto appendFloat = [&](float f) {
            out.append(4, '\0');
            PutFloat(out, out.size() - 4, f);
        };
        // Text: offset 0 is the empty name.
        std::string text(1, '\0');
        // Returns the offset of the name in the text block. Equal names are stored again, not
        // shared. With one default mesh, "body" lands at 1 and its material at 6, after four
        // letters and a zero.
        auto name = [&](const std::string& n) {
            if (n.empty()) return 0;
            int32_t at = static_cast<int32_t>(text.size());
            text += n;
            text += '\0';
            return at;
        };
        std::vector<int32_t> meshNames, materials, jointNames, animNames;
        for (const IqmMesh& m : meshes) {
            meshNames.push_back(name(m.name));
            materials.push_back(name(m.material));
        }
        for (const IqmJoint& j : joints) jointNames.push_back(name(j.name));
        for (const IqmAnim& a : anims) animNames.push_back(name(a.name));

        PutInt(out, VERSION, version);
        PutInt(out, NUM_TEXT, static_cast<int32_t>(text.size()));
        // Each offset is taken from the current size just before its section is appended; swapping
        // the two steps would point past the section.
        PutInt(out, OFS_TEXT, static_cast<int32_t>(out.size()));
        out += text;

        PutInt(out, NUM_MESHES, static_cast<int32_t>(meshes.size()));
        // An empty section gets offset 0, as for joints, poses, animations, frames and bounds
        // below. Text, vertex arrays and triangles record their position even when empty.
        PutInt(out, OFS_MESHES, meshes.empty() ? 0 : static_cast<int32_t>(out.size()));
        for (size_t i = 0; i < meshes.size(); i++) {
            const IqmMesh& m = meshes[i];
            appendInt(meshNames[i]);
            appendInt(materials[i]);
            appendInt(m.firstVertex);
            appendInt(m.numVertexes < 0 ? static_cast<int32_t>(vertexes.size()) : m.numVertexes);
            appendInt(m.firstTriangle);
            appendInt(m.numTriangles < 0 ? static_cast<int32_t>(triangles.size()) : m.numTriangles);
        }

        std::vector<IqmArray> arrays;
        // Packs one float member of all vertexes into an array of its own. The getter must point
        // at no fewer than size floats.
        auto floats = [&](uint32_t type, int size, auto get) {
            IqmArray a{type, 7, static_cast<uint32_t>(size), {}};
            for (const IqmVertex& v : vertexes)
                for (int k = 0; k < size; k++) {
                    float f = get(v)[k];
                    char b[4];
                    std::memcpy(b, &f, 4);
                    a.data.append(b, 4);
                }
            arrays.push_back(a);
        };
        floats(0, 3, [](const IqmVertex& v) { return v.position.data(); });
        floats(1, 2, [](const IqmVertex& v) { return v.st.data(); });
        floats(2, 3, [](const IqmVertex& v) { return v.normal.data(); });
        if (tangents) floats(3, 4, [](const IqmVertex& v) { return v.tangent.data(); });
        if (blendArrays) {
            IqmArray idx{4, 1, 4, {}}, w{5, 1, 4, {}};
            for (const IqmVertex& v : vertexes) {
                idx.data.append(reinterpret_cast<const char*>(v.blendIndexes.data()), 4);
                w.data.append(reinterpret_cast<const char*>(v.blendWeights.data()), 4);
            }
            arrays.push_back(idx);
            arrays.push_back(w);
        }
        // Extra arrays come last and may repeat a type that was already written.
        for (const IqmArray& a : extraArrays) arrays.push_back(a);
        PutInt(out, NUM_VERTEXARRAYS, static_cast<int32_t>(arrays.size()));
        PutInt(out, NUM_VERTEXES, static_cast<int32_t>(vertexes.size()));
        PutInt(out, OFS_VERTEXARRAYS, static_cast<int32_t>(out.size()));
        size_t records = out.size();
        // Reserves all records at once so that they stay contiguous and the data follows them. Six
        // arrays take 120 bytes; with three vertexes the positions start at records + 120 and the
        // next array 36 bytes later.
        out.append(20 * arrays.size(), '\0');
        for (size_t i = 0; i < arrays.size(); i++) {
            size_t r = records + 20 * i;
            PutInt(out, r, static_cast<int32_t>(arrays[i].type));
            // The four bytes at r + 4 are skipped and keep the zeros of the reservation.
            PutInt(out, r + 8, static_cast<int32_t>(arrays[i].format));
            PutInt(out, r + 12, static_cast<int32_t>(arrays[i].size));
            PutInt(out, r + 16, static_cast<int32_t>(out.size()));
            out += arrays[i].data;
        }

        PutInt(out, NUM_TRIANGLES, static_cast<int32_t>(triangles.size()));
        PutInt(out, OFS_TRIANGLES, static_cast<int32_t>(out.size()));
        for (const auto& t : triangles)
            for (uint32_t i : t) appendInt(static_cast<int32_t>(i));

        PutInt(out, NUM_JOINTS, static_cast<int32_t>(joints.size()));
        PutInt(out, OFS_JOINTS, joints.empty() ? 0 : static_cast<int32_t>(out.size()));
        for (size_t i = 0; i < joints.size(); i++) {
            appendInt(jointNames[i]);
            appendInt(joints[i].parent);
            for (float f : joints[i].translate) appendFloat(f);
            for (float f : joints[i].rotate) appendFloat(f);
            for (float f : joints[i].scale) appendFloat(f);
        }

        PutInt(out, NUM_POSES, static_cast<int32_t>(poses.size()));
        PutInt(out, OFS_POSES, poses.empty() ? 0 : static_cast<int32_t>(out.size()));
        for (const IqmPose& p : poses) {
            // The parent is -1 for every pose; only the joints carry a hierarchy.
            appendInt(-1);
            appendInt(static_cast<int32_t>(p.mask));
            for (float f : p.offsets) appendFloat(f);
            for (float f : p.scales) appendFloat(f);
        }

        PutInt(out, NUM_ANIMS, static_cast<int32_t>(anims.size()));
        PutInt(out, OFS_ANIMS, anims.empty() ? 0 : static_cast<int32_t>(out.size()));
        for (size_t i = 0; i < anims.size(); i++) {
            appendInt(animNames[i]);
            appendInt(static_cast<int32_t>(anims[i].firstFrame));
            appendInt(static_cast<int32_t>(anims[i].numFrames));
            appendFloat(anims[i].frameRate);
            appendInt(static_cast<int32_t>(anims[i].flags));
        }

        PutInt(out, NUM_FRAMES, static_cast<int32_t>(frames.size()));
        PutInt(out, OFS_FRAMES, frames.empty() ? 0 : static_cast<int32_t>(out.size()));
        for (const auto& f : frames)
            for (uint16_t v : f) {
                out += static_cast<char>(v & 0xFF);
                out += static_cast<char>(v >> 8);
            }
        PutInt(out, OFS_BOUNDS, bounds.empty() ? 0 : static_cast<int32_t>(out.size()));
        for (const auto& b : bounds) {
            for (float f : b) appendFloat(f);
            // A bounds record holds eight floats, 32 bytes. The last two, the radii, are not
            // modelled and stay zero.
            appendFloat(0);
            appendFloat(0);
        }
        // Must come last, as the total is known only once everything is appended.
        PutInt(out, FILESIZE, static_cast<int32_t>(out.size()));
        return out;
    }
};

// One triangle of three vertexes bound to joint 0 ("root"), at (0, 0, 0),
// (size, 0, 0) and (0, size, 0).
inline IqmFile IqmTriangle(float size = 8) {
    IqmFile f;
    f.vertexes.resize(3);
    f.vertexes[1].position = {size, 0, 0};
    f.vertexes[1].st = {1, 0};
    f.vertexes[2].position = {0, size, 0};
    f.vertexes[2].st = {0, 1};
    // Seen from +z, where the default normals point, the order 0, 2, 1 runs clockwise.
    f.triangles = {{0, 2, 1}};
    // The default mesh keeps its counts at -1, so it also covers vertexes and triangles a test
    // adds later.
    f.meshes = {IqmMesh{}};
    f.joints = {IqmJoint{"root"}};
    return f;
}

} // namespace TestSupport
