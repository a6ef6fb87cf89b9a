// MD3 model files for the model generator, tests and fuzz seeds: header,
// frames, tags and surfaces written little-endian in that order.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Md3 {

// Turns a model held as plain values into the bytes of an MD3 file. Md3File owns its tags and
// surfaces, and Bytes lays them out in one pass, writing each section's start into the header on
// reaching it. The frame and vertex loops follow numFrames and numVerts, not the vectors' lengths,
// so bounds, spheres, texture coordinates, positions and normals that run short are filled with
// defaults. Md3Triangle builds a small Md3File ready for Bytes.
struct Md3Tag {
    std::string name;
    std::array<float, 3> origin = {0, 0, 0};
    std::array<std::array<float, 3>, 3> axis = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
};

struct Md3Surface {
    std::string name = "body";
    std::string shader = "models/test/skin";
    int numVerts = 3;
    // numFrames x numVerts positions in units (stored as 1/64 steps) and packed normals.
    std::vector<std::array<float, 3>> positions;
    std::vector<uint16_t> normals;
    std::vector<std::array<float, 2>> st;
    // Starts with one triangle, so code that appends its own indices must clear it first or keep
    // 0, 1, 2 at the front.
    std::vector<int32_t> triangles = {0, 1, 2};
};

struct Md3File {
    std::string ident = "IDP3";
    int32_t version = 15;
    int32_t numFrames = 1;
    // Frame f's bounds: mins, maxs.
    std::vector<std::array<std::array<float, 3>, 2>> frameBounds;
    // Frame f's sphere about its local origin (0 when not given).
    std::vector<std::array<float, 4>> frameSpheres;
    int32_t numTags = 0;
    // Bytes writes numTags as given and then every entry here, without comparing the two.
    std::vector<Md3Tag> tags; // numFrames x numTags, frame after frame
    std::vector<Md3Surface> surfaces;

    std::string Bytes() const {
        std::string out(108, '\0');
        auto putInt = [](std::string& s, size_t at, int32_t v) {
            for (int k = 0; k < 4; k++)
                s[at + k] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * k)) & 0xFF);
        };
        auto appendInt = [&](std::string& s, int32_t v) {
            s.append(4, '\0');
            putInt(s, s.size() - 4, v);
        };
        auto appendFloat = [&](std::string& s, float f) {
            int32_t bits;
            // Copies the float's bits unchanged: 1.0f is 0x3F800000, written 00 00 80 3F.
            std::memcpy(&bits, &f, 4);
            appendInt(s, bits);
        };
        auto appendName = [](std::string& s, const std::string& name, size_t size) {
            // Cut to size - 1 so that a zero ends the field: 16 bytes hold at most 15 characters.
            std::string field = name.substr(0, size - 1);
            field.resize(size, '\0');
            s += field;
        };
        out.replace(0, 4, ident.substr(0, 4));
        putInt(out, 4, version);
        putInt(out, 76, numFrames);
        putInt(out, 80, numTags);
        putInt(out, 84, static_cast<int32_t>(surfaces.size()));
        putInt(out, 92, static_cast<int32_t>(out.size()));
        for (int f = 0; f < numFrames; f++) {
            std::array<std::array<float, 3>, 2> b = {};
            if (f < static_cast<int>(frameBounds.size())) b = frameBounds[f];
            for (int i = 0; i < 2; i++)
                for (float v : b[i]) appendFloat(out, v);
            std::array<float, 4> sphere = {};
            if (f < static_cast<int>(frameSpheres.size())) sphere = frameSpheres[f];
            for (float v : sphere) appendFloat(out, v);
            appendName(out, "frame", 16);
        }
        // A frame takes 24 + 16 + 16 = 56 bytes, so with one frame this offset is 108 + 56 = 164.
        putInt(out, 96, static_cast<int32_t>(out.size()));
        for (const Md3Tag& t : tags) {
            appendName(out, t.name, 64);
            for (float v : t.origin) appendFloat(out, v);
            for (const auto& a : t.axis)
                for (float v : a) appendFloat(out, v);
        }
        putInt(out, 100, static_cast<int32_t>(out.size()));
        for (const Md3Surface& s : surfaces) {
            // Built in its own string because a surface's offsets count from its own start, not
            // the file's. For the default surface with one frame: triangles at 108, shader at 120,
            // texture coordinates at 188, positions at 212, end at 236.
            std::string rec(108, '\0');
            rec.replace(0, 4, "IDP3");
            std::string name = s.name.substr(0, 63);
            name.resize(64, '\0');
            rec.replace(4, 64, name);
            putInt(rec, 72, numFrames);
            putInt(rec, 76, 1);
            putInt(rec, 80, s.numVerts);
            putInt(rec, 84, static_cast<int32_t>(s.triangles.size() / 3));
            putInt(rec, 88, static_cast<int32_t>(rec.size()));
            for (int32_t i : s.triangles) appendInt(rec, i);
            putInt(rec, 92, static_cast<int32_t>(rec.size()));
            appendName(rec, s.shader, 64);
            appendInt(rec, 0);
            putInt(rec, 96, static_cast<int32_t>(rec.size()));
            for (int v = 0; v < s.numVerts; v++) {
                std::array<float, 2> st = v < static_cast<int>(s.st.size()) ? s.st[v] : std::array<float, 2>{0, 0};
                appendFloat(rec, st[0]);
                appendFloat(rec, st[1]);
            }
            putInt(rec, 100, static_cast<int32_t>(rec.size()));
            // e runs through the vertices of frame 0, then frame 1: with 3 vertices, e = 4 is
            // vertex 1 of frame 1.
            for (int e = 0; e < numFrames * s.numVerts; e++) {
                std::array<float, 3> p = e < static_cast<int>(s.positions.size())
                                             ? s.positions[e]
                                             : std::array<float, 3>{float(e % 3), float(e % 2), 0};
                for (float v : p) {
                    // Drops the fraction toward zero: 8 becomes 512 and 0.02 becomes 1. Positions
                    // must stay from -512 to just under 512 to fit 16 bits.
                    int16_t packed = static_cast<int16_t>(v * 64);
                    rec += static_cast<char>(packed & 0xFF);
                    rec += static_cast<char>((packed >> 8) & 0xFF);
                }
                // A missing normal is 0, both angles zero, which points along +z.
                uint16_t n = e < static_cast<int>(s.normals.size()) ? s.normals[e] : 0;
                rec += static_cast<char>(n & 0xFF);
                rec += static_cast<char>(n >> 8);
            }
            putInt(rec, 104, static_cast<int32_t>(rec.size()));
            out += rec;
        }
        putInt(out, 104, static_cast<int32_t>(out.size()));
        return out;
    }
};

// A one-surface triangle model with the given frames and tags.
inline Md3File Md3Triangle(int numFrames = 1) {
    Md3File f;
    f.numFrames = numFrames;
    Md3Surface s;
    s.st = {{0, 0}, {1, 0}, {0, 1}};
    for (int fr = 0; fr < numFrames; fr++) {
        // Each frame is the same flat triangle one unit higher, so its mins and maxs share one z.
        float z = static_cast<float>(fr);
        s.positions.push_back({0, 0, z});
        s.positions.push_back({8, 0, z});
        s.positions.push_back({0, 8, z});
        f.frameBounds.push_back({{{0, 0, z}, {8, 8, z}}});
    }
    f.surfaces.push_back(s);
    return f;
}

} // namespace Md3
