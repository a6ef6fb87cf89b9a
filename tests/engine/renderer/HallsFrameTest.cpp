// The large test map as the build writes it, drawn by the real renderer:
// vertex-lit walls take their light from their vertex colours (with and
// without lightmaps and a light grid elsewhere in the map), what fog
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

// A stored vertex colour as the renderer brightens it at load: times 4,
// all three scaled down together when one passes 255.
std::array<double, 3> Brightened(const uint8_t c[4]) {
    int v[3] = {c[0] << 2, c[1] << 2, c[2] << 2};
    int top = std::max({v[0], v[1], v[2]});
    std::array<double, 3> out;
    for (int k = 0; k < 3; k++) out[k] = top > 255 ? v[k] * 255 / top : v[k];
    return out;
}

// The vertex colour the generator's map gives a point of the plane
// x = plane facing -x: the face holding it, the triangle holding it and the
// corners' colours weighted by the point's barycentric coordinates.
bool VertexLightAt(const Bsp::BspFile& file, float plane, double y, double z, std::array<double, 3>& light) {
    for (const Bsp::BspSurface& s : file.surfaces) {
        if (s.surfaceType != Bsp::BSP_MST_PLANAR || s.lightmapNum >= 0 || s.numVerts != 4) continue;
        const Bsp::BspVertex* v = &file.vertexes[static_cast<size_t>(s.firstVert)];
        if (v[0].normal[0] != -1 || v[0].xyz[0] != plane) continue;
        for (int t = 0; t < s.numIndexes / 3; t++) {
            const Bsp::BspVertex* c[3];
            for (int k = 0; k < 3; k++) c[k] = &v[file.indexes[static_cast<size_t>(s.firstIndex + t * 3 + k)]];
            double y0 = c[0]->xyz[1], z0 = c[0]->xyz[2];
            double y1 = c[1]->xyz[1] - y0, z1 = c[1]->xyz[2] - z0, y2 = c[2]->xyz[1] - y0, z2 = c[2]->xyz[2] - z0;
            double det = y1 * z2 - y2 * z1;
            if (det == 0) continue;
            double b1 = ((y - y0) * z2 - y2 * (z - z0)) / det, b2 = (y1 * (z - z0) - (y - y0) * z1) / det;
            double b0 = 1 - b1 - b2;
            if (b0 < 0 || b1 < 0 || b2 < 0) continue;
            std::array<double, 3> c0 = Brightened(c[0]->color), c1 = Brightened(c[1]->color),
                                  c2 = Brightened(c[2]->color);
            for (int k = 0; k < 3; k++) light[k] = b0 * c0[k] + b1 * c1[k] + b2 * c2[k];
            return true;
        }
    }
    return false;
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

struct VertexLitCase {
    const char* map;
    int roomX, roomY;
};

class HallsVertexLit : public HallsFrame, public ::testing::WithParamInterface<VertexLitCase> {};

// From the middle of a vertex-lit room, looking at its east wall: each
// point of the wall is the plaster colour times the light its face's
// vertex colours give it there, brightened as lightmaps are.
TEST_P(HallsVertexLit, WallsAreLitByTheirVertexColours) {
    const VertexLitCase& c = GetParam();
    const Halls::Options& options = OptionsOf(c.map);
    ASSERT_TRUE(Halls::VertexLitRow(c.roomY, options));
    Halls::Map map = Halls::Build(options);
    LogCapture log;
    re->LoadWorld((std::string("maps/") + c.map + ".bsp").c_str());
    ASSERT_NE(nullptr, tr.world);
    const Halls::Vec3 corner = Halls::RoomCorner(c.roomX, c.roomY);
    const vec3_t eye = {corner[0] + Halls::ROOM / 2, corner[1] + Halls::ROOM / 2, 128};
    const vec3_t forward = {1, 0, 0};
    std::vector<uint8_t> pixels = DrawLevelFrame(re, eye, forward, WIDTH, HEIGHT);
    const float wall = corner[0] + Halls::ROOM;

    int checked = 0;
    double darkest = 255, brightest = 0;
    // Points a quarter into wall pieces, beside the corridor's opening.
    for (double dy : {80.0, 144.0, 400.0, 464.0}) {
        for (double z : {48.0, 112.0, 176.0, 240.0}) {
            const double y = corner[1] + dy;
            std::array<double, 3> light;
            ASSERT_TRUE(VertexLightAt(map.builder.file, wall, y, z, light)) << y << " " << z;
            int px, py;
            Project(eye, wall, y, z, px, py);
            std::array<double, 3> seen = MeanAround(pixels, px, py);
            for (int k = 0; k < 3; k++) {
                const double expected = PLASTER[k] * light[k] / 255;
                EXPECT_NEAR(seen[k], expected, 6) << c.map << " channel " << k << " at y " << y << " z " << z;
                darkest = std::min(darkest, expected);
                brightest = std::max(brightest, expected);
            }
            checked++;
        }
    }
    EXPECT_EQ(checked, 16);
    // The points differ enough to tell the vertex light from a flat one.
    EXPECT_GT(brightest - darkest, 20);
}

INSTANTIATE_TEST_SUITE_P(Maps, HallsVertexLit,
                         ::testing::Values(VertexLitCase{"halls_vertex", 1, 1}, VertexLitCase{"halls_2k", 1, 2}),
                         [](const ::testing::TestParamInfo<VertexLitCase>& info) {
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
