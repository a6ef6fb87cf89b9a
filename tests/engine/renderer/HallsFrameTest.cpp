// The large test map as the build writes it, drawn by the real renderer:
// walls without lightmaps take their light from the map's light grid, or
// full light where the map has none, what fog
// volumes draw over the surfaces inside them, and leaves' merged surfaces
// that keep each face in its own fog.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <map>
#include <set>
#include <string>

#include "common/String.h"
#include "engine/audio/Sound.h"
#include "engine/renderer/FrameReadBack.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/world/tr_bsp.h"
#include "tools/mapgen/HallsMap.h"

namespace {

using namespace FrameCheck;

constexpr int WIDTH = 640, HEIGHT = 480;
// The plaster picture's one colour.
constexpr double PLASTER[3] = {160, 150, 140};

const Halls::Options& OptionsOf(const std::string& name) {
    for (const Halls::Size& size : Halls::Sizes())
        if (name == size.name) return size.options;
    ADD_FAILURE() << "no map size " << name;
    return Halls::Sizes().front().options;
}

// The light grid's texels at a world point as the GL filters them (linear
// between the points, clamped at the edges), each channel 0 .. 1.
std::array<double, 4> GridTexel(const world_t& w, const uint8_t* data, const double p[3]) {
    int lo[3], hi[3];
    double f[3];
    for (int k = 0; k < 3; k++) {
        const double u = (p[k] - w.lightGridOrigin[k]) / w.lightGridSize[k];
        const int last = w.lightGridBounds[k] - 1;
        lo[k] = std::clamp(static_cast<int>(std::floor(u)), 0, last);
        hi[k] = std::clamp(static_cast<int>(std::floor(u)) + 1, 0, last);
        f[k] = std::clamp(u - std::floor(u), 0.0, 1.0);
    }
    std::array<double, 4> out = {0, 0, 0, 0};
    for (int corner = 0; corner < 8; corner++) {
        int at[3];
        double weight = 1;
        for (int k = 0; k < 3; k++) {
            const bool upper = corner & (1 << k);
            at[k] = upper ? hi[k] : lo[k];
            weight *= upper ? f[k] : 1 - f[k];
        }
        const uint8_t* texel = data + 4 * (at[0] + at[1] * w.lightGridBounds[0] +
                                           at[2] * w.lightGridBounds[0] * w.lightGridBounds[1]);
        for (int c = 0; c < 4; c++) out[static_cast<size_t>(c)] += weight * texel[c] / 255.0;
    }
    return out;
}

// A picture's colour lit from the grid at a point of a wall facing -x: the
// ambient share and the directed share by the half-Lambert term.
std::array<double, 3> GridLit(const world_t& w, const double p[3], const double picture[3]) {
    const std::array<double, 4> colour = GridTexel(w, w.lightGridData1, p);
    const std::array<double, 4> direction = GridTexel(w, w.lightGridData2, p);
    double d[3], length = 0;
    for (int k = 0; k < 3; k++) {
        d[k] = direction[static_cast<size_t>(k)] - 128.0 / 255.0;
        length += d[k] * d[k];
    }
    const double facing = length > 0 ? -d[0] / std::sqrt(length) : 0;
    const double factor = (facing * 0.5 + 0.5) * (facing * 0.5 + 0.5);
    std::array<double, 3> out;
    for (int k = 0; k < 3; k++) {
        const double rgb = colour[static_cast<size_t>(k)], a = colour[3];
        out[static_cast<size_t>(k)] = std::min(255.0, picture[k] * (2 * a * rgb + (2 - 2 * a) * rgb * factor));
    }
    return out;
}

class HallsFrame : public PakFilesRenderer {
protected:
    void SetUp() override {
        StartOver(std::string(ORVANE_BINARY_DIR) + "/pkg", std::vector<std::string>{"korvessa", "map-halls"}, 96 << 20);
    }

    // The screen pixel of a world point seen from eye along +x (90 degrees across).
    static void Project(const vec3_t eye, double x, double y, double z, int& px, int& py) {
        double ahead = x - eye[0];
        px = static_cast<int>(std::floor(WIDTH / 2.0 - (y - eye[1]) / ahead * (WIDTH / 2.0)));
        py = static_cast<int>(std::floor(HEIGHT / 2.0 - (z - eye[2]) / ahead * (WIDTH / 2.0)));
    }

    // The mean colour of the 3 x 3 pixels around a pixel.
    static std::array<double, 3> MeanAround(const std::vector<uint8_t>& pixels, int px, int py) {
        std::array<double, 3> sum = {0, 0, 0};
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) {
                Rgb c = PixelAt(pixels, WIDTH, px + dx, py + dy);
                sum[0] += c.r;
                sum[1] += c.g;
                sum[2] += c.b;
            }
        for (double& v : sum) v /= 9;
        return sum;
    }
};

// What the maps hold for the tests and the benchmark: the face counts of
// their sizes, lightmaps over several pages where they are lit, a vertex-lit
// row without lightmaps, surfaces in both fogs, dozens of materials, the
// gallery's long wall where the size has one; and the entities a game sends:
// a door at every corridor and a platform in every room, each a brush model
// of its own, and looping speakers in some rooms and corridors, never more
// than half the sources a player hears at once, also on the largest map.
TEST(HallsMap, EachSizeHoldsWhatItIsFor) {
    const struct {
        const char* name;
        int minFaces, maxFaces, minPages;
        size_t minMaterials;
    } cases[] = {{"halls_2k", 2000, 3500, 1, 15}, {"halls", 9000, 13000, 3, 30}, {"halls_40k", 38000, 48000, 10, 30},
                 {"halls_vertex", 2000, 3500, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Halls::Options& options = OptionsOf(c.name);
        Halls::Map map = Halls::Build(options);
        EXPECT_GE(map.faces, c.minFaces);
        EXPECT_LE(map.faces, c.maxFaces);
        EXPECT_GE(map.lightmapPages, c.minPages);
        EXPECT_EQ(options.lightmaps, map.lightmapPages > 0);
        EXPECT_EQ(static_cast<size_t>(map.lightmapPages) * Bsp::BSP_LIGHTMAP_BYTES, map.builder.file.lightmaps.size());
        EXPECT_EQ(options.roomsX * options.roomsY, map.patches);
        const Bsp::BspFile& file = map.builder.file;
        int fogged[2] = {0, 0}, vertexLit = 0, lightmapped = 0;
        std::set<int> materials;
        const Bsp::BspModel& world = file.models.at(0);
        for (int n = world.firstSurface; n < world.firstSurface + world.numSurfaces; n++) {
            const Bsp::BspSurface& s = file.surfaces[static_cast<size_t>(n)];
            if (s.surfaceType == Bsp::BSP_MST_FLARE) continue;
            materials.insert(s.shaderNum);
            if (s.fogNum >= 0) fogged[s.fogNum]++;
            const std::string& material = file.shaders[static_cast<size_t>(s.shaderNum)].name;
            if (s.lightmapNum >= 0) {
                lightmapped++;
                continue;
            }
            if (material.find("sky") != std::string::npos) continue;
            // Without a lightmap only the vertex-lit row, lit by its vertex colours.
            const Bsp::BspVertex& v = file.vertexes[static_cast<size_t>(s.firstVert)];
            const int row = static_cast<int>(std::floor((v.xyz[1] - 1) / Halls::CELL));
            EXPECT_TRUE(Halls::VertexLitRow(std::max(row, 0), options) ||
                        Halls::VertexLitRow(std::max(row + 1, 0), options))
                << material << " at y " << v.xyz[1];
            vertexLit++;
        }
        EXPECT_GT(fogged[0], 10);
        EXPECT_GT(fogged[1], 10);
        EXPECT_GT(vertexLit, 100);
        EXPECT_EQ(options.lightmaps, lightmapped > 0);
        EXPECT_GE(materials.size(), c.minMaterials);

        const int rooms = options.roomsX * options.roomsY;
        const int corridors = (options.roomsX - 1) * options.roomsY + options.roomsX * (options.roomsY - 1);
        EXPECT_EQ(map.brushModels, rooms + corridors);
        int speakers = 0;
        for (int j = 0; j < options.roomsY; j++)
            for (int i = 0; i < options.roomsX; i++)
                speakers += Halls::RoomHums(i, j) + Halls::CorridorDraughts(i, j, options);
        EXPECT_EQ(map.speakers, speakers);
        EXPECT_GT(map.speakers, 0);
        EXPECT_LE(map.speakers, Audio::MAX_SOURCES / 2);
        EXPECT_EQ(file.models.size(), static_cast<size_t>(1 + rooms + corridors));
        auto count = [&file](const std::string& text) {
            size_t n = 0;
            for (size_t at = file.entities.find(text); at != std::string::npos; at = file.entities.find(text, at + 1)) n++;
            return static_cast<int>(n);
        };
        EXPECT_EQ(count("\"classname\" \"func_door\""), corridors);
        EXPECT_EQ(count("\"classname\" \"func_plat\""), rooms);
        EXPECT_EQ(count("\"classname\" \"target_speaker\""), speakers);
        EXPECT_EQ(count("\"model\" \"*"), rooms + corridors);
        // Each brush model has faces of its own, after the world's.
        for (size_t m = 1; m < file.models.size(); m++) {
            EXPECT_GE(file.models[m].firstSurface, world.firstSurface + world.numSurfaces);
            EXPECT_GT(file.models[m].numSurfaces, 0) << m;
        }
        // The gallery's wall: one straight run of lightmapped faces on its
        // plane from the rooms' west wall to the gallery's east end, its
        // picture repeating every GALLERY_REPEAT units.
        double wallLength = 0;
        for (const Bsp::BspSurface& s : file.surfaces) {
            if (file.shaders[static_cast<size_t>(s.shaderNum)].name != Halls::GALLERY_WALL_MATERIAL) continue;
            const Bsp::BspVertex* v = &file.vertexes[static_cast<size_t>(s.firstVert)];
            ASSERT_EQ(s.numVerts, 4);
            EXPECT_GE(s.lightmapNum, 0);
            EXPECT_EQ(v[0].xyz[1], Halls::GALLERY_WALL_Y);
            EXPECT_EQ(v[0].normal[1], -1);
            // Corners 0 and 2 lie apart along the wall.
            const float width = v[2].xyz[0] - v[0].xyz[0];
            EXPECT_GT(width, 0);
            EXPECT_FLOAT_EQ(v[2].st[0] - v[0].st[0], width / Halls::GALLERY_REPEAT);
            wallLength += width;
        }
        EXPECT_EQ(wallLength, options.gallery ? Halls::GALLERY_LENGTH + Halls::SLAB : 0);
    }
    // The wall's material is its picture alone: no script names it.
    EXPECT_EQ(Halls::MaterialScript().find(Halls::GALLERY_WALL_MATERIAL), std::string::npos);
    const std::string picture = Halls::GalleryWallPicture();
    ASSERT_EQ(picture.size(), 18u + 4u * Halls::GALLERY_PICTURE * Halls::GALLERY_PICTURE);
    EXPECT_EQ(static_cast<uint8_t>(picture[12]) | static_cast<uint8_t>(picture[13]) << 8, Halls::GALLERY_PICTURE);
    for (size_t alpha = 18 + 3; alpha < picture.size(); alpha += 4) ASSERT_EQ(static_cast<uint8_t>(picture[alpha]), 255);
}

// The load draws the whole world once, so the driver builds what it needs
// for every material then and not in the game: after the load every drawn
// surface of the map was taken by one view, whatever the view could see.
// The brush models' faces (doors, platforms) are in that view too.
TEST_F(HallsFrame, TheLoadDrawsEveryWorldSurfaceOnce) {
    re->LoadWorld("maps/halls_2k.bsp");
    ASSERT_NE(nullptr, tr.world);
    int drawable = 0, taken = 0;
    const bspModel_t& world = tr.world->models[0];
    for (int i = 0; i < world.numSurfaces; i++) {
        const bspSurface_t& surf = world.firstSurface[i];
        if (!surf.data || (*surf.data != SF_FACE && *surf.data != SF_GRID)) continue;
        drawable++;
        taken += surf.visitCount == trf.viewCount;
    }
    EXPECT_GT(drawable, 2000);
    EXPECT_EQ(drawable, taken);

    std::set<const int32_t*> modelFaces, drawn;
    for (int m = 1; m < tr.world->numModels; m++)
        for (int i = 0; i < tr.world->models[m].numSurfaces; i++) 
            modelFaces.insert(reinterpret_cast<const int32_t*>(tr.world->models[m].firstSurface[i].data));
    for (int i = 0; i < trf.viewParms.numDrawSurfs; i++)
        if (modelFaces.count(trf.viewParms.drawSurfs[i].surface)) drawn.insert(trf.viewParms.drawSurfs[i].surface);
    EXPECT_GT(modelFaces.size(), 100u);
    EXPECT_EQ(drawn, modelFaces);
}

// The load's whole-world frame takes every face of the largest map, and
// every opaque one is added twice (its depth pass): more than the frame's
// draw surfaces, were each face one. Its leaves draw their merged surfaces
// in place of the faces, so that frame, like any view of the whole map
// (it has no visibility rows), drops none.
TEST_F(HallsFrame, TheLargestMapDrawnWholeDropsNoDrawSurface) {
    LogCapture log;
    re->LoadWorld("maps/halls_40k.bsp");
    ASSERT_NE(nullptr, tr.world);
    int faces = 0, taken = 0;
    const bspModel_t& world = tr.world->models[0];
    for (int i = 0; i < world.numSurfaces; i++) {
        const bspSurface_t& surf = world.firstSurface[i];
        if (!surf.data || *surf.data != SF_FACE) continue;
        faces++;
        taken += surf.visitCount == trf.viewCount;
    }
    EXPECT_GT(faces, MAX_DRAWSURFS / 2);
    EXPECT_EQ(faces, taken);
    EXPECT_GT(trf.viewParms.numDrawSurfs, 0);
    EXPECT_LT(trf.viewParms.numDrawSurfs, MAX_DRAWSURFS);
    EXPECT_FALSE(log.Has("draw surfaces of the frame are taken")) << log.Text();
}

// A door of the map drawn as the client draws it, an entity of its brush
// model at the world's origin (closed): seen from the room before its
// corridor, along the corridor, its face fills the opening in its flat
// colour where the corridor showed before, and looking away from it the
// entity is culled.
TEST_F(HallsFrame, ADoorIsDrawnInItsColourAndCulledOutOfView) {
    re->LoadWorld("maps/halls_2k.bsp");
    ASSERT_NE(nullptr, tr.world);
    // The door of the corridor east of room (1, 1), DOOR_INSET into it.
    const Halls::Options& options = OptionsOf("halls_2k");
    const int door = Halls::Build(options).doorEast.at(static_cast<size_t>(1 * options.roomsX + 1));
    ASSERT_GT(door, 0);
    ASSERT_LT(door, tr.world->numModels);
    const Bsp::Vec3 corner = Halls::RoomCorner(1, 1);
    const float doorX = corner[0] + Halls::ROOM + Halls::DOOR_INSET;
    ASSERT_EQ(tr.world->models[door].mins[0], doorX);
    qhandle_t handle = re->RegisterModel(Str::Format("*%d", door).c_str());
    ASSERT_NE(handle, 0);
    auto entity = std::make_unique<refEntity_t>();
    entity->reType = RT_MODEL;
    entity->modelHandle = handle;
    for (int k = 0; k < 3; k++) entity->axis[k][k] = 1;
    auto frame = [&](const vec3_t eye, const vec3_t forward, bool withDoor, int& doorSurfaces) {
        re->BeginFrame();
        re->ClearScene();
        if (withDoor) re->AddRefEntityToScene(entity.get());
        refSceneDef_t scene = LevelScene(eye, forward, 0, 73.74f, WIDTH, HEIGHT);
        re->RenderScene(&scene);
        std::vector<uint8_t> pixels = ReadFrame(WIDTH, HEIGHT);
        doorSurfaces = 0;
        const bspModel_t& model = tr.world->models[door];
        for (int i = 0; i < trf.viewParms.numDrawSurfs; i++)
            for (int s = 0; s < model.numSurfaces; s++)
                doorSurfaces +=
                    trf.viewParms.drawSurfs[i].surface == reinterpret_cast<const int32_t*>(model.firstSurface[s].data);
        re->EndFrame(nullptr, nullptr);
        R_SyncRenderThread();
        return pixels;
    };
    // From the room, at the corridor's middle, along it: the door's face
    // towards the room, a quarter of the way in from its south edge.
    const float midY = corner[1] + (Halls::CORRIDOR_LOW + Halls::CORRIDOR_HIGH) / 2;
    const vec3_t eye = {doorX - 200, midY, 60}, east = {1, 0, 0}, west = {-1, 0, 0};
    const double faceY = corner[1] + Halls::CORRIDOR_LOW + (Halls::CORRIDOR_HIGH - Halls::CORRIDOR_LOW) / 4;
    int px, py;
    Project(eye, doorX, faceY, 60, px, py);
    int surfaces = 0;
    std::vector<uint8_t> without = frame(eye, east, false, surfaces);
    EXPECT_EQ(surfaces, 0);
    std::vector<uint8_t> with = frame(eye, east, true, surfaces);
    EXPECT_GT(surfaces, 0);
    const std::array<double, 3> seen = MeanAround(with, px, py), beyond = MeanAround(without, px, py);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(seen[k], Halls::DOOR_COLOR[k] * 255, 2) << "channel " << k;
    EXPECT_GT(std::fabs(beyond[0] - seen[0]) + std::fabs(beyond[1] - seen[1]) + std::fabs(beyond[2] - seen[2]), 60);
    // Behind the eye: not one of its faces is drawn.
    frame(eye, west, true, surfaces);
    EXPECT_EQ(surfaces, 0);
}

// The low fog's top cuts room (0, 0) below its walls' top: leaves of the
// room list wall pieces of one material and lightmap page inside the fog and
// above it. A leaf merges its faces by material, lightmap and fog, so each
// merged surface is drawn in the fog of every face it holds, and its index
// range holds each of those faces' triangles.
TEST_F(HallsFrame, EachMergedSurfaceHoldsFacesOfItsOwnFog) {
    re->LoadWorld("maps/halls_2k.bsp");
    ASSERT_NE(nullptr, tr.world);
    const world_t& w = *tr.world;
    int edgeLeaves = 0;
    for (int leafNum = w.numInnerNodes; leafNum < w.numNodes; leafNum++) {
        const bspNode_t& leaf = w.nodes[leafNum];
        std::map<std::pair<const worldMaterial_t*, int>, std::set<int>> fogsOf;
        for (int j = 0; j < leaf.numMarkSurfaces; j++) {
            const bspSurface_t* surf = w.markSurfaces[leaf.firstMarkSurface + j];
            if (surf->data && *surf->data == SF_FACE) fogsOf[{surf->shader, surf->lightmapNum}].insert(surf->fogIndex);
        }
        for (const auto& entry : fogsOf) edgeLeaves += entry.second.size() > 1;
    }
    ASSERT_GT(edgeLeaves, 0) << "no leaf holds faces of one material on both sides of a fog's edge";

    int merged = 0, foggedMerged = 0;
    for (int i = 0; i < w.numSurfaces; i++) {
        const bspSurface_t& surf = w.surfaces[i];
        if (!surf.mergedInto || !surf.data || *surf.data != SF_FACE) continue;
        merged++;
        foggedMerged += surf.fogIndex > 0;
        EXPECT_EQ(surf.mergedInto->fogIndex, surf.fogIndex) << "face " << i;
        const auto* mesh = reinterpret_cast<const vboMeshSurface_t*>(surf.mergedInto->data);
        const auto* face = reinterpret_cast<const faceSurface_t*>(surf.data);
        EXPECT_EQ(mesh->fogIndex, surf.fogIndex) << "face " << i;
        EXPECT_GE(face->firstTriangle * 3, mesh->firstIndex) << "face " << i;
        EXPECT_LE((face->firstTriangle + face->numTriangles) * 3, mesh->firstIndex + mesh->numIndexes) << "face " << i;
    }
    EXPECT_GT(merged, 1000);
    EXPECT_GT(foggedMerged, 10);

    // From the middle of the room, looking at its east wall: the merged
    // surfaces draw what the faces draw one by one.
    const vec3_t eye = {100, 256, 112}, forward = {1, 0, 0};
    std::vector<uint8_t> mergedFrame = DrawLevelFrame(re, eye, forward, WIDTH, HEIGHT);
    re->Shutdown(true);
    Cvar_SetString("r_mergeLeafSurfaces", "0");
    const bool started = re->BeginRegistration(&config, &config2);
    if (started) re->LoadWorld("maps/halls_2k.bsp");
    Cvar_SetString("r_mergeLeafSurfaces", nullptr);
    ASSERT_TRUE(started);
    ASSERT_NE(nullptr, tr.world);
    ASSERT_EQ(0, tr.world->numMergedSurfaces);
    std::vector<uint8_t> facesFrame = DrawLevelFrame(re, eye, forward, WIDTH, HEIGHT);
    int differing = 0, largest = 0;
    for (size_t i = 0; i < mergedFrame.size(); i++) {
        int d = std::abs(int(mergedFrame[i]) - int(facesFrame[i]));
        differing += d > 2;
        largest = std::max(largest, d);
    }
    EXPECT_EQ(differing, 0) << "largest difference " << largest;
}

struct UnlightmappedCase {
    const char* map;
    int roomX, roomY;
};

class HallsUnlightmapped : public HallsFrame, public ::testing::WithParamInterface<UnlightmappedCase> {};

// From the middle of a room without lightmaps, looking at its east wall:
// each point of the wall is the plaster colour lit from the map's light
// grid there, or, in the map without a grid (the renderer refuses the
// missing one), the plaster colour itself.
TEST_P(HallsUnlightmapped, WallsAreLitFromTheLightGridOrFully) {
    const UnlightmappedCase& c = GetParam();
    const Halls::Options& options = OptionsOf(c.map);
    ASSERT_TRUE(Halls::VertexLitRow(c.roomY, options));
    re->LoadWorld((std::string("maps/") + c.map + ".bsp").c_str());
    ASSERT_NE(nullptr, tr.world);
    EXPECT_EQ(!options.lightmaps, tr.world->defaultLightGrid);
    const Halls::Vec3 corner = Halls::RoomCorner(c.roomX, c.roomY);
    const vec3_t eye = {corner[0] + Halls::ROOM / 2, corner[1] + Halls::ROOM / 2, 128};
    const vec3_t forward = {1, 0, 0};
    std::vector<uint8_t> pixels = DrawLevelFrame(re, eye, forward, WIDTH, HEIGHT);
    const float wall = corner[0] + Halls::ROOM;

    int checked = 0;
    // Points a quarter into wall pieces, beside the corridor's opening.
    for (double dy : {80.0, 144.0, 400.0, 464.0}) {
        for (double z : {48.0, 112.0, 176.0, 240.0}) {
            const double y = corner[1] + dy;
            const double p[3] = {wall, y, z};
            std::array<double, 3> expected = {PLASTER[0], PLASTER[1], PLASTER[2]};
            if (!tr.world->defaultLightGrid) expected = GridLit(*tr.world, p, PLASTER);
            int px, py;
            Project(eye, wall, y, z, px, py);
            std::array<double, 3> seen = MeanAround(pixels, px, py);
            for (int k = 0; k < 3; k++) {
                EXPECT_NEAR(seen[k], expected[static_cast<size_t>(k)], 6)
                    << c.map << " channel " << k << " at y " << y << " z " << z;
            }
            checked++;
        }
    }
    EXPECT_EQ(checked, 16);
}

INSTANTIATE_TEST_SUITE_P(Maps, HallsUnlightmapped,
                         ::testing::Values(UnlightmappedCase{"halls_vertex", 1, 1}, UnlightmappedCase{"halls_2k", 1, 2}),
                         [](const ::testing::TestParamInfo<UnlightmappedCase>& info) {
                             return std::string(info.param.map);
                         });

struct FogCase {
    const char* name;
    vec3_t eye;
    bool eyeInside;
    double nearX, farX; // floor points along the view, at the eye's y
};

class HallsFog : public HallsFrame, public ::testing::WithParamInterface<FogCase> {
protected:
    void TearDown() override {
        Cvar_SetString("r_noFog", nullptr);
        HallsFrame::TearDown();
    }
};

// The low fog over room (0, 0)'s floor, seen from inside it and from above
// it: each floor point is its colour without fog blended with the fog's
// colour by the fog image at the point's depth along the view (s) and, from
// outside, at the share of the way from the eye to the floor that lies in
// the fog (t).
TEST_P(HallsFog, FloorTakesTheFogAtItsDepth) {
    const FogCase& c = GetParam();
    re->LoadWorld("maps/halls_2k.bsp");
    ASSERT_NE(nullptr, tr.world);
    const Halls::Fog& fog = Halls::Fogs()[0];
    const vec3_t forward = {1, 0, 0};
    Cvar_SetString("r_noFog", "1");
    std::vector<uint8_t> clear = DrawLevelFrame(re, c.eye, forward, WIDTH, HEIGHT);
    Cvar_SetString("r_noFog", nullptr);
    std::vector<uint8_t> fogged = DrawLevelFrame(re, c.eye, forward, WIDTH, HEIGHT);

    // The fog plane is the brush's top; a point's t is its depth under it.
    const double top = fog.maxs[2], eyeT = top - c.eye[2], floorT = top - 0;
    ASSERT_EQ(c.eyeInside, eyeT >= 0);
    const double t = c.eyeInside ? 31.0 / 32 : 1.0 / 32 + 30.0 / 32 * floorT / (floorT - eyeT);
    const double scale = 0.125 / fog.distance;
    int differing = 0;
    for (int step = 0; step <= 4; step++) {
        const double x = c.nearX + (c.farX - c.nearX) * step / 4;
        const double a = FogImageAlpha(static_cast<float>((x - c.eye[0]) * scale + 1.0 / 512), static_cast<float>(t));
        int px, py;
        Project(c.eye, x, c.eye[1], 0, px, py);
        const std::array<double, 3> under = MeanAround(clear, px, py), seen = MeanAround(fogged, px, py);
        for (int k = 0; k < 3; k++) {
            const double expected = under[k] * (1 - a) + fog.color[k] * 255 * a;
            EXPECT_NEAR(seen[k], expected, 6) << c.name << " x " << x << " channel " << k << " fog alpha " << a;
            if (std::fabs(under[k] - expected) > 20) differing++;
        }
    }
    // The fog shows: the points are far from their colour without it.
    EXPECT_GT(differing, 5);
}

INSTANTIATE_TEST_SUITE_P(Views, HallsFog,
                         ::testing::Values(FogCase{"inside", {16, 96, 48}, true, 120, 320},
                                           FogCase{"above", {16, 96, 160}, false, 250, 470}),
                         [](const ::testing::TestParamInfo<FogCase>& info) { return std::string(info.param.name); });

} // namespace
