// Writes our map package: "map-plaza" as a directory package holding
// maps/plaza.bsp, two rooms joined by a doorway with an area portal and an
// open door (brush model 1) over it, lit by two lights, and a projector that
// only the run-time lighting draws. Every brush side that faces into the
// rooms is a drawn face with texture coordinates at a world scale; the
// lightmaps and the light grid are computed from the two lights (direct light
// with distance falloff and N.L, shadowed by the map's brushes); a curved
// patch on the floor, a fog volume and three spawn points in each room. Run
// at build time; tests write the same rooms with one player start of their
// choosing (or none) under another map name.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/bsp/BspWriter.h"
#include "tools/common/GeneratorFiles.h"
#include "tools/mapgen/MapLighting.h"

namespace {

using Bsp::Vec3;
using MapLighting::Box;
using MapLighting::Dot;
using MapLighting::Inside;
using MapLighting::LightmapAtlas;
using MapLighting::SegmentCrosses;
using MapLighting::Stored;

// The rooms' inside, the walls' thickness and the dividing wall's doorway,
// which stands on the floor.
constexpr float IN = 256, OUT = 272, HALF_WALL = 8, DOOR_HALF_WIDTH = 64, DOOR_TOP = -128;

// What lights the map. A light's contribution to a surface point at
// distance d in final texel units (0 to 255) is
//   intensity x LIGHT_SCALE x max(0, N.L) / max(d, MIN_DISTANCE)^2
// per colour channel, when the segment to the light crosses no solid brush;
// AMBIENT is added everywhere. The renderer multiplies stored lighting by 4
// (its overbright shift), so a stored byte is a quarter of the texel.
struct Light {
    Vec3 origin;
    float intensity;
    Vec3 color;
};
const Light LIGHTS[] = {
    {{-160, 0, -96}, 300, {1.0f, 0.92f, 0.8f}},
    {{160, 0, -96}, 300, {1.0f, 0.92f, 0.8f}},
};
constexpr float LIGHT_SCALE = 18000, MIN_DISTANCE = 16, AMBIENT = 20;
// World units per lightmap texel, the largest face piece a lightmap holds,
// and the texture repeat (one 256-texel picture per 128 units).
constexpr float LUXEL = 8, PIECE = 256, TEXTURE_UNITS = 128;

// The lighting of a point with a normal (a zero normal: a point in open
// space, lit from every side), as texel values per channel, and the
// direction the light comes from, weighted by each light's share.
struct Lighting {
    std::array<float, 3> direct = {0, 0, 0};
    Vec3 direction = {0, 0, 0};
};
Lighting LightAt(const Vec3& p, const Vec3& normal, const std::vector<Box>& solids) {
    Lighting out;
    bool open = normal[0] == 0 && normal[1] == 0 && normal[2] == 0;
    for (const Light& light : LIGHTS) {
        Vec3 to = {light.origin[0] - p[0], light.origin[1] - p[1], light.origin[2] - p[2]};
        float d = std::sqrt(Dot(to, to));
        if (d < 1e-3f) continue;
        float cosine = open ? 1 : Dot(normal, to) / d;
        if (cosine <= 0) continue;
        bool shadowed = false;
        for (const Box& solid : solids)
            if (SegmentCrosses(p, light.origin, solid)) {
                shadowed = true;
                break;
            }
        if (shadowed) continue;
        float dd = std::max(d, MIN_DISTANCE);
        float amount = light.intensity * LIGHT_SCALE * cosine / (dd * dd);
        for (int c = 0; c < 3; c++) out.direct[c] += amount * light.color[c];
        for (int k = 0; k < 3; k++) out.direction[k] += to[k] / d * amount;
    }
    return out;
}

// A face of the rooms and its material.
struct Face : MapLighting::AxialFace {
    int shader;
};

// The player starts of a map: the plaza's team spawns, or a test's one.
struct PlayerStart {
    std::string classname; // empty: none
    std::string origin;
    std::string angle;
};

class PlazaBuilder {
public:
    Bsp::MapBuilder map;

    // Without a start of their own, the plaza's spawn points.
    explicit PlazaBuilder(const PlayerStart* start = nullptr) : start_(start) {
        map.AddShader("textures/solid", 0, Bsp::BSP_CONTENTS_SOLID);
        map.AddShader("textures/areaportal", 0, Bsp::BSP_CONTENTS_AREAPORTAL);
        wall_ = map.AddShader("textures/wall", 0, Bsp::BSP_CONTENTS_SOLID);
        curve_ = map.AddShader("textures/curve", 0, Bsp::BSP_CONTENTS_SOLID);
        fog_ = map.AddShader("textures/fog", 0, 0);
        floor_ = map.AddShader("textures/floor", 0, Bsp::BSP_CONTENTS_SOLID);
        ceiling_ = map.AddShader("textures/ceiling", 0, Bsp::BSP_CONTENTS_SOLID);
    }

    void Build() {
        // The outer walls, then the dividing wall around the doorway.
        AddSolid({-OUT, -OUT, -OUT}, {-IN, OUT, OUT});
        AddSolid({IN, -OUT, -OUT}, {OUT, OUT, OUT});
        AddSolid({-IN, -OUT, -OUT}, {IN, -IN, OUT});
        AddSolid({-IN, IN, -OUT}, {IN, OUT, OUT});
        AddSolid({-IN, -IN, -OUT}, {IN, IN, -IN});
        AddSolid({-IN, -IN, IN}, {IN, IN, OUT});
        AddSolid({-HALF_WALL, -IN, -IN}, {HALF_WALL, -DOOR_HALF_WIDTH, IN});
        AddSolid({-HALF_WALL, DOOR_HALF_WIDTH, -IN}, {HALF_WALL, IN, IN});
        AddSolid({-HALF_WALL, -DOOR_HALF_WIDTH, DOOR_TOP}, {HALF_WALL, DOOR_HALF_WIDTH, IN});
        portalBrush_ = map.AddBoxBrush({-HALF_WALL, -DOOR_HALF_WIDTH, -IN}, {HALF_WALL, DOOR_HALF_WIDTH, DOOR_TOP}, 1);
        // A low fog over the east room's floor, a little into its walls so
        // their lower faces are inside; its top side shows the fog surface.
        const Box fog = {{HALF_WALL - 1, -IN - 1, -IN - 8}, {IN + 1, IN + 1, -IN + 48}};
        int fogBrush = map.AddBoxBrush(fog.mins, fog.maxs, fog_);
        map.AddFog(map.file.shaders[static_cast<size_t>(fog_)].name, fogBrush, 5);

        for (const Box& solid : solids_) AddFacesOf(solid);
        AddBump({-128, 160}, 48, 24);
        // The surfaces inside the fog take it, as a map compiler numbers them.
        MapLighting::AssignFog(map.file, fog, 0);
        map.file.lightmaps = atlas_.Bytes();

        map.file.entities = Entities();
        BuildTree();
        // The door's brush model, "*1": the area portal in the doorway. The
        // door stands open, and the game opens the portal it straddles.
        map.AddModel({-HALF_WALL, -DOOR_HALF_WIDTH, -IN}, {HALF_WALL, DOOR_HALF_WIDTH, DOOR_TOP},
                     static_cast<int>(map.file.surfaces.size()), 0, portalBrush_, 1);
        AddLightGrid();
    }

private:
    void AddSolid(const Vec3& mins, const Vec3& maxs) {
        map.AddBoxBrush(mins, maxs, 0);
        solids_.push_back({mins, maxs});
    }

    bool InSolid(const Vec3& p) const {
        for (const Box& solid : solids_)
            if (Inside(p, solid)) return true;
        return false;
    }

    // The six sides of a box that face into the rooms and are not against
    // another brush, in pieces a lightmap can hold.
    void AddFacesOf(const Box& box) {
        MapLighting::ForEachSidePiece(box, {-IN, -IN, -IN}, {IN, IN, IN}, PIECE, [this](const MapLighting::AxialFace& cut) {
            Face piece;
            static_cast<MapLighting::AxialFace&>(piece) = cut;
            // A side facing up is a floor, down a ceiling.
            piece.shader = cut.axis != 2 ? wall_ : cut.sign > 0 ? floor_ : ceiling_;
            if (!Hidden(piece)) AddFace(piece);
        });
    }

    // Whether the space in front of the middle of a face is solid.
    bool Hidden(const Face& f) const {
        Vec3 front;
        front[f.axis] = f.plane + f.sign;
        front[(f.axis + 1) % 3] = (f.lo[0] + f.hi[0]) / 2;
        front[(f.axis + 2) % 3] = (f.lo[1] + f.hi[1]) / 2;
        return InSolid(front);
    }

    static void TextureAt(const Vec3& p, int axis, float st[2]) { MapLighting::TextureAt(p, axis, TEXTURE_UNITS, st); }

    void AddFace(const Face& f) {
        const int ua = (f.axis + 1) % 3, va = (f.axis + 2) % 3;
        const int w = static_cast<int>(std::ceil((f.hi[0] - f.lo[0]) / LUXEL)) + 1;
        const int h = static_cast<int>(std::ceil((f.hi[1] - f.lo[1]) / LUXEL)) + 1;
        int lightmap, lx, ly;
        atlas_.Place(w, h, lightmap, lx, ly);
        Vec3 normal = {0, 0, 0};
        normal[f.axis] = static_cast<float>(f.sign);
        for (int j = 0; j < h; j++) {
            for (int i = 0; i < w; i++) {
                Vec3 p;
                p[f.axis] = f.plane + f.sign * 0.5f;
                p[ua] = std::min(f.lo[0] + i * LUXEL, f.hi[0]);
                p[va] = std::min(f.lo[1] + j * LUXEL, f.hi[1]);
                Lighting l = LightAt(p, normal, solids_);
                std::array<float, 3> texel;
                for (int c = 0; c < 3; c++) texel[c] = AMBIENT + l.direct[c];
                atlas_.Set(lightmap, lx + i, ly + j, texel);
            }
        }
        std::vector<Bsp::BspVertex> verts = MapLighting::FaceCorners(f, lx, ly, LUXEL, TEXTURE_UNITS);
        std::vector<int32_t> indexes = MapLighting::FaceIndexes(f);
        map.AddDrawSurface(Bsp::BSP_MST_PLANAR, f.shader, verts, indexes, normal, lightmap);
    }

    // A 3 x 3 patch on the floor: a ridge along y of the given height, lit
    // by a lightmap of the floor beneath it.
    void AddBump(const std::array<float, 2>& centre, float radius, float height) {
        std::vector<Vec3> points;
        for (int j = 0; j < 3; j++)
            for (int i = 0; i < 3; i++)
                points.push_back({centre[0] - radius + radius * i, centre[1] - radius + radius * j,
                                  -IN + (i == 1 ? height : 0.0f)});
        const int n = static_cast<int>(std::ceil(2 * radius / LUXEL)) + 1;
        int lightmap, lx, ly;
        atlas_.Place(n, n, lightmap, lx, ly);
        for (int j = 0; j < n; j++) {
            for (int i = 0; i < n; i++) {
                Vec3 p = {centre[0] - radius + i * LUXEL, centre[1] - radius + j * LUXEL, -IN + 0.5f};
                Lighting l = LightAt(p, {0, 0, 1}, solids_);
                std::array<float, 3> texel;
                for (int c = 0; c < 3; c++) texel[c] = AMBIENT + l.direct[c];
                atlas_.Set(lightmap, lx + i, ly + j, texel);
            }
        }
        int first = static_cast<int>(map.file.vertexes.size());
        map.AddPatchWithLod(curve_, 3, 3, points, {centre[0] - radius, centre[1] - radius, -IN},
                            {centre[0] + radius, centre[1] + radius, -IN + height}, lightmap);
        for (int k = 0; k < 9; k++) {
            Bsp::BspVertex& v = map.file.vertexes[static_cast<size_t>(first + k)];
            TextureAt(v.xyz, 2, v.st);
            v.lightmap[0] = (lx + 0.5f + (v.xyz[0] - (centre[0] - radius)) / LUXEL) / Bsp::BSP_LIGHTMAP_SIZE;
            v.lightmap[1] = (ly + 0.5f + (v.xyz[1] - (centre[1] - radius)) / LUXEL) / Bsp::BSP_LIGHTMAP_SIZE;
            for (uint8_t& c : v.color) c = 255;
        }
    }

    static std::string Entity(const std::string& classname, const std::string& origin, const std::string& extra = "") {
        return "{\n\"classname\" \"" + classname + "\"\n\"origin\" \"" + origin + "\"\n" + extra + "}\n";
    }

    std::string Entities() const {
        std::string text = Bsp::WorldspawnEntity({{"message", "Plaza"}, {"gravity", "800"}});
        for (const Light& light : LIGHTS) {
            char line[160];
            std::snprintf(line, sizeof(line), "%g %g %g", light.origin[0], light.origin[1], light.origin[2]);
            std::string origin = line;
            std::snprintf(line, sizeof(line), "\"light\" \"%g\"\n\"_color\" \"%g %g %g\"\n", light.intensity,
                          light.color[0], light.color[1], light.color[2]);
            text += Entity("light", origin, line);
        }
        // A projector by the east wall, aimed past the doorway's north side at
        // the west room's floor by the bump: the dividing wall cuts its spot
        // in two there, and the bump shades the lit half. It is not in the
        // baked light, so the map looks the same unless its lights are drawn
        // at run time.
        text += Entity("light", "200 0 -160",
                       "\"light_target\" \"-360 115 -96\"\n\"light_right\" \"-45.6 -142.9 0\"\n"
                       "\"light_up\" \"-35.2 11.2 145.4\"\n\"light_end\" \"-540 172.5 -144\"\n"
                       "\"_color\" \"1 0.85 0.6\"\n");
        if (start_) {
            if (!start_->classname.empty())
                text += Entity(start_->classname, start_->origin, "\"angle\" \"" + start_->angle + "\"\n");
        } else {
            // Three starts in each room, each back in it looking across it
            // at the doorway, through which the other room shows.
            text += Entity("team_human_spawn", "-224 -192 -232", "\"angle\" \"40\"\n");
            text += Entity("team_human_spawn", "-224 192 -232", "\"angle\" \"320\"\n");
            text += Entity("team_alien_spawn", "224 0 -232", "\"angle\" \"180\"\n");
            text += Entity("team_human_spawn", "-224 0 -232", "\"angle\" \"0\"\n");
            text += Entity("team_alien_spawn", "224 -192 -232", "\"angle\" \"140\"\n");
            text += Entity("team_alien_spawn", "224 192 -232", "\"angle\" \"220\"\n");
        }
        text += Entity("func_door", "0 0 0", "\"targetname\" \"doorway\"\n\"model\" \"*1\"\n");
        return text;
    }

    // The tree over the world box: leaves beyond the outer walls have no
    // area, the west room is area 0 and the east room area 1.
    void BuildTree() {
        Bsp::MapBuilder::TreeOptions options;
        options.maxBrushesPerLeaf = 0;
        options.areaOf = [](const Vec3& c) {
            for (float v : c)
                if (std::fabs(v) > OUT) return -1;
            return c[0] < 0 ? 0 : 1;
        };
        const float world = 512;
        map.BuildTree({-world, -world, -world}, {world, world, world}, options);
        map.AddWorldModel({-OUT, -OUT, -OUT}, {OUT, OUT, OUT});
    }

    // One point per grid step over model 0's box, lit as open space: the
    // ambient part and the direct light with the direction it comes from.
    void AddLightGrid() {
        map.file.lightGrid = MapLighting::LightGrid(
            map.file.models.at(0), AMBIENT, [this](const Vec3& p, std::array<float, 3>& direct, Vec3& direction) {
                if (InSolid(p)) return;
                Lighting l = LightAt(p, {0, 0, 0}, solids_);
                direct = l.direct;
                direction = l.direction;
            });
    }

    const PlayerStart* start_;
    std::vector<Box> solids_;
    LightmapAtlas atlas_;
    int wall_ = 0, curve_ = 0, fog_ = 0, floor_ = 0, ceiling_ = 0, portalBrush_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 6) {
        std::fprintf(stderr,
                     "usage: %s <package directory> [<map name> <player start classname or \"\"> \"<x y z>\" "
                     "<angle>]\n",
                     argv[0]);
        return 2;
    }
    std::string name = argc == 6 ? argv[2] : "plaza";
    PlayerStart start;
    if (argc == 6) start = {argv[3], argv[4], argv[5]};
    PlazaBuilder plaza(argc == 6 ? &start : nullptr);
    plaza.Build();
    std::string path = std::string(argv[1]) + "/maps/" + name + ".bsp";
    if (!Generator::WriteFile(path, plaza.map.Bytes())) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], path.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}
