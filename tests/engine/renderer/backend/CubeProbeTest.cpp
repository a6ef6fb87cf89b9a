// Cube probes: the position hash, placement at leaf centres, a build in a
// room of six coloured walls whose faces hold those walls, the nearest-probe
// look-ups, and a reflective wall drawn from the probe's cube map.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/Command.h"
#include "engine/renderer/ColourRoom.h"
#include "engine/renderer/FrameCheck.h"
#include "engine/renderer/FrameReadBack.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/backend/tr_cubeprobe.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/images/tr_image_registry.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/tr_local.h"
#include "engine/renderer/world/WorldTestHelpers.h"
#include "support/ImageWriter.h"
#include "support/LogCapture.h"

namespace {

using namespace FrameCheck;
using ColourRoom::Wall;
using ColourRoom::WALL;

TEST(CubeProbeHash, BucketsOfKnownPositions) {
    struct hashCase_t {
        vec3_t position;
        uint32_t bucket;
    };
    // (0, 0, 0): two additions of 0xFFFFFFFF wrap to 0xFFFFFFFE, mod 7919.
    const hashCase_t cases[] = {{{0, 0, 0}, 2616}, {{1, 2, 3}, 3029}, {{-100.5f, 64, 300}, 7338}};
    for (const hashCase_t& c : cases) EXPECT_EQ(c.bucket, R_CubeProbeHash(c.position));
}

// Face forward axes in build order, and the wall each one looks at.
const int faceWall[6] = {0, 1, 3, 2, 5, 4};

// A view from the eye along +x, drawn and waited for; the frame stays open
// so that its pixels can be read. Returns the window's centre.
Rgb DrawAlongX(refExports_t* re, const vec3_t eye) {
    re->BeginFrame();
    re->ClearScene();
    const vec3_t forward = {1, 0, 0};
    refSceneDef_t scene = LevelScene(eye, forward, 0, 73.74f);
    re->RenderScene(&scene);
    R_SyncRenderThread();
    if (tess.numIndexes) Tess_End();
    return ColourRoom::Pixel(320, 240);
}

class CubeProbes : public PakFilesRenderer {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"r_reflectionMapping", "1"}};
    }
    void SetUp() override {
        // The +x wall is a diamond of reflective material in a frame.
        auto files = ColourRoom::Files(ColourRoom::RoomMap(7, "textures/shiny"),
                                       "textures/shiny\n{\n{\nreflectionMap env/cube\n}\n}\n");
        // The stage's own cube map, which the nearest probe's replaces.
        for (const char* side : {"px", "nx", "py", "ny", "pz", "nz"})
            files.emplace_back(std::string("env/cube_") + side + ".png",
                               TestSupport::PngFile(TestSupport::Solid(4, 4, 30, 200, 90, 255)));
        StartWith("probes", files, 96 << 20);
        re->LoadWorld("maps/room.bsp");
        ASSERT_NE(nullptr, tr.world);
    }
    void TearDown() override {
        Cvar_SetString("r_reflectionMapping", nullptr);
        PakFilesRenderer::TearDown();
    }
    static Rgb FacePixel(int face, int x, int y) {
        const uint8_t* p = &R_CubeProbeFace(face)[(y * CUBE_PROBE_SIZE + x) * 4];
        return {p[0], p[1], p[2]};
    }
};

TEST_F(CubeProbes, PlacementTakesLeafCentresOfAreasOnly) {
    R_PlaceCubeProbes();
    ASSERT_TRUE(R_HasCubeProbeHash());
    // Every leaf outside the room has no area: the room's own leaf remains.
    ASSERT_EQ(1u, R_CubeProbes().size());
    const vec3_t centre = {0, 0, 0};
    EXPECT_TRUE(VectorCompare(R_CubeProbes()[0]->origin, centre));
    cubemapProbe_t *nearest, *second;
    // Found from anywhere, not only from its own position.
    const float from[][3] = {{0, 0, 0}, {1, 0, 0}, {-100, 37, 5}, {4000, -9000, 100}};
    for (const auto& point : from) {
        R_FindTwoNearestCubeMaps(point, &nearest, &second);
        EXPECT_EQ(R_CubeProbes()[0], nearest);
        EXPECT_EQ(nullptr, second) << "one probe: no second";
    }
}

TEST_F(CubeProbes, BuiltFacesHoldTheSurroundingWalls) {
    R_BuildCubeMaps();
    ASSERT_EQ(1u, R_CubeProbes().size());
    const cubemapProbe_t* probe = R_CubeProbes()[0];
    ASSERT_NE(nullptr, probe->cubemap);
    EXPECT_EQ(CUBE_PROBE_SIZE, probe->cubemap->width);
    // Face 0 looks at the +x wall, whose middle is the reflective diamond.
    for (int face = 1; face < 6; ++face) {
        SCOPED_TRACE(face);
        ExpectNear(FacePixel(face, 16, 16), Wall(faceWall[face]), 3, "face centre");
        ExpectNear(FacePixel(face, 2, 29), Wall(faceWall[face]), 3, "towards a corner");
        EXPECT_EQ(std::max({WALL[faceWall[face]][0], WALL[faceWall[face]][1], WALL[faceWall[face]][2]}),
                  R_CubeProbeFace(face)[(16 * CUBE_PROBE_SIZE + 16) * 4 + 3])
            << "alpha is the largest colour byte";
    }
    ExpectNear(FacePixel(0, 1, 1), Wall(0), 3, "face 0 corner: the frame around the diamond");

    // The uploaded cube map holds the faces: -x, the second face, is the -x wall.
    std::vector<uint8_t> texels = ReadCubeFace(probe->cubemap->texnum, GL_TEXTURE_CUBE_MAP_NEGATIVE_X, CUBE_PROBE_SIZE);
    const uint8_t* t = &texels[(16 * CUBE_PROBE_SIZE + 16) * 4];
    ExpectNear({t[0], t[1], t[2]}, Wall(1), 3, "uploaded -x face");
}

TEST_F(CubeProbes, ReflectiveWallShowsTheNearestProbe) {
    R_BuildCubeMaps();
    ASSERT_EQ(1u, R_CubeProbes().size());
    const vec3_t eye = {0, 0, 0};
    Rgb centre = DrawAlongX(re, eye), frame = ColourRoom::Pixel(320 + 250, 240);
    re->EndFrame(nullptr, nullptr);
    // Straight ahead the wall reflects the view back: the probe's -x face,
    // the wall behind the eye.
    ExpectNear(centre, Wall(1), 4, "reflected centre");
    ExpectNear(frame, Wall(0), 3, "the frame is not reflective");
    EXPECT_EQ(R_CubeProbes()[0]->cubemap, R_CurrentCubeImage());

    // A surface 100 units from the probe still reflects it: the view from
    // there sees the same -x face straight ahead.
    const vec3_t away = {-100, 0, 0};
    centre = DrawAlongX(re, away);
    re->EndFrame(nullptr, nullptr);
    ExpectNear(centre, Wall(1), 4, "reflected centre from 100 units away");
    EXPECT_EQ(R_CubeProbes()[0]->cubemap, R_CurrentCubeImage());

    // Without probes the reflection falls back on "_autoCube".
    R_ShutdownCubeProbes();
    R_BindNearestCubeMap(eye);
    EXPECT_EQ(R_Builtins().autoCubeImage, R_CurrentCubeImage());
}

// The diamond's normal map leans its normals 40 degrees, which would turn
// the reflection onto a side wall; the stage's normal scale flattens them
// again, so the wall reflects the view straight back as a flat one does.
class ScaledNormalCubeProbes : public CubeProbes {
protected:
    void SetUp() override {
        auto files = ColourRoom::Files(ColourRoom::RoomMap(7, "textures/shiny"),
                                       "textures/shiny\n{\n{\nnormalMap gfx/leaning_n\nnormalScale 0 0 1\n"
                                       "reflectionMap env/cube\n}\n}\n");
        for (const char* side : {"px", "nx", "py", "ny", "pz", "nz"})
            files.emplace_back(std::string("env/cube_") + side + ".png",
                               TestSupport::PngFile(TestSupport::Solid(4, 4, 30, 200, 90, 255)));
        files.emplace_back("gfx/leaning_n.png", TestSupport::PngFile(TestSupport::Solid(4, 4, 209, 128, 225, 255)));
        StartWith("probes", files, 96 << 20);
        re->LoadWorld("maps/room.bsp");
        ASSERT_NE(nullptr, tr.world);
    }
};

TEST_F(ScaledNormalCubeProbes, TheNormalScaleReachesTheReflection) {
    const shader_t* shiny = R_FindShader("textures/shiny", SHADER_3D_STATIC, 0);
    ASSERT_TRUE(shiny->stages[0]);
    ASSERT_EQ(ST_COLLAPSE_reflection_CB, shiny->stages[0]->type);
    ASSERT_TRUE(shiny->stages[0]->enableNormalMapping);
    R_BuildCubeMaps();
    ASSERT_EQ(1u, R_CubeProbes().size());
    const vec3_t eye = {0, 0, 0};
    const Rgb centre = DrawAlongX(re, eye);
    re->EndFrame(nullptr, nullptr);
    ExpectNear(centre, Wall(1), 4, "reflected centre");
}

// Reflection mapping is off by default: the reflective diamond draws
// nothing, so the view's clear colour (black) shows through it.
class CubeProbesOff : public CubeProbes {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override { return {}; }
};

TEST_F(CubeProbesOff, ReflectiveWallIsNotDrawn) {
    ASSERT_EQ(0, r_reflectionMapping->integer);
    R_BuildCubeMaps();
    const vec3_t eye = {0, 0, 0};
    Rgb centre = DrawAlongX(re, eye), frame = ColourRoom::Pixel(320 + 250, 240);
    re->EndFrame(nullptr, nullptr);
    ExpectNear(centre, {0, 0, 0}, 0, "nothing drawn over the clear colour");
    ExpectNear(frame, Wall(0), 3, "the frame around it");
}

TEST_F(CubeProbes, ARebuildFreesTheEarlierCubeMapsAndKeepsThemNameless) {
    R_BuildCubeMaps();
    ASSERT_EQ(1u, R_CubeProbes().size());
    image_t* first = R_CubeProbes()[0]->cubemap;
    ASSERT_NE(nullptr, first);
    GLuint texture = first->texnum;
    EXPECT_STREQ("_autoCube0", first->name);
    // A material naming "_autoCube0" never finds a probe's image.
    EXPECT_EQ(nullptr, R_FindImage("_autoCube0"));
    size_t images = Image::Images().list.size();
    R_BuildCubeMaps();
    R_SyncRenderThread();
    EXPECT_EQ(images, Image::Images().list.size());
    EXPECT_FALSE(glIsTexture(texture) && texture != R_CubeProbes()[0]->cubemap->texnum);
}

// Lit, normal-mapped surfaces reflect the probes nearest to them in their
// specular term: the nearest probe's cube map on unit 7, the white cube
// standing in for a second one on unit 8.
class LitCubeProbes : public PakFilesRenderer {
protected:
    void SetUp() override {
        auto files = ColourRoom::Files(ColourRoom::RoomMap(7, "textures/lit"),
                                       "textures/lit\n{\ndiffuseMap gfx/white\nnormalMap gfx/flat\n}\n");
        files.emplace_back("gfx/flat.png", TestSupport::PngFile(TestSupport::Solid(4, 4, 128, 128, 255, 255)));
        StartWith("litprobes", files, 96 << 20);
        re->LoadWorld("maps/room.bsp");
        ASSERT_NE(nullptr, tr.world);
    }
};

TEST_F(LitCubeProbes, TheNearestProbesGoToTheSpecularUnits) {
    shader_t* lit = R_FindShader("textures/lit", SHADER_3D_STATIC, 0);
    ASSERT_TRUE(lit->stages[0]);
    ASSERT_TRUE(lit->stages[0]->enableNormalMapping);
    R_BuildCubeMaps();
    ASSERT_EQ(1u, R_CubeProbes().size());
    const image_t* cube = R_CubeProbes()[0]->cubemap;
    ASSERT_NE(nullptr, cube);
    const vec3_t eye = {0, 0, 0};
    DrawAlongX(re, eye);
    re->EndFrame(nullptr, nullptr);
    EXPECT_EQ(cube->texnum, glstate.boundTextures[7]);
    EXPECT_EQ(R_Builtins().whiteCubeImage->texnum, glstate.boundTextures[8]);
}

} // namespace

namespace {

// Probes closer than their spacing to an earlier one are not made, however
// the positions hash.
class CubeProbePlacement : public WorldTest::WorldFixture {};

TEST_F(CubeProbePlacement, LeafCentresWithinTheSpacingShareAProbe) {
    // Three leaves along x; their centres lie at -256, 50 and 306.
    TestSupport::BspFile f = WorldTest::ThreeClusterFile();
    Load(f.Bytes());
    R_PlaceCubeProbes();
    // 50 is 306 from -256: a probe; 306 is exactly 256 from 50: none.
    ASSERT_EQ(2u, R_CubeProbes().size());
    std::vector<float> xs;
    for (const cubemapProbe_t* probe : R_CubeProbes()) xs.push_back(probe->origin[0]);
    std::sort(xs.begin(), xs.end());
    EXPECT_FLOAT_EQ(-256, xs[0]);
    EXPECT_FLOAT_EQ(50, xs[1]);
    // The nearest two of a point beyond the last leaf.
    cubemapProbe_t *nearest, *second;
    const vec3_t beyond = {900, 0, 0};
    R_FindTwoNearestCubeMaps(beyond, &nearest, &second);
    ASSERT_NE(nullptr, nearest);
    ASSERT_NE(nullptr, second);
    EXPECT_FLOAT_EQ(50, nearest->origin[0]);
    EXPECT_FLOAT_EQ(-256, second->origin[0]);
    R_ShutdownCubeProbes();
}

} // namespace

namespace {

class CubeProbesWithoutWorld : public StartedRenderer {};

TEST_F(CubeProbesWithoutWorld, BuildDoesNothing) {
    R_ShutdownCubeProbes();
    LogCapture log;
    Cmd::ExecuteCommand("buildcubemaps");
    EXPECT_TRUE(R_CubeProbes().empty());
    EXPECT_FALSE(R_HasCubeProbeHash());
    EXPECT_FALSE(log.Has("pre-rendering")) << log.Text();
}

} // namespace
