// A closed room of six walls of known colours for rendering tests: its map
// (walls as quads facing in, optionally the +x wall around a diamond of
// another material) and the package files of its materials.
#pragma once

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <GL/glew.h>

#include "common/Math.h"
#include "engine/renderer/FrameCheck.h"
#include "support/BspWriter.h"
#include "support/ImageWriter.h"

namespace ColourRoom {

using TestSupport::Vec3;

constexpr float IN = 256, OUT = 272;

// +x (the wall ahead), -x, -y, +y, -z, +z.
const std::array<std::array<uint8_t, 3>, 6> WALL = {
    {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {200, 200, 40}, {200, 40, 200}, {40, 200, 200}}};

inline TestSupport::BspVertex Vertex(const Vec3& p, const Vec3& normal) {
    TestSupport::BspVertex v{};
    v.xyz = p;
    v.normal = normal;
    for (uint8_t& c : v.color) c = 255;
    return v;
}

// Triangles facing along normal (the renderer's front: (c - a) x (b - a) . normal > 0).
inline void AddFacingTriangles(TestSupport::MapBuilder& b, int shader, const std::vector<Vec3>& points,
                        const std::vector<std::array<int, 3>>& triangles, const Vec3& normal) {
    std::vector<TestSupport::BspVertex> verts;
    for (const Vec3& p : points) verts.push_back(Vertex(p, normal));
    std::vector<int32_t> indexes;
    for (auto t : triangles) {
        const Vec3 &a = points[t[0]], &p1 = points[t[1]], &p2 = points[t[2]];
        vec3_t e1 = {p2[0] - a[0], p2[1] - a[1], p2[2] - a[2]}, e2 = {p1[0] - a[0], p1[1] - a[1], p1[2] - a[2]};
        vec3_t n;
        CrossProduct(e1, e2, n);
        if (n[0] * normal[0] + n[1] * normal[1] + n[2] * normal[2] < 0) std::swap(t[1], t[2]);
        indexes.insert(indexes.end(), {t[0], t[1], t[2]});
    }
    b.AddDrawSurface(TestSupport::BSP_MST_PLANAR, shader, verts, indexes, normal);
}

// The room: walls (shaders 1..6) facing in, the +x wall around a diamond
// |y| + |z| <= 128 that is the mirror (shader 7).
// diamondShader 0: the +x wall is one quad like the others. backInDiamond:
// the whole -x wall takes the diamond's material too.
inline std::string RoomMap(int diamondShader, const std::string& diamondName, bool backInDiamond = false) {
    TestSupport::MapBuilder b;
    b.AddShader("textures/solid", 0, TestSupport::BSP_CONTENTS_SOLID);
    for (int i = 0; i < 6; ++i) b.AddShader("textures/c" + std::to_string(i), 0, TestSupport::BSP_CONTENTS_SOLID);
    if (diamondShader) b.AddShader(diamondName, 0, TestSupport::BSP_CONTENTS_SOLID);
    b.AddBoxBrush({-OUT, -OUT, -OUT}, {-IN, OUT, OUT}, 0);
    b.AddBoxBrush({IN, -OUT, -OUT}, {OUT, OUT, OUT}, 0);
    b.AddBoxBrush({-IN, -OUT, -OUT}, {IN, -IN, OUT}, 0);
    b.AddBoxBrush({-IN, IN, -OUT}, {IN, OUT, OUT}, 0);
    b.AddBoxBrush({-IN, -IN, -OUT}, {IN, IN, -IN}, 0);
    b.AddBoxBrush({-IN, -IN, IN}, {IN, IN, OUT}, 0);
    const float s = 2 * IN;
    b.AddQuadFace(backInDiamond ? diamondShader : 2, {-IN, -IN, -IN}, {0, s, 0}, {0, 0, s}, {1, 0, 0});
    b.AddQuadFace(3, {-IN, -IN, -IN}, {0, 0, s}, {s, 0, 0}, {0, 1, 0});
    b.AddQuadFace(4, {-IN, IN, -IN}, {s, 0, 0}, {0, 0, s}, {0, -1, 0});
    b.AddQuadFace(5, {-IN, -IN, -IN}, {s, 0, 0}, {0, s, 0}, {0, 0, 1});
    b.AddQuadFace(6, {-IN, -IN, IN}, {0, s, 0}, {s, 0, 0}, {0, 0, -1});
    // The +x wall: corners A..D (y, z), diamond tips P1..P4.
    const Vec3 facing = {-1, 0, 0};
    if (!diamondShader) b.AddQuadFace(1, {IN, -IN, -IN}, {0, 0, s}, {0, s, 0}, facing);
    std::vector<Vec3> frame = {{IN, -IN, -IN}, {IN, IN, -IN}, {IN, IN, IN}, {IN, -IN, IN},
                               {IN, 128, 0},   {IN, 0, 128},  {IN, -128, 0}, {IN, 0, -128}};
    if (diamondShader) AddFacingTriangles(b, 1, frame,
                       {{0, 1, 7}, {1, 2, 4}, {2, 3, 5}, {3, 0, 6}, {1, 4, 7}, {2, 5, 4}, {3, 6, 5}, {0, 7, 6}},
                       facing);
    if (diamondShader) AddFacingTriangles(b, diamondShader, {{IN, 128, 0}, {IN, 0, 128}, {IN, -128, 0}, {IN, 0, -128}}, {{0, 1, 2}, {0, 2, 3}},
                       facing);
    b.file.entities = TestSupport::WorldspawnEntity();
    TestSupport::MapBuilder::TreeOptions options;
    options.maxBrushesPerLeaf = 0;
    options.areaOf = [](const Vec3& c) {
        // Inside the walls is outside the world, as a compiler would have it.
        for (float v : c)
            if (std::fabs(v) > IN) return -1;
        return 0;
    };
    b.BuildTree({-512, -512, -512}, {512, 512, 512}, options);
    b.AddWorldModel({-OUT, -OUT, -OUT}, {OUT, OUT, OUT});
    return b.Bytes();
}

// Package files: the map, the materials of the six walls ("textures/c0"
// .. "textures/c5", plain colour maps) followed by extra material text, and
// their images.
inline std::vector<std::pair<std::string, std::string>> Files(const std::string& mapBytes,
                                                              const std::string& extraMaterials) {
    std::string text;
    for (int i = 0; i < 6; ++i) {
        std::string n = std::to_string(i);
        text += "textures/c" + n + "\n{\n{\nmap textures/c" + n + "_d\n}\n}\n";
    }
    std::vector<std::pair<std::string, std::string>> files = {{"maps/room.bsp", mapBytes},
                                                              {"scripts/room.shader", text + extraMaterials}};
    for (int i = 0; i < 6; ++i)
        files.emplace_back("textures/c" + std::to_string(i) + "_d.png",
                           TestSupport::PngFile(TestSupport::Solid(4, 4, WALL[i][0], WALL[i][1], WALL[i][2], 255)));
    files.emplace_back("gfx/white.png", TestSupport::PngFile(TestSupport::Solid(4, 4, 255, 255, 255, 255)));
    return files;
}

inline FrameCheck::Rgb Wall(int i) { return {WALL[i][0], WALL[i][1], WALL[i][2]}; }

// The window's pixel at (x, y) from the bottom left, as drawn so far.
inline FrameCheck::Rgb Pixel(int x, int y) {
    uint8_t p[3];
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, p);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return {p[0], p[1], p[2]};
}

} // namespace ColourRoom
