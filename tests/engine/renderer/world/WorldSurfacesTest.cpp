// World surfaces, lighting data and the world buffers.
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/renderer/images/tr_image_registry.h"
#include "engine/renderer/shared/tr_world_load_tangents.h"
#include "engine/renderer/world/WorldTestHelpers.h"
#include "engine/renderer/world/tr_curve.h"

namespace {

using TestSupport::BspVertex;
using TestSupport::MapBuilder;
using TestSupport::Vec3;

// Builds small maps in memory, loads them and checks the surface records, lighting data and world
// buffers that come out. A test fills a MapBuilder, usually through RoomWith, may still edit its
// lumps, and passes the finished bytes to Load; results are then read from tr.world, through
// World() or Surface(), or from what a replaced hook recorded. The material finder, buffer
// uploader and image upload are such hooks, and they have to be in place before Load. Tests that
// load several maps call R_InitWorldState between loads so that each case starts from reset state.
// The buffer tests have a second fixture that records the upload in a static.
class WorldSurfaces : public WorldTest::WorldFixture {};

// Fields not set here stay zero, the lightmap coordinates among them. The normal is +Z whatever
// the surface's real slope, so a test that cares about normals has to overwrite it.
BspVertex Vertex(const Vec3& xyz, float s, float t, std::array<uint8_t, 4> color = {255, 255, 255, 255}) {
    BspVertex v = {};
    v.xyz = xyz;
    v.st[0] = s;
    v.st[1] = t;
    v.normal = {0, 0, 1};
    memcpy(v.color, color.data(), 4);
    return v;
}

// A room of walls only (no fog, lightmaps or grid), with extra surfaces added
// before its tree is built so that its leaves list them.
MapBuilder RoomWith(const std::function<void(MapBuilder&)>& addSurfaces) {
    MapBuilder b;
    // The order of these calls fixes the material numbers that the tests pass as literals: 0
    // solid, 1 a, 2 b, 3 hidden. A shader added by addSurfaces comes after them, so put new shared
    // ones at the end.
    b.AddShader("textures/solid", 0, TestSupport::BSP_CONTENTS_SOLID);
    b.AddShader("textures/a", 0, 0);
    b.AddShader("textures/b", 0, 0);
    b.AddShader("textures/hidden", TestSupport::BSP_SURF_NODRAW, 0);
    b.AddBoxBrush({-272, -272, -272}, {272, 272, 272}, 0);
    addSurfaces(b);
    // The map is still a builder when it is returned, so a test can replace the entities, models
    // or leaf lists afterwards, as long as it does so before calling Bytes().
    b.file.entities = TestSupport::WorldspawnEntity();
    MapBuilder::TreeOptions options;
    options.maxBrushesPerLeaf = 0;
    b.BuildTree({-512, -512, -512}, {512, 512, 512}, options);
    b.AddWorldModel({-272, -272, -272}, {272, 272, 272});
    return b;
}

// The cast is unchecked: the caller must know the kind of surface i, or test its type first. It
// reads tr.world at the time of the call, so after a second Load the same index gives the new
// world's record.
template <typename T> const T* Surface(int i) { return reinterpret_cast<const T*>(tr.world->surfaces[i].data); }

TEST_F(WorldSurfaces, KindsAndTheirRecords) {
    std::vector<Vec3> flat;
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++)
            flat.push_back({32.0f * i, 32.0f * j, 0});
    }
    // The surfaces are numbered in the order they are added, 0 to 4, and the checks below rely on
    // that. The patch uses the hidden material 3, so it is skipped for its material and not for
    // its shape.
    MapBuilder map = RoomWith([&](MapBuilder& b) {
        b.AddQuadFace(1, {0, 0, 0}, {64, 0, 0}, {0, 64, 0}, {0, 0, 1});
        b.AddPatch(3, 3, 3, flat);
        // The three indexes leave out the fourth vertex at 999, so a bounds check over all
        // vertices instead of the referenced ones would show up at once.
        b.AddDrawSurface(TestSupport::BSP_MST_TRIANGLE_SOUP, 2,
                         {Vertex({0, 0, 8}, 0, 0), Vertex({16, 0, 8}, 1, 0), Vertex({0, 16, 8}, 0, 1),
                          Vertex({999, 999, 999}, 0, 0)},
                         {0, 1, 2});
        b.AddDrawSurface(TestSupport::BSP_MST_FOLIAGE, 3, {Vertex({0, 0, 8}, 0, 0)}, {});
        b.AddFlare(1, {1, 2, 3}, {0.5f, 0.25f, 1}, {0, 0, 1});
    });
    Load(map.Bytes());
    const world_t& w = World();
    // An assertion, because the lines below index the surface array up to 4. Skipped surfaces
    // still take a slot, which keeps the map's surface numbers valid.
    ASSERT_EQ(5, w.numSurfaces);
    EXPECT_EQ(SF_FACE, *w.surfaces[0].data);
    // A patch of a material that is not drawn is skipped, foliage too.
    EXPECT_EQ(SF_SKIP, *w.surfaces[1].data);
    EXPECT_EQ(SF_TRIANGLES, *w.surfaces[2].data);
    EXPECT_EQ(SF_SKIP, *w.surfaces[3].data);
    EXPECT_EQ(SF_FLARE, *w.surfaces[4].data);

    const faceSurface_t* face = Surface<faceSurface_t>(0);
    EXPECT_EQ(PLANE_Z, face->plane.type);
    EXPECT_FLOAT_EQ(0, face->plane.dist);
    // The origin is the middle of the 64 by 64 quad and the radius reaches a corner: half of the
    // diagonal, sqrt(32 * 32 + 32 * 32), about 45.25.
    EXPECT_FLOAT_EQ(32, face->origin[0]);
    EXPECT_FLOAT_EQ(std::sqrt(2.0f) * 32, face->radius);
    // Unreferenced vertices do not count in a soup's bounds.
    const triangleSurface_t* soup = Surface<triangleSurface_t>(2);
    EXPECT_FLOAT_EQ(16, soup->bounds[1][0]);
    EXPECT_FLOAT_EQ(8, soup->bounds[1][2]);
    // The soup was added without a lightmap number, and -1 is how a surface without a lightmap is
    // marked.
    EXPECT_EQ(-1, w.surfaces[2].lightmapNum);
    const flareSurface_t* flare = Surface<flareSurface_t>(4);
    EXPECT_FLOAT_EQ(2, flare->origin[1]);
    EXPECT_FLOAT_EQ(0.25f, flare->color[1]);
    EXPECT_FLOAT_EQ(1, flare->normal[2]);
}

TEST_F(WorldSurfaces, TextureCoordinatesMoveToTheOrigin) {
    std::vector<Vec3> patch;
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++)
            patch.push_back({32.0f * i, 32.0f * j, i == 1 ? 16.0f : 0.0f});
    }
    MapBuilder map = RoomWith([&](MapBuilder& b) {
        // Two pieces: the first ranges over 10.2 .. 11.7, the second over -3 .. -2.
        b.AddDrawSurface(TestSupport::BSP_MST_PLANAR, 1,
                         {Vertex({0, 0, 0}, 10.2f, 0), Vertex({1, 0, 0}, 11.7f, 0), Vertex({0, 1, 0}, 11, 0),
                          Vertex({5, 0, 0}, -3, 0), Vertex({6, 0, 0}, -2, 0), Vertex({5, 1, 0}, -2.5f, 0)},
                         {0, 1, 2, 3, 4, 5});
        // The patch gets the same range as the face's first piece, 10.2 to 11.7, so that a
        // different shift can only come from the different formula.
        int p = b.AddPatch(1, 3, 3, patch);
        for (int i = 0; i < 9; i++)
            b.file.vertexes[b.file.surfaces[p].firstVert + i].st[0] = i == 0 ? 10.2f : 11.7f;
    });
    Load(map.Bytes());
    // The two triangles share no vertex and are shifted apart: vertices 0 to 2 by -10, vertices 3
    // to 5 by +3. Taken as one piece the range would be -3 .. 11.7, the shift round(3.85) = 4, and
    // the first coordinate 6.2 instead of 0.2.
    const faceSurface_t* face = Surface<faceSurface_t>(0);
    // round((11.7 + 10.2 - 1) / 2) = 10; round((-2 - 3 - 1) / 2) = -3.
    EXPECT_NEAR(0.2f, face->verts[0].st[0], 1e-5);
    EXPECT_NEAR(1.7f, face->verts[1].st[0], 1e-5);
    EXPECT_NEAR(0.0f, face->verts[3].st[0], 1e-5);
    EXPECT_NEAR(1.0f, face->verts[4].st[0], 1e-5);
    // A patch moves by round((11.7 + 10.2) / 2) = 11, with no -1.
    const gridSurface_t* grid = Surface<gridSurface_t>(1);
    // The expected value is -0.8. With the face's formula the shift would be round(10.45) = 10 and
    // the result 0.2.
    EXPECT_NEAR(10.2f - 11, grid->verts[0].st[0], 1e-5);
}

TEST_F(WorldSurfaces, VertexColoursTakeTheOverbrightShift) {
    struct Case {
        const char* overBright;
        std::array<uint8_t, 4> in, out;
    };
    // Two overbright bits multiply by 4. The first case gives 256, 128, 64; the largest is past
    // 255, so each is multiplied by 255 / 256 and truncated: 255, 127, 63. The second peaks at 240
    // and is kept as it is. The third gives 400, 200, 0 and scales to 255, 127, 0. Alpha is
    // neither shifted nor scaled.
    const Case cases[] = {
        {"2", {64, 32, 16, 7}, {255, 127, 63, 7}},
        {"2", {60, 32, 16, 7}, {240, 128, 64, 7}},
        // Past 255 all three scale down together.
        {"2", {100, 50, 0, 255}, {255, 127, 0, 255}},
        {"0", {100, 50, 0, 255}, {100, 50, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.overBright);
        R_InitWorldState();
        MapBuilder map = RoomWith([&](MapBuilder& b) {
            // Only the first vertex carries the case's colour, and it is the one read back; the
            // other two are there to make a triangle.
            b.AddDrawSurface(TestSupport::BSP_MST_PLANAR, 1,
                             {Vertex({0, 0, 0}, 0, 0, c.in), Vertex({1, 0, 0}, 1, 0), Vertex({0, 1, 0}, 0, 1)},
                             {0, 1, 2});
        });
        map.file.entities = TestSupport::WorldspawnEntity({{"mapOverBrightBits", c.overBright}});
        Load(map.Bytes());
        const faceSurface_t* face = Surface<faceSurface_t>(0);
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(c.out[k], face->verts[0].color[k]) << k;
    }
}

TEST_F(WorldSurfaces, NonFiniteNumbersLoadWithoutFault) {
    // One NaN and one infinity are spread over positions, texture coordinates, the face normal and
    // the middle column of the patch, so that bounds, planes, texture shifts and subdivision all
    // meet them.
    const float nan = std::nanf(""), inf = HUGE_VALF;
    std::vector<Vec3> patch;
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++) patch.push_back({i == 1 ? nan : 32.0f * i, 32.0f * j, i == 1 ? inf : 0.0f});
    }
    MapBuilder map = RoomWith([&](MapBuilder& b) {
        b.AddDrawSurface(TestSupport::BSP_MST_PLANAR, 1,
                         {Vertex({nan, 0, 0}, inf, 0), Vertex({1, inf, 0}, 1, nan), Vertex({0, 1, -inf}, 0, 1)},
                         {0, 1, 2}, {nan, 0, 1});
        b.AddPatch(1, 3, 3, patch);
    });
    // The numbers in the entity text are hostile too: "nan" has to end up as 0 overbright bits,
    // and 1e30 is far beyond what an int can hold.
    map.file.entities = TestSupport::WorldspawnEntity({{"mapOverBrightBits", "nan"}, {"gridsize", "1e30 64 128"}});
    // The sanitizers of the test build turn any conversion of these into a failure.
    Load(map.Bytes());
    EXPECT_EQ(0, tr.mapOverBrightBits);
    // Both surfaces keep their place in the list; bad coordinates do not make the loader drop a
    // record.
    EXPECT_EQ(2, World().numSurfaces);
}

TEST_F(WorldSurfaces, LightmapNumbers) {
    struct Case {
        const char* name;
        bool storedLightmaps;
        bool deluxe;
        std::vector<std::pair<std::string, std::string>> cvars;
        int record, expected;
    };
    // record is the lightmap number stored in the map, expected the one after loading. With deluxe
    // mapping 4 becomes 2, but 1 is kept where plain halving would give 0. Stored lightmaps share
    // one atlas, so 4 becomes atlas 0. Vertex lighting clears the number to -1, except in the
    // deluxe case, where it still ends as 4 / 2 = 2.
    const Case cases[] = {
        {"external lightmaps", false, false, {}, 4, 4},
        {"deluxe: 1 stays", false, true, {}, 1, 1},
        {"deluxe: 4 halves", false, true, {}, 4, 2},
        {"stored lightmaps use the atlas", true, false, {}, 4, 0},
        {"no precomputed lighting", true, false, {{"r_precomputedLighting", "0"}}, 4, -1},
        {"vertex lighting", false, false, {{"r_vertexLighting", "1"}}, 4, -1},
        {"vertex lighting with deluxe maps", false, true, {{"r_vertexLighting", "1"}}, 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R_InitWorldState();
        // The common settings go first, so that the case's own pairs, set after them, win.
        for (const auto& cvar : WorldTest::WorldCvars())
            Set(cvar.first, cvar.second);
        for (const auto& cvar : c.cvars)
            Set(cvar.first, cvar.second);
        MapBuilder map = RoomWith([&](MapBuilder& b) {
            b.AddQuadFace(1, {0, 0, 0}, {64, 0, 0}, {0, 64, 0}, {0, 0, 1}, c.record);
        });
        // One tile is enough although the surface names lightmap 4: its presence alone switches
        // the loader from external lightmaps to the atlas.
        if (c.storedLightmaps) map.AddLightmap([](int, int) { return std::array<uint8_t, 3>{1, 2, 3}; });
        if (c.deluxe) map.file.entities = TestSupport::WorldspawnEntity({{"deluxeMapping", "1"}});
        Load(map.Bytes());
        EXPECT_EQ(c.expected, World().surfaces[0].lightmapNum);
    }
}

TEST_F(WorldSurfaces, EachLightmapOfAMaterialAsksForItsOwnRecord) {
    // One material over faces of external lightmaps 2, 5 and 2 again, and a
    // vertex-lit one: the finder is asked for each lightmap it is used with.
    MapBuilder map = RoomWith([&](MapBuilder& b) {
        // Lightmap 2 appears twice, with 5 between, so that the repeat is not simply the neighbour
        // of its first use.
        const int lightmaps[4] = {2, 5, 2, -1};
        for (int i = 0; i < 4; i++)
            b.AddQuadFace(1, {-200.0f + 32 * i, 0, 0}, {16, 0, 0}, {0, 16, 0}, {0, 0, 1}, lightmaps[i]);
    });
    Load(map.Bytes());
    const world_t& w = World();
    const int expected[4] = {2, 5, 2, -1};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(expected[i], w.surfaces[i].lightmapNum);
        EXPECT_STREQ("textures/a", w.surfaces[i].shader->name);
        EXPECT_EQ(expected[i], w.surfaces[i].shader->lightmapIndex);
    }
    // The same pointer, not just an equal record: the packing order of the world buffers goes by
    // material pointer, so a second record for the same pair would split what belongs together.
    EXPECT_EQ(w.surfaces[0].shader, w.surfaces[2].shader);
}

TEST_F(WorldSurfaces, SingleShaderSparesTheSky) {
    R_SetWorldMaterialFinder([](const char* name, shaderType_t kind, int lightmap) -> const worldMaterial_t* {
        // Surfaces keep the pointers returned here, so the records must outlive the call. Holding
        // them through unique_ptr keeps their addresses fixed when the vector grows.
        static std::vector<std::unique_ptr<worldMaterial_t>> made;
        made.push_back(std::make_unique<worldMaterial_t>());
        worldMaterial_t* m = made.back().get();
        // make_unique zeroes the record, so copying at most size - 1 characters leaves the name
        // terminated even when it is cut short.
        strncpy(m->name, name, sizeof(m->name) - 1);
        m->kind = kind;
        m->lightmapIndex = lightmap;
        m->isSky = strstr(name, "sky") != nullptr;
        return m;
    });
    Set("r_singleShader", "1");
    MapBuilder map = RoomWith([](MapBuilder& b) {
        // The sky's number is taken from the return value, since it follows the four materials
        // RoomWith has already added.
        int sky = b.AddShader("textures/sky", 0, 0);
        b.AddQuadFace(1, {0, 0, 0}, {64, 0, 0}, {0, 64, 0}, {0, 0, 1});
        b.AddQuadFace(sky, {0, 0, 64}, {64, 0, 0}, {0, 64, 0}, {0, 0, -1});
    });
    Load(map.Bytes());
    EXPECT_EQ(R_WorldDefaultMaterial(), World().surfaces[0].shader);
    EXPECT_STREQ("textures/sky", World().surfaces[1].shader->name);
    // Sky surfaces stay out of the world buffers.
    EXPECT_EQ(4, World().numVerts);
}

TEST_F(WorldSurfaces, MaterialsThatFailToLoadGiveTheDefault) {
    // The finder does return a record, but one flagged defaultShader. The loader has to test the
    // flag as well as the pointer, and use its own default material in place of the flagged
    // record.
    R_SetWorldMaterialFinder([](const char*, shaderType_t, int) -> const worldMaterial_t* {
        static worldMaterial_t missing;
        missing.defaultShader = true;
        return &missing;
    });
    Load(RoomWith([](MapBuilder& b) { b.AddQuadFace(1, {0, 0, 0}, {64, 0, 0}, {0, 64, 0}, {0, 0, 1}); }).Bytes());
    EXPECT_EQ(R_WorldDefaultMaterial(), World().surfaces[0].shader);
}

TEST_F(WorldSurfaces, StoredLightmapsFillTheAtlas) {
    struct Case {
        // A tile is 128 texels wide, so step, the number of tiles in a row, is edge / 128. An
        // atlas of 1024 holds 8 * 8 = 64 tiles; the 65th forces the edge to 2048 and the step to
        // 16.
        int count, edge, step;
    };
    // Static because the upload hook below captures nothing and still has to hand its result to
    // the test.
    static std::vector<uint8_t> atlas;
    static int atlasEdge;
    Image::Backend().upload = [](byte** pics, int, int, image_t* image, const imageParams_t& params) {
        // The light grid makes its two 3D images as well.
        if (image->type != IMAGE_TARGET_2D) return;
        EXPECT_STREQ("_fatlightmap0", image->name);
        EXPECT_EQ(IMG_LIGHTMAP | IMG_NOPICMIP, params.bits);
        EXPECT_EQ(WRAP_CLAMP, params.wrapType.s);
        atlasEdge = image->width;
        // The pixels are copied while the hook runs, so the checks after Load do not depend on how
        // long the loader keeps its buffer.
        atlas.assign(pics[0], pics[0] + static_cast<size_t>(image->width) * image->height * 4);
    };
    for (const Case& c : {Case{1, 1024, 8}, Case{64, 1024, 8}, Case{65, 2048, 16}}) {
        SCOPED_TRACE(c.count);
        R_InitWorldState();
        MapBuilder map = RoomWith([](MapBuilder&) {});
        // Every tile dark but the last, whose texels tell where they came from.
        std::string dark = TestSupport::LightmapBytes([](int, int) { return std::array<uint8_t, 3>{1, 1, 1}; });
        for (int i = 0; i < c.count - 1; i++)
            map.file.lightmaps += dark;
        int last = c.count - 1;
        // Red holds the tile's number, green the column and blue half the row, so a tile put in
        // the wrong place, or with its axes swapped, gives a different colour.
        map.AddLightmap([last](int x, int y) {
            return std::array<uint8_t, 3>{static_cast<uint8_t>(last), static_cast<uint8_t>(x),
                                          static_cast<uint8_t>(y / 2)};
        });
        Load(map.Bytes());
        EXPECT_EQ(c.edge, tr.fatLightmapSize);
        EXPECT_EQ(c.step, tr.fatLightmapStep);
        // This must hold before the atlas is indexed, because the offsets below are computed with
        // c.edge as the row length.
        ASSERT_EQ(c.edge, atlasEdge);
        // The last tile's texel (3, 40): r = tile, g = x, b = y / 2, each shifted by 2 bits.
        int tile = c.count - 1;
        // Tiles fill the atlas row by row. Tile 63 with step 8 lies at column 7, row 7, so the
        // texel is (899, 936); tile 64 with step 16 lies at column 0, row 4, so it is (3, 552).
        int px = (tile % c.step) * 128 + 3, py = (tile / c.step) * 128 + 40;
        const uint8_t* t = &atlas[(static_cast<size_t>(py) * c.edge + px) * 4];
        int expected[3] = {tile * 4, 3 * 4, 20 * 4};
        // Only red can pass 255 here, as green is 12 and blue 80. Tile 63 gives 252, 12, 80 and is
        // left alone; tile 64 gives 256, 12, 80, which scales down to 255, 11, 79. The divisor
        // comes from tile and not from expected[0], which the loop itself changes.
        if (tile * 4 > 255) {
            for (int& e : expected)
                e = e * 255 / (tile * 4);
        }
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(expected[k], t[k]) << k;
        EXPECT_EQ(255, t[3]);
        // Space no tile covers stays grey.
        const uint8_t* corner = &atlas[atlas.size() - 4];
        // With 64 tiles in an 8 by 8 atlas the last corner belongs to a tile, so only the counts 1
        // and 65 leave grey space to look at.
        if (c.count < c.step * c.step) {
            EXPECT_EQ(0x80, corner[0]);
            EXPECT_EQ(0x80, corner[3]);
        }
    }
    // The backend is shared by the whole program, so the hook is taken out again before other
    // tests load images.
    Image::Backend() = Image::TextureBackend();
}

TEST_F(WorldSurfaces, LightGrid) {
    {
        SCOPED_TRACE("a lump that does not fit gets the default grid");
        MapBuilder map = TestSupport::LitRoomMap();
        // An empty lump cannot match the number of points the room's bounds call for, which is
        // what makes the loader fall back.
        map.file.lightGrid.clear();
        Load(map.Bytes());
        const world_t& w = World();
        EXPECT_EQ(1, w.numLightGridPoints);
        EXPECT_FLOAT_EQ(100000, w.lightGridSize[0]);
        // The single default point stands for a cell 100000 wide centred on the world's origin, so
        // the grid starts at -100000 / 2.
        EXPECT_FLOAT_EQ(-50000, w.lightGridGLOrigin[2]);
        const uint8_t colour[4] = {64, 64, 64, 128}, direction[4] = {0, 0, 127, 0};
        EXPECT_EQ(0, memcmp(colour, w.lightGridData1, 4));
        EXPECT_EQ(0, memcmp(direction, w.lightGridData2, 4));
    }
    {
        SCOPED_TRACE("ambient red only, one empty point filled from its neighbours");
        R_InitWorldState();
        MapBuilder map = RoomWith([](MapBuilder&) {});
        // The grid's extent comes from the bounds of model 0. Points lie on multiples of the cell
        // size inside them: -64, 0 and 64 for a cell of 64 within -100 .. 100, and only 0 for a
        // cell of 128 within -50 .. 50.
        map.file.models[0].mins = {-100, -100, -50};
        map.file.models[0].maxs = {100, 100, 50};
        // 3 x 3 x 1 points from (-64, -64, 0).
        EXPECT_EQ((std::array<int, 3>{3, 3, 1}),
                  TestSupport::LightGridBounds({-100, -100, -50}, {100, 100, 50}, {64, 64, 128}));
        // Point 4 is the middle of the 3 by 3 layer. It is written black, which marks it as empty,
        // and is surrounded by equal red points, so their mean is the same red.
        for (int i = 0; i < 9; i++)
            map.file.lightGrid += i == 4 ? TestSupport::LightGridPoint({0, 0, 0}, {0, 0, 0}, 0, 0)
                                         : TestSupport::LightGridPoint({255, 0, 0}, {0, 0, 0}, 0, 0);
        Load(map.Bytes());
        const world_t& w = World();
        EXPECT_FLOAT_EQ(-64, w.lightGridOrigin[0]);
        EXPECT_FLOAT_EQ(0, w.lightGridOrigin[2]);
        ASSERT_EQ(9, w.numLightGridPoints);
        // 1020 normalised back to 255, then 127.5 rounds to the even 128.
        const uint8_t red[4] = {128, 0, 0, 255}, up[4] = {128, 128, 255, 0};
        EXPECT_EQ(0, memcmp(red, w.lightGridData1, 4));
        EXPECT_EQ(0, memcmp(up, w.lightGridData2, 4));
        // The middle point takes the mean of its lit neighbours.
        EXPECT_EQ(0, memcmp(red, w.lightGridData1 + 4 * 4, 4));
        // The scale turns a distance in world units into a texture coordinate: three points 64
        // apart cover 192 units, which map to 1.
        EXPECT_FLOAT_EQ(1.0f / (64 * 3), w.lightGridGLScale[0]);
    }
}

TEST_F(WorldSurfaces, GridsLeaveTheHeapForTheHunk) {
    std::vector<Vec3> bump;
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++)
            bump.push_back({64.0f * i, 64.0f * j, i == 1 ? 20.0f : 0.0f});
    }
    // Both settings are tried because the grids have to reach the hunk whether or not the
    // stitching step runs.
    for (const char* stitch : {"1", "0"}) {
        SCOPED_TRACE(stitch);
        R_InitWorldState();
        // The hunk is emptied as well as the world state, so the second load does not pile up on
        // top of the first.
        Hunk_Clear();
        Set("r_stitchCurves", stitch);
        Load(RoomWith([&](MapBuilder& b) { b.AddPatchWithLod(1, 3, 3, bump, {0, 0, 0}, {128, 128, 20}); }).Bytes());
        const gridSurface_t* grid = Surface<gridSurface_t>(0);
        Hunk::Stats stats = Hunk::GetStats();
        // The stats are read after Load, and a pointer passes when it lies in the half-open range
        // from base to base + total. The grid, its vertices and its error table are separate
        // pointers, so each is checked.
        auto inHunk = [&](const void* p) {
            auto* b = static_cast<const unsigned char*>(p);
            return b >= stats.base && b < stats.base + stats.total;
        };
        EXPECT_TRUE(inHunk(grid));
        EXPECT_TRUE(inHunk(grid->verts));
        EXPECT_TRUE(inHunk(grid->widthLodError));
        // The patch is curved across its width and straight along its height, so the width is
        // subdivided to 5 columns while the 3 control rows reduce to the 2 end rows.
        EXPECT_EQ(5, grid->width);
        EXPECT_EQ(2, grid->height);
        // The LoD box's centre and the distance to its mins.
        EXPECT_FLOAT_EQ(64, grid->lodOrigin[0]);
        EXPECT_FLOAT_EQ(10, grid->lodOrigin[2]);
        // The box runs from 0, 0, 0 to 128, 128, 20, so its centre is 64, 64, 10 and the radius
        // sqrt(64 * 64 + 64 * 64 + 10 * 10), about 91.06.
        EXPECT_FLOAT_EQ(std::sqrt(64.0f * 64 * 2 + 100), grid->lodRadius);
    }
}

TEST_F(WorldSurfaces, SharedVertexesKeepTheFrameOfTheirLastTriangle) {
    // Two triangles whose textures run differently, over vertexes of their
    // own normals: 0 and 2 are shared, and take the second triangle's frame.
    std::vector<BspVertex> verts = {Vertex({0, 0, 8}, 0, 0), Vertex({16, 0, 8}, 1, 0), Vertex({16, 16, 8}, 1, 1),
                                    Vertex({0, 16, 8}, 0.25f, 2)};
    verts[2].normal = {0.6f, 0, 0.8f};
    verts[3].normal = {0, 0.6f, 0.8f};
    MapBuilder map = RoomWith([&](MapBuilder& b) {
        b.AddDrawSurface(TestSupport::BSP_MST_TRIANGLE_SOUP, 1, verts, {0, 1, 2, 0, 2, 3});
    });
    Load(map.Bytes());
    const triangleSurface_t* soup = Surface<triangleSurface_t>(0);
    ASSERT_EQ(SF_TRIANGLES, soup->surfaceType);
    ASSERT_EQ(4, soup->numVerts);
    // Works out the packed frame vertex v should have if triangle t decided it: tangent and
    // binormal come from the triangle, the normal from the vertex. It reads the loaded positions
    // and texture coordinates and uses the renderer's own helpers, so the test pins which triangle
    // wins and not the packing itself.
    auto frame = [&](int t, int v) {
        const worldVertex_t* dv = soup->verts;
        const int32_t* i = soup->triangles[t].indexes;
        vec3_t tangent, binormal;
        R_CalcTriangleTangents(tangent, binormal, dv[i[0]].xyz, dv[i[1]].xyz, dv[i[2]].xyz, dv[i[0]].st, dv[i[1]].st,
                               dv[i[2]].st);
        std::array<int16_t, 4> q;
        R_TangentFrameToQTangent(tangent, binormal, dv[v].normal, q.data());
        return q;
    };
    // The triangles' frames differ, and so do the normals' packings.
    ASSERT_NE(frame(0, 0), frame(1, 0));
    ASSERT_NE(frame(1, 0), frame(1, 2));
    // The number of the last triangle that uses each vertex. The triangles are 0 1 2 and 0 2 3, so
    // vertex 1 belongs to the first alone and the others end with the second.
    const int lastTriangle[4] = {1, 0, 1, 1};
    for (int v = 0; v < 4; v++) {
        std::array<int16_t, 4> q;
        memcpy(q.data(), soup->verts[v].qtangent, sizeof(q));
        EXPECT_EQ(frame(lastTriangle[v], v), q) << v;
    }
}

// What the buffer seam was given.
struct Uploaded {
    std::string vboName, iboName;
    std::vector<worldGpuVertex_t> vertices;
    std::vector<int32_t> indexes;
    int calls = 0;
};
// A function static lets the uploader, which captures nothing, and the tests reach the same
// record.
Uploaded& LastUpload() {
    static Uploaded u;
    return u;
}

class WorldBuffers : public WorldTest::WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        // The record outlives a single test, so it is cleared here; otherwise the count of calls
        // would carry over from the test before.
        LastUpload() = Uploaded();
        // The vertex and index arrays are copied, so the record stays valid after the loader is
        // done with them. The two output pointers are left untouched, and no GPU buffer is made.
        R_SetWorldBufferUploader([](const worldBufferData_t& data, VBO_t**, IBO_t**) {
            Uploaded& u = LastUpload();
            u.vboName = data.vboName;
            u.iboName = data.iboName;
            u.vertices = *data.vertices;
            u.indexes = *data.indexes;
            u.calls++;
        });
    }
    // Two faces of material a in the room's leaves, and one of material b.
    static MapBuilder ThreeFaces() {
        // Material b stands between the two faces of a, so packing in map order would keep the a
        // faces apart and the tests would notice.
        return RoomWith([](MapBuilder& b) {
            b.AddQuadFace(1, {-200, -200, -100}, {16, 0, 0}, {0, 16, 0}, {0, 0, 1});
            b.AddQuadFace(2, {-200, -160, -100}, {16, 0, 0}, {0, 16, 0}, {0, 0, 1});
            b.AddQuadFace(1, {-160, -200, -100}, {16, 0, 0}, {0, 16, 0}, {0, 0, 1});
        });
    }
};

TEST_F(WorldBuffers, SurfacesArePackedInMaterialOrder) {
    Load(ThreeFaces().Bytes());
    const world_t& w = World();
    const Uploaded& u = LastUpload();
    ASSERT_EQ(1, u.calls);
    EXPECT_EQ("staticWorld_VBO 0", u.vboName);
    EXPECT_EQ("staticWorld_IBO 0", u.iboName);
    ASSERT_EQ(12u, u.vertices.size());
    ASSERT_EQ(18u, u.indexes.size());
    EXPECT_EQ(12, w.numVerts);
    EXPECT_EQ(6, w.numTriangles);
    // Both faces of one material lie next to each other.
    const faceSurface_t* a1 = Surface<faceSurface_t>(0);
    const faceSurface_t* b = Surface<faceSurface_t>(1);
    const faceSurface_t* a2 = Surface<faceSurface_t>(2);
    // Materials are ordered by address, which can differ from run to run, so both outcomes are
    // accepted. Either a's faces start at vertices 0 and 4 and b's at 8, or b's starts at 0 and
    // a's at 4 and 8.
    bool aFirst = w.surfaces[0].shader < w.surfaces[1].shader;
    EXPECT_EQ(aFirst ? 0 : 4, a1->firstVert);
    EXPECT_EQ(aFirst ? 4 : 8, a2->firstVert);
    EXPECT_EQ(aFirst ? 8 : 0, b->firstVert);
    // A quad has 4 vertices and 2 triangles, so a face that starts at vertex 4 starts at triangle
    // 2.
    EXPECT_EQ(a1->firstVert / 4 * 2, a1->firstTriangle);
    // Indexes point into the world array, and the vertices are the faces'.
    for (int t = 0; t < 2; t++) {
        for (int k = 0; k < 3; k++) {
            int index = u.indexes[(b->firstTriangle + t) * 3 + k];
            // A face's own triangles count from its first vertex; the packed copy adds firstVert.
            // The world's triangle array has to hold the same shifted numbers as the uploaded
            // indexes.
            EXPECT_EQ(b->triangles[t].indexes[k] + b->firstVert, index);
            EXPECT_EQ(index, w.triangles[b->firstTriangle + t].indexes[k]);
        }
    }
    // The last vertex of b's face is the corner opposite its start: -200 + 16 = -184 and -160 + 16
    // = -144.
    const worldGpuVertex_t& v = u.vertices[b->firstVert + 3];
    EXPECT_FLOAT_EQ(-184, v.xyz[0]);
    EXPECT_FLOAT_EQ(-144, v.xyz[1]);
    EXPECT_EQ(255, v.color[0]);
    // Texture coordinates 1, 1 and lightmap coordinates 1, 1 as half floats.
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(0x3C00, v.texCoords[k]) << k;
    EXPECT_EQ(0, memcmp(v.qtangent, b->verts[3].qtangent, sizeof(v.qtangent)));
    // Surfaces start at -1, so a first visit counted from 0 is not mistaken for one already made.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(-1, w.surfaces[i].visitCount);
}

TEST_F(WorldBuffers, LeafSurfacesMergeUnlessTurnedOff) {
    Load(ThreeFaces().Bytes());
    const world_t& w = World();
    // The two faces of material a share leaves: every leaf listing both
    // draws them as one merged surface over their joined index range.
    ASSERT_GT(w.numMergedSurfaces, 0);
    const auto* mesh = reinterpret_cast<const vboMeshSurface_t*>(w.mergedSurfaces[0].data);
    EXPECT_EQ(SF_VBO_MESH, mesh->surfaceType);
    // Two quads of 6 indexes and 4 vertices each. They can be drawn as one range only because
    // packing put them next to each other, so the range starts at the lower of their first
    // triangles, times 3.
    EXPECT_EQ(12, mesh->numIndexes);
    EXPECT_EQ(8, mesh->numVerts);
    EXPECT_EQ(std::min(Surface<faceSurface_t>(0)->firstTriangle, Surface<faceSurface_t>(2)->firstTriangle) * 3,
              mesh->firstIndex);
    EXPECT_STREQ("textures/a", mesh->shader->name);
    EXPECT_FLOAT_EQ(-200, mesh->bounds[0][0]);
    // The joined bounds reach the far edge of the second face, -160 + 16 = -144.
    EXPECT_FLOAT_EQ(-144, mesh->bounds[1][0]);
    bool pointsAtMerged = false;
    // viewSurfaces runs parallel to markSurfaces, and an entry that differs has been replaced by a
    // merged surface. Face 1 is the lone face of material b, so its entries must not be replaced.
    for (int i = 0; i < w.numMarkSurfaces; i++) {
        if (w.viewSurfaces[i] != w.markSurfaces[i]) {
            pointsAtMerged = true;
            EXPECT_NE(&w.surfaces[1], w.markSurfaces[i]);
        }
    }
    EXPECT_TRUE(pointsAtMerged);

    // With merging turned off the two lists have to match entry by entry, so code that walks
    // viewSurfaces needs no special case.
    R_InitWorldState();
    Set("r_mergeLeafSurfaces", "0");
    Load(ThreeFaces().Bytes());
    EXPECT_EQ(0, World().numMergedSurfaces);
    for (int i = 0; i < World().numMarkSurfaces; i++)
        EXPECT_EQ(World().markSurfaces[i], World().viewSurfaces[i]);
}

TEST_F(WorldBuffers, InterleavedMaterialsOfALeafFormOneGroupEach) {
    // One leaf listing a, b, a, b, ... and a lone face of a third material.
    MapBuilder map = RoomWith([](MapBuilder& b) {
        // Even faces take material a and odd ones b, 20 of each. They are 4 wide and 8 apart, so
        // none overlap.
        for (int i = 0; i < 40; i++) b.AddQuadFace(1 + (i & 1), {-200.0f + 8 * i, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 1});
        b.AddQuadFace(3, {0, 100, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 1});
    });
    // The lone face's material must be drawn to take part.
    map.file.shaders[3].surfaceFlags = 0;
    Load(map.Bytes());
    const world_t& w = World();
    // Two groups, not one for each run of equal neighbours: the alternating list has no two
    // neighbours of one material.
    ASSERT_EQ(2, w.numMergedSurfaces);
    for (int m = 0; m < 2; m++) {
        const auto* mesh = reinterpret_cast<const vboMeshSurface_t*>(w.mergedSurfaces[m].data);
        // 20 quads come to 120 indexes and 80 vertices in each group.
        EXPECT_EQ(20 * 6, mesh->numIndexes);
        EXPECT_EQ(20 * 4, mesh->numVerts);
    }
    // The lone face keeps its own entry in the leaf's list.
    int lone = 0;
    // The third material has a single face, number 40, and a group needs at least two surfaces, so
    // this face has to appear in the list as itself.
    for (int i = 0; i < w.numMarkSurfaces; i++) lone += w.viewSurfaces[i] == &w.surfaces[40];
    EXPECT_GT(lone, 0);
}

TEST_F(WorldBuffers, GroupsFollowTheFirstLeafThatJoinsASurface) {
    // Faces 0, 1 and 3 of material a, 2 and 4 of b. Leaf 0 lists 0, 2, 3
    // and 0 again: a joins 0 and 3 (the second 0 is the same surface, which
    // keeps its first place), b has 2 alone, which leaves 2 free. Leaf 1
    // lists 2, 1 and 4: b joins 2 and 4, a has 1 alone.
    MapBuilder map = RoomWith([](MapBuilder& b) {
        const int materials[5] = {1, 1, 2, 1, 2};
        for (int i = 0; i < 5; i++)
            b.AddQuadFace(materials[i], {-200.0f + 32 * i, 0, 0}, {16, 0, 0}, {0, 16, 0}, {0, 0, 1});
    });
    ASSERT_GE(map.file.leafs.size(), 2u);
    // The builder's own lists are emptied first, so that leaves beyond the two filled below cannot
    // form groups of their own.
    for (auto& leaf : map.file.leafs) leaf.numLeafSurfaces = 0;
    // Entries 0 to 3 are leaf 0 and entries 4 to 6 leaf 1, which is how the ranges below divide
    // the list.
    map.file.leafSurfaces = {0, 2, 3, 0, 2, 1, 4};
    map.file.leafs[0].firstLeafSurface = 0;
    map.file.leafs[0].numLeafSurfaces = 4;
    map.file.leafs[1].firstLeafSurface = 4;
    map.file.leafs[1].numLeafSurfaces = 3;
    Load(map.Bytes());
    const world_t& w = World();
    ASSERT_EQ(2, w.numMergedSurfaces);
    // mergedInto leads from a world surface to the merged one that contains it and stays null for
    // a surface that joined no group, as face 1 shows.
    const bspSurface_t* a = w.surfaces[0].mergedInto;
    const bspSurface_t* b = w.surfaces[2].mergedInto;
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, w.surfaces[3].mergedInto);
    EXPECT_EQ(b, w.surfaces[4].mergedInto);
    EXPECT_EQ(nullptr, w.surfaces[1].mergedInto);
    // A group is packed in the order of its surfaces' places in the leaf.
    EXPECT_LT(Surface<faceSurface_t>(0)->firstVert, Surface<faceSurface_t>(3)->firstVert);
    for (const bspSurface_t* merged : {a, b}) {
        const auto* mesh = reinterpret_cast<const vboMeshSurface_t*>(merged->data);
        EXPECT_EQ(12, mesh->numIndexes);
        EXPECT_EQ(8, mesh->numVerts);
    }
    // Leaf 0 draws merged a, merged b, merged a twice; leaf 1 b, face 1, b.
    const bspSurface_t* expected[7] = {a, b, a, a, b, &w.surfaces[1], b};
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(expected[i], w.viewSurfaces[i]) << i;
}

TEST_F(WorldBuffers, SkyAndPortalWorldsHaveNoBuffers) {
    R_SetWorldMaterialFinder([](const char* name, shaderType_t kind, int) -> const worldMaterial_t* {
        static worldMaterial_t sky, portal;
        // "textures/a" becomes the sky and the other names the portal, so the three faces cover
        // both kinds that stay out of the buffers.
        worldMaterial_t& m = strstr(name, "/a") ? sky : portal;
        m.kind = kind;
        m.isSky = &m == &sky;
        m.isPortal = &m == &portal;
        return &m;
    });
    Load(ThreeFaces().Bytes());
    // With nothing to pack the uploader is not called at all, rather than being called with empty
    // arrays.
    EXPECT_EQ(0, LastUpload().calls);
    EXPECT_EQ(0, World().numVerts);
    EXPECT_EQ(0, World().numMergedSurfaces);
    // The visit counters have to be set up even when no buffers are built.
    for (int i = 0; i < World().numSurfaces; i++)
        EXPECT_EQ(-1, World().surfaces[i].visitCount);
}

} // namespace
