// Entities lit from the lit room's light grid under Xvfb: an MD3 model with
// an upright face towards the fixed camera and a level face below it, and a
// sprite seen from above. The upright face takes the grid's ambient light
// only (its normal is across the grid's light from above), the level face
// ambient plus directed, the sprite ambient plus directed times the cosine
// between its normal and the light; all times their diffuse map. The
// sprite's frame against a reviewed golden image. A view seen again in
// later frames still draws the world. Without and with the render thread.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/renderer/FrameCheck.h"
#include "engine/renderer/FrameReadBack.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/backend/tr_light_setup.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/images/tr_image_registry.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/world/tr_bsp.h"
#include "support/BspWriter.h"
#include "support/ImageWriter.h"
#include "support/Md3Writer.h"

namespace {

using namespace FrameCheck;

constexpr int WIDTH = 640, HEIGHT = 480;
const uint8_t WALL[3] = {200, 160, 250};
const uint8_t SKIN[3] = {100, 120, 140};
// Packed MD3 normals: (longitude step << 8) | step from +z, 255 steps a turn.
constexpr uint16_t NORMAL_UP = 0;
constexpr uint16_t NORMAL_TOWARDS_CAMERA = 128 << 8 | 64; // about -x

// Two quads of one surface: upright at x = 96 right of the view's middle,
// level at z = -48 on its left.
// With sphere, a frame sphere that holds both quads.
TestSupport::Md3File Wedge(bool sphere = false) {
    TestSupport::Md3File f;
    TestSupport::Md3Surface s;
    s.shader = "models/test/skin";
    s.numVerts = 8;
    s.positions = {{96, -48, -24}, {96, -8, -24}, {96, -8, 24}, {96, -48, 24},
                   {64, 8, -48},   {160, 8, -48}, {160, 56, -48}, {64, 56, -48}};
    s.normals.assign(4, NORMAL_TOWARDS_CAMERA);
    s.normals.insert(s.normals.end(), 4, NORMAL_UP);
    s.st = {{0, 1}, {1, 1}, {1, 0}, {0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}};
    s.triangles = {0, 2, 1, 0, 3, 2, 4, 6, 5, 4, 7, 6};
    f.surfaces.push_back(s);
    f.frameBounds.push_back({{{64, -48, -48}, {160, 56, 24}}});
    if (sphere) f.frameSpheres.push_back({112, 4, -12, 80});
    return f;
}

// The lit room with a grid whose ambient red grows along x, cell by cell.
TestSupport::MapBuilder GradedRoomMap() {
    TestSupport::MapBuilder b = TestSupport::LitRoomMap();
    const TestSupport::Vec3 spacing = {64, 64, 128};
    const auto& world = b.file.models.at(0);
    std::array<int, 3> bounds = TestSupport::LightGridBounds(world.mins, world.maxs, spacing);
    b.file.lightGrid.clear();
    for (int z = 0; z < bounds[2]; ++z)
        for (int y = 0; y < bounds[1]; ++y)
            for (int x = 0; x < bounds[0]; ++x)
                b.file.lightGrid += TestSupport::LightGridPoint({static_cast<uint8_t>(10 + 6 * x), 30, 40},
                                                                {60, 60, 60}, 0, 0);
    return b;
}

class WorldModelTest : public PakFilesRenderer, public testing::WithParamInterface<bool> {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"r_smp", GetParam() ? "1" : "0"}};
    }
    void SetUp() override {
        StartWith("worldmodel",
                  {{"maps/room.bsp", TestSupport::LitRoomMap().Bytes()},
                   {"maps/graded.bsp", GradedRoomMap().Bytes()},
                   {"scripts/room.shader", "textures/wall\n{\ndiffuseMap textures/wall_d\n}\n"
                                            "models/test/skin\n{\ncull none\n{\ndiffuseMap models/test/skin_d\n}\n}\n"
                                            "lights/flat\n{\n{\nstage attenuationMapZ\nclampmap lights/white\n}\n"
                                            "{\nstage attenuationMapXY\nclampmap lights/white\nrgbGen entity\n}\n}\n"},
                   {"lights/white.png", TestSupport::PngFile(TestSupport::Solid(4, 4, 255, 255, 255, 255))},
                   {"textures/wall_d.png", TestSupport::PngFile(TestSupport::Solid(4, 4, WALL[0], WALL[1], WALL[2], 255))},
                   {"models/test/skin_d.png",
                    TestSupport::PngFile(TestSupport::Solid(4, 4, SKIN[0], SKIN[1], SKIN[2], 255))},
                   {"models/test/wedge.md3", Wedge().Bytes()},
                   {"models/test/round.md3", Wedge(true).Bytes()}},
                  96 << 20);
    }
    void TearDown() override {
        Cvar_SetString("r_smp", nullptr);
        PakFilesRenderer::TearDown();
    }
    std::vector<uint8_t> ReadBack() { return ReadFrame(WIDTH, HEIGHT); }
    static Rgb At(const std::vector<uint8_t>& pixels, int x, int y) { return PixelAt(pixels, WIDTH, x, y); }
    // A frame of the model at (0, 0, 8) with the lights, seen from the origin
    // along +x; the number of interactions the model took.
    std::vector<uint8_t> ModelFrame(qhandle_t model, const std::vector<refLight_t>& lights, int& modelInteractions,
                                    int renderFlags = 0, const vec3_t lightingOrigin = nullptr) {
        const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
        re->BeginFrame();
        re->ClearScene();
        refEntity_t entity{};
        entity.reType = RT_MODEL;
        entity.modelHandle = model;
        VectorSet(entity.origin, 0, 0, 8);
        for (int k = 0; k < 3; ++k) entity.axis[k][k] = 1;
        entity.renderFlags = renderFlags;
        if (lightingOrigin) VectorCopy(lightingOrigin, entity.lightingOrigin);
        re->AddRefEntityToScene(&entity);
        for (const refLight_t& l : lights) re->AddRefLightToScene(&l);
        refSceneDef_t scene = LevelScene(eye, forward, 0, 73.74f, WIDTH, HEIGHT);
        re->RenderScene(&scene);
        modelInteractions = 0;
        for (int i = 0; i < trf.viewParms.numInteractions; ++i)
            modelInteractions += trf.viewParms.interactions[i].entity == &trf.refdef.entities[0];
        std::vector<uint8_t> pixels = ReadBack();
        re->EndFrame(nullptr, nullptr);
        R_SyncRenderThread();
        return pixels;
    }
};

// The room's grid light as the programs read it, and the colour it gives
// a diffuse texel on a surface whose normal makes nDotL with the light.
struct GridLight {
    float ambient[3], directed[3];
    Rgb Lit(const uint8_t diffuse[3], float nDotL) const {
        int v[3];
        for (int c = 0; c < 3; ++c)
            v[c] = static_cast<int>(std::lround(std::min(255.0f, diffuse[c] * (ambient[c] + directed[c] * nDotL))));
        return Rgb{v[0], v[1], v[2]};
    }
};

// The grid of the room is one point repeated: ambient (64, 48, 32) and
// directed (128, 128, 128) from straight above, shifted by the map's
// overbright bits of 2 and scaled back under 255: ambient (255, 191, 127),
// directed (255, 255, 255). The texel holds their sum times 127.5 and the
// ambient share of their lengths in alpha; read back, ambient is 2a x rgb
// and directed (2 - 2a) x rgb.
GridLight RoomGridLight() {
    const image_t* grid = tr.lightGrid1Image;
    std::vector<uint8_t> texels(static_cast<size_t>(tr.world->numLightGridPoints) * 4);
    glBindTexture(GL_TEXTURE_3D, grid->texnum);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_3D, 0);
    EXPECT_NEAR(texels[0], 255, 1);
    EXPECT_NEAR(texels[1], 223, 1);
    EXPECT_NEAR(texels[2], 191, 1);
    EXPECT_NEAR(texels[3], 111, 1);
    GridLight light{};
    float a = texels[3] / 255.0f;
    for (int c = 0; c < 3; ++c) {
        light.ambient[c] = 2 * a * texels[c] / 255.0f;
        light.directed[c] = (2 - 2 * a) * texels[c] / 255.0f;
    }
    return light;
}

// The screen place of a world point seen from the origin along +x, 90 degrees wide.
void Project(float x, float y, float z, int& px, int& py) {
    px = static_cast<int>(WIDTH / 2 - (WIDTH / 2) * y / x);
    py = static_cast<int>(HEIGHT / 2 - (WIDTH / 2) * z / x);
}

// The wedge with a sphere that holds it: it is drawn, lit per fragment from
// the grid texture (ambient, and directed with the half-Lambert facing of
// each face), and the entity's own light is the grid's at its origin.
TEST_P(WorldModelTest, Md3ModelIsLitFromTheLightGrid) {
    re->LoadWorld("maps/room.bsp");
    ASSERT_NE(nullptr, tr.world);
    qhandle_t model = re->RegisterModel("models/test/round.md3");
    ASSERT_GT(model, 0);

    int interactions = 0;
    std::vector<uint8_t> pixels = ModelFrame(model, {}, interactions);
    const trRefEntity_t& added = trf.refdef.entities[0];
    EXPECT_TRUE(added.lightingCalculated);
    vec3_t point = {0, 0, 8}, ambient, directed, direction;
    ASSERT_EQ(1, R_SampleLightForPoint(point, ambient, directed, direction));
    for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(ambient[k], added.ambientLight[k]) << k;
        EXPECT_FLOAT_EQ(directed[k], added.directedLight[k]) << k;
        EXPECT_FLOAT_EQ(direction[k], added.lightDir[k]) << k;
    }
    // The room's grid light comes from straight above.
    EXPECT_NEAR(added.lightDir[2], 1, 1e-4f);

    GridLight light = RoomGridLight();
    auto halfLambert = [](float nDotL) { return (nDotL * 0.5f + 0.5f) * (nDotL * 0.5f + 0.5f); };
    int px, py;
    Project(96, -28, 8, px, py);
    ExpectNear(At(pixels, px, py), light.Lit(SKIN, halfLambert(0)), 3, "the upright face, across the light");
    Project(112, 32, -40, px, py);
    ExpectNear(At(pixels, px, py), light.Lit(SKIN, halfLambert(1)), 3, "the level face, under the light");
}

// The entity's own light: sampled from the grid at its origin, or at its
// lighting origin with RF_LIGHTING_ORIGIN; RF_MINLIGHT adds an eighth of the
// identity light to the ambient part.
TEST_P(WorldModelTest, LightingFlagsChooseWhereTheGridIsReadAndRaiseTheAmbient) {
    re->LoadWorld("maps/graded.bsp");
    ASSERT_NE(nullptr, tr.world);
    qhandle_t model = re->RegisterModel("models/test/round.md3");
    ASSERT_GT(model, 0);
    vec3_t origin = {0, 0, 8}, elsewhere = {-200, 0, 8};
    vec3_t ambientHere, ambientThere, directed, direction;
    ASSERT_EQ(1, R_SampleLightForPoint(origin, ambientHere, directed, direction));
    ASSERT_EQ(1, R_SampleLightForPoint(elsewhere, ambientThere, directed, direction));
    // The graded grid really differs between the two points.
    ASSERT_GT(std::fabs(ambientHere[0] - ambientThere[0]), 0.05f);
    const float lift = tr.identityLight * 0.125f;
    const struct {
        int flags;
        const float* sampled;
        float added;
    } cases[] = {{0, ambientHere, 0},
                 {RF_LIGHTING_ORIGIN, ambientThere, 0},
                 {RF_MINLIGHT, ambientHere, lift},
                 {RF_MINLIGHT | RF_LIGHTING_ORIGIN, ambientThere, lift}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "render flags " << c.flags);
        int interactions = 0;
        ModelFrame(model, {}, interactions, c.flags, elsewhere);
        const trRefEntity_t& added = trf.refdef.entities[0];
        ASSERT_TRUE(added.lightingCalculated);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(added.ambientLight[k], c.sampled[k] + c.added, 1e-5f) << k;
    }
}

// Lights drawn through their interactions reach models too: a light over the
// wedge's level face adds the skin times the light's colour (squared, as the
// light stage takes the entity colour) and the facing term.
class ModelLightTest : public WorldModelTest {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"r_smp", GetParam() ? "1" : "0"}, {"r_dynamicLight", "-1"}};
    }
};

TEST_P(ModelLightTest, ALightOverTheModelLightsItsFace) {
    re->LoadWorld("maps/room.bsp");
    ASSERT_NE(nullptr, tr.world);
    qhandle_t model = re->RegisterModel("models/test/round.md3");
    ASSERT_GT(model, 0);
    qhandle_t flat = re->RegisterShader("lights/flat", RSF_LIGHT_ATTENUATION);
    ASSERT_GT(flat, 0);
    const vec3_t origin = {112, 32, 40}, colour = {0.8f, 0.6f, 0.4f};
    refLight_t light{};
    light.rlType = RL_OMNI;
    VectorCopy(origin, light.origin);
    light.rotation[3] = 1;
    VectorCopy(colour, light.color);
    light.scale = 1;
    light.radius = 300;
    light.attenuationShader = flat;
    light.noShadows = true;

    int interactions = 0;
    std::vector<uint8_t> unlit = ModelFrame(model, {}, interactions);
    std::vector<uint8_t> lit = ModelFrame(model, {light}, interactions);
    EXPECT_GE(interactions, 1) << "the light takes no interaction with the model";
    int px, py;
    Project(112, 32, -40, px, py);
    Rgb base = At(unlit, px, py);
    const int baseChannels[3] = {base.r, base.g, base.b};
    int out[3];
    for (int k = 0; k < 3; ++k)
        out[k] = std::min(255, static_cast<int>(std::lround(baseChannels[k] + SKIN[k] * colour[k] * colour[k])));
    ExpectNear(At(lit, px, py), Rgb{out[0], out[1], out[2]}, 3, "the level face under the light");
}

INSTANTIATE_TEST_SUITE_P(Smp, ModelLightTest, testing::Bool());

// A sprite entity with the model's lit material, seen from above at 45
// degrees: it faces the eye, so its normal makes cos 45 with the grid's
// light from straight above.
TEST_P(WorldModelTest, SpriteEntityIsLitFromTheLightGrid) {
    re->LoadWorld("maps/room.bsp");
    ASSERT_NE(nullptr, tr.world);
    qhandle_t skin = re->RegisterShader("models/test/skin", 0);
    ASSERT_GT(skin, 0);
    const vec3_t eye = {0, 0, 0}, forward = {M_SQRT1_2, 0, -M_SQRT1_2};
    re->BeginFrame();
    re->ClearScene();
    refEntity_t sprite{};
    sprite.reType = RT_SPRITE;
    sprite.materialHandle = skin;
    sprite.radius = 16;
    VectorSet(sprite.origin, 64, 0, -64);
    for (int k = 0; k < 3; ++k) sprite.axis[k][k] = 1;
    for (uint8_t& c : sprite.materialColor) c = 255;
    re->AddRefEntityToScene(&sprite);
    refSceneDef_t scene = LevelScene(eye, forward, 0, 73.74f, WIDTH, HEIGHT);
    re->RenderScene(&scene);
    std::vector<uint8_t> pixels = ReadBack();
    re->EndFrame(nullptr, nullptr);
    R_SyncRenderThread();
    GridLight light = RoomGridLight();
    ExpectNear(At(pixels, WIDTH / 2, HEIGHT / 2), light.Lit(SKIN, static_cast<float>(M_SQRT1_2)), 3,
               "the sprite's middle");

    ExpectMatchesGolden(pixels, WIDTH, HEIGHT, "world_room_sprite.png");
}

// The same view in frame after frame: every frame adds and draws the
// world's surfaces again, not only the first.
TEST_P(WorldModelTest, TheSameViewDrawsItsWorldEveryFrame) {
    re->LoadWorld("maps/room.bsp");
    ASSERT_NE(nullptr, tr.world);
    const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
    refSceneDef_t scene = LevelScene(eye, forward, 0, 73.74f, WIDTH, HEIGHT);
    std::vector<Rgb> centres;
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        scene.time = 16 * frame;
        re->BeginFrame();
        re->ClearScene();
        re->RenderScene(&scene);
        EXPECT_GT(trf.viewParms.numDrawSurfs, 0);
        std::vector<uint8_t> pixels = ReadBack();
        re->EndFrame(nullptr, nullptr);
        R_SyncRenderThread();
        centres.push_back(At(pixels, WIDTH / 2, HEIGHT / 2));
    }
    // The lit wall, not the black clear colour, each time.
    for (const Rgb& c : centres) {
        EXPECT_GT(c.r + c.g + c.b, 100);
        ExpectNear(c, centres[0], 1, "the wall's centre in a later frame");
    }
}

INSTANTIATE_TEST_SUITE_P(Smp, WorldModelTest, testing::Bool());

} // namespace
