// Dynamic lights drawn through their interactions under Xvfb: an omni light
// and a projected light in the lit box room, the far wall's pixels the wall's
// lightmapped colour plus the diffuse map times the light's colour, the
// facing term and the light material's attenuation maps at the coordinates
// the light's radius or projection gives; and the light upload of the tiled
// lighting writing one record per light it keeps.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/renderer/FrameCheck.h"
#include "engine/renderer/FrameReadBack.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/backend/tr_cmds.h"
#include "engine/renderer/backend/tr_light_setup.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/frontend/tr_light_dynamic.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/materials/tr_shader.h"
#include "support/BspWriter.h"
#include "support/ImageWriter.h"

namespace {

using namespace FrameCheck;

constexpr int WIDTH = 640, HEIGHT = 480;
const uint8_t DIFFUSE[3] = {200, 160, 250};
// A dark diffuse map and a specular map, its alpha the exponent's share.
constexpr uint8_t DARK = 40;
const uint8_t SPECULAR[4] = {200, 180, 160, 128};
// The ramps' texels step by 4 over 64 texels.
constexpr int RAMP = 64;

TestSupport::Picture Ramp(bool alongRows, bool descending, int height) {
    TestSupport::Picture p;
    p.width = RAMP;
    p.height = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < RAMP; ++x) {
            int i = alongRows ? y : x;
            auto v = static_cast<uint8_t>(descending ? 255 - 4 * i : 4 * i);
            p.rgba.insert(p.rgba.end(), {v, v, v, 255});
        }
    }
    return p;
}

// White inside a black border: full light inside a projector's cone.
TestSupport::Picture Framed() {
    TestSupport::Picture p = TestSupport::Solid(16, 16, 255, 255, 255, 255);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            if (x && y && x < 15 && y < 15) continue;
            std::fill_n(&p.rgba[(y * 16 + x) * 4], 3, 0);
        }
    }
    return p;
}

// A linearly filtered ramp at coordinate c (texel centres at (i + 0.5) / 64).
float RampAt(float c, bool descending) {
    float i = std::clamp(c * RAMP - 0.5f, 0.0f, RAMP - 1.0f);
    return (descending ? 255 - 4 * i : 4 * i) / 255.0f;
}

const char* const MATERIALS =
    "textures/wall\n{\ndiffuseMap textures/wall_d\n}\n"
    "lights/testOmni\n{\n{\nstage attenuationMapZ\nclampmap lights/rampS\n}\n"
    "{\nstage attenuationMapXY\nclampmap lights/rampT\nrgbGen entity\n}\n}\n"
    "lights/testProj\n{\n{\nstage attenuationMapZ\nclampmap lights/rampDown\n}\n"
    "{\nstage attenuationMapXY\nclampmap lights/framed\nrgbGen entity\n}\n}\n";

class LightPassTest : public PakFilesRenderer, public testing::WithParamInterface<bool> {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        // Every dynamic light through its interactions.
        return {{"r_smp", GetParam() ? "1" : "0"}, {"r_dynamicLight", "-1"}};
    }
    void SetUp() override {
        StartWith("lights",
                  {{"maps/room.bsp", RoomMap().Bytes()},
                   {"maps/bare.bsp", TestSupport::LitRoomMap().Bytes()},
                   {"scripts/lights.shader", Materials()},
                   {"textures/dark_d.png", TestSupport::PngFile(TestSupport::Solid(4, 4, DARK, DARK, DARK, 255))},
                   {"textures/wall_s.png",
                    TestSupport::PngFile(TestSupport::Solid(4, 4, SPECULAR[0], SPECULAR[1], SPECULAR[2], SPECULAR[3]))},
                   {"textures/wall_d.png",
                    TestSupport::PngFile(TestSupport::Solid(4, 4, DIFFUSE[0], DIFFUSE[1], DIFFUSE[2], 255))},
                   {"lights/rampT.png", TestSupport::PngFile(Ramp(true, false, RAMP))},
                   {"lights/rampS.png", TestSupport::PngFile(Ramp(false, false, 4))},
                   {"lights/rampDown.png", TestSupport::PngFile(Ramp(false, true, 4))},
                   {"lights/framed.png", TestSupport::PngFile(Framed())}},
                  96 << 20);
        re->LoadWorld("maps/room.bsp");
        ASSERT_NE(nullptr, tr.world);
    }

    virtual TestSupport::MapBuilder RoomMap() const { return TestSupport::LitRoomMap(); }
    virtual std::string Materials() const { return MATERIALS; }

    // One frame from the origin looking at the wall x = 256 with the lights;
    // the front end's light counters of the frame when asked for.
    std::vector<uint8_t> Frame(const std::vector<refLight_t>& lights, lightCounters_t* counters = nullptr,
                               int width = WIDTH) {
        const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
        re->BeginFrame();
        re->ClearScene();
        for (const refLight_t& l : lights) re->AddRefLightToScene(&l);
        refSceneDef_t scene = LevelScene(eye, forward, 0, 73.74f, width, HEIGHT);
        re->RenderScene(&scene);
        if (counters) *counters = trLightCounters;
        std::vector<uint8_t> pixels = ReadFrame(width, HEIGHT);
        re->EndFrame(nullptr, nullptr);
        R_SyncRenderThread();
        return pixels;
    }
    static Rgb At(const std::vector<uint8_t>& pixels, int x, int y, int width = WIDTH) {
        return PixelAt(pixels, width, x, y);
    }
    // The point of the wall x = 256 seen at the centre of pixel (x, y).
    static void WallPoint(int x, int y, vec3_t p, int width = WIDTH) {
        p[0] = 256;
        p[1] = -256 * (2 * (x + 0.5f) / width - 1);
        p[2] = 256 * 0.75f * (1 - 2 * (y + 0.5f) / HEIGHT);
    }
    // The lit pixel: the unlit one plus the light's share, a fraction of the
    // diffuse colour per channel.
    static Rgb Lit(const Rgb& unlit, const vec3_t colour, float share) {
        auto add = [&](int base, int k) {
            float c = colour[k];
            return std::min(255, static_cast<int>(std::lround(base + DIFFUSE[k] * c * c * share)));
        };
        return {add(unlit.r, 0), add(unlit.g, 1), add(unlit.b, 2)};
    }
    static refLight_t Light(int type, const vec3_t origin, const vec3_t colour) {
        refLight_t l{};
        l.rlType = type;
        VectorCopy(origin, l.origin);
        l.rotation[3] = 1;
        VectorCopy(colour, l.color);
        l.scale = 1;
        l.noShadows = true;
        return l;
    }
    // The omni light of the ramp material "lights/testOmni".
    refLight_t RampedOmni(const vec3_t origin, const vec3_t colour, float radius) {
        qhandle_t material = re->RegisterShader("lights/testOmni", RSF_LIGHT_ATTENUATION);
        EXPECT_GT(material, 0);
        refLight_t light = Light(RL_OMNI, origin, colour);
        light.radius = radius;
        light.attenuationShader = material;
        return light;
    }
    // Its share at the wall point of pixel (x, y): the facing term times the
    // ramps at the coordinates its radius gives.
    static float RampedOmniShare(int x, int y, const vec3_t origin, float radius) {
        vec3_t p, d;
        WallPoint(x, y, p);
        VectorSubtract(p, origin, d);
        // The wall faces -x; the light is in front of it.
        float facing = (256 - origin[0]) / VectorLength(d);
        return facing * RampAt(0.5f + 0.5f * d[1] / radius, false) * RampAt(0.5f + 0.5f * d[2] / radius, false);
    }
    // The wall pixel (x, y) under a tiled omni light: attenuation
    // 1 / (1 + 8 d / r), squared; half-Lambert facing of the wall, whose normal
    // is -x; the light's record holds colour x scale x 4.
    static Rgb TiledLit(const Rgb& unlit, int x, int y, const vec3_t origin, float radius, const vec3_t colour,
                        float scale, int width = WIDTH) {
        vec3_t p, d;
        WallPoint(x, y, p, width);
        VectorSubtract(origin, p, d);
        float distance = VectorLength(d);
        float attenuation = 1 / (1 + 8 * distance / radius);
        float facing = -d[0] / distance * 0.5f + 0.5f;
        const int base[3] = {unlit.r, unlit.g, unlit.b};
        int out[3];
        for (int k = 0; k < 3; ++k) {
            float added = DIFFUSE[k] * attenuation * attenuation * colour[k] * scale * 4 * facing * facing;
            out[k] = std::min(255, static_cast<int>(std::lround(base[k] + added)));
        }
        return {out[0], out[1], out[2]};
    }
    // The pixel nearest a tiled omni light's foot on the wall: the wall plus
    // that light.
    static void ExpectUnderTiledLight(const std::vector<uint8_t>& unlit, const std::vector<uint8_t>& lit,
                                      const refLight_t& light) {
        int x = static_cast<int>(std::floor(WIDTH * (0.5f - light.origin[1] / 512))) - 1;
        int y = static_cast<int>(std::floor(HEIGHT * (0.5f - light.origin[2] / 384))) - 1;
        Rgb expected = TiledLit(At(unlit, x, y), x, y, light.origin, light.radius, light.color, light.scale);
        ExpectNear(At(lit, x, y), expected, 3, "under its light");
    }
};

TEST_P(LightPassTest, OmniLightAddsItsColourTimesItsAttenuationMaps) {
    const vec3_t origin = {128, 40, -30}, colour = {1.0f, 0.8f, 0.5f};
    const float radius = 200;
    refLight_t light = RampedOmni(origin, colour, radius);

    std::vector<uint8_t> unlit = Frame({});
    std::vector<uint8_t> lit = Frame({light});

    const int points[][2] = {{320, 240}, {250, 200}, {400, 300}, {300, 330}, {450, 180}};
    for (const auto& pt : points) {
        SCOPED_TRACE(testing::Message() << "pixel " << pt[0] << " " << pt[1]);
        Rgb expected = Lit(At(unlit, pt[0], pt[1]), colour, RampedOmniShare(pt[0], pt[1], origin, radius));
        ExpectNear(At(lit, pt[0], pt[1]), expected, 3, "lit wall");
    }
    // Beyond the light's box (y below 40 - 200 on the wall) the scissor keeps
    // the wall as it was.
    vec3_t p;
    WallPoint(560, 240, p);
    ASSERT_LT(p[1], origin[1] - radius);
    ExpectNear(At(lit, 560, 240), At(unlit, 560, 240), 1, "outside the light");

    ExpectMatchesGolden(lit, WIDTH, HEIGHT, "lights_room.png");
}

TEST_P(LightPassTest, ProjectedLightLightsItsConeAndFallsOffAlongIt) {
    qhandle_t material = re->RegisterShader("lights/testProj", RSF_LIGHT_ATTENUATION);
    ASSERT_GT(material, 0);
    const vec3_t origin = {64, 0, 0}, colour = {0.6f, 1.0f, 0.9f};
    refLight_t light = Light(RL_PROJ, origin, colour);
    VectorSet(light.projTarget, 240, 0, 0);
    VectorSet(light.projRight, 0, -80, 0);
    VectorSet(light.projUp, 0, 0, 80);
    light.attenuationShader = material;

    std::vector<uint8_t> unlit = Frame({});
    std::vector<uint8_t> lit = Frame({light});

    // The cone reaches the wall 192 units on with a half-width of 64 units;
    // the falloff runs from the light's origin to its target, so the wall
    // lies 0.8 along it.
    const float falloff = RampAt(1 - 192.0f / 240.0f, true);
    const int inside[][2] = {{320, 240}, {300, 260}, {350, 220}, {290, 230}};
    for (const auto& pt : inside) {
        SCOPED_TRACE(testing::Message() << "pixel " << pt[0] << " " << pt[1]);
        vec3_t p, d;
        WallPoint(pt[0], pt[1], p);
        ASSERT_LT(std::fabs(p[1]), 40);
        ASSERT_LT(std::fabs(p[2]), 40);
        VectorSubtract(p, origin, d);
        float facing = 192 / VectorLength(d);
        ExpectNear(At(lit, pt[0], pt[1]), Lit(At(unlit, pt[0], pt[1]), colour, facing * falloff), 3, "in the cone");
    }
    // Outside the cone (|y| or |z| above 64 on the wall): unchanged.
    const int outside[][2] = {{180, 240}, {460, 240}, {320, 100}, {320, 380}};
    for (const auto& pt : outside) {
        SCOPED_TRACE(testing::Message() << "pixel " << pt[0] << " " << pt[1]);
        vec3_t p;
        WallPoint(pt[0], pt[1], p);
        ASSERT_GT(std::max(std::fabs(p[1]), std::fabs(p[2])), 80);
        ExpectNear(At(lit, pt[0], pt[1]), At(unlit, pt[0], pt[1]), 1, "outside the cone");
    }
}

// Every frame draws the world again: the first view of a frame does not
// find the surfaces of the previous frame's first view already added.
TEST_P(LightPassTest, EveryFrameDrawsTheWorld) {
    std::vector<uint8_t> first = Frame({});
    std::vector<uint8_t> second = Frame({});
    Rgb centre = At(first, WIDTH / 2, HEIGHT / 2);
    EXPECT_GT(centre.r + centre.g + centre.b, 100);
    ExpectNear(At(second, WIDTH / 2, HEIGHT / 2), centre, 1, "the second frame");
}

// The records of the tiled lighting: one per light that is not negative, in
// list order, and the light count the programs get is the number written.
TEST_P(LightPassTest, UploadWritesOneRecordPerKeptLightAndCountsThem) {
    const vec3_t a = {10, 20, 30}, b = {-40, 50, 60}, c = {1, 2, 3};
    const vec3_t white = {1, 1, 1}, red = {1, 0, 0};
    refLight_t omni = Light(RL_OMNI, a, white);
    omni.radius = 100;
    omni.scale = 0.5f;
    refLight_t negative = Light(RL_OMNI, c, white);
    negative.radius = 50;
    negative.negativeLight = true;
    refLight_t projected = Light(RL_PROJ, b, red);
    VectorSet(projected.projTarget, 0, 0, -100);
    VectorSet(projected.projRight, 50, 0, 0);
    VectorSet(projected.projUp, 0, 100, 0);
    projected.scale = 0;

    Frame({omni, negative, projected});
    ASSERT_EQ(2, RB_UploadedLightCount());
    std::vector<float> records(2 * LIGHT_RECORD_FLOATS);
    GLenum target = glConfig2.uniformBufferObjectAvailable ? GL_UNIFORM_BUFFER : GL_PIXEL_UNPACK_BUFFER;
    glBindBuffer(target, trBuffers.lightsBuffer);
    glGetBufferSubData(target, 0, records.size() * sizeof(float), records.data());
    glBindBuffer(target, 0);
    const float expectedOmni[8] = {10, 20, 30, 100, 2, 2, 2, 0};
    for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(expectedOmni[k], records[k]) << "omni float " << k;
    // The projector: colour times its scale (r_lightScale) times 4, type 1,
    // target, and the cosine of the cone's half angle.
    float scale = r_lightScale->value;
    const float expectedProj[12] = {-40, 50, 60, 0, 4 * scale, 0, 0, 1, 0, 0, -100,
                                    std::cos(std::atan2(100.0f, 100.0f))};
    for (int k = 0; k < 12; ++k)
        EXPECT_NEAR(expectedProj[k], records[LIGHT_RECORD_FLOATS + k], 1e-5f) << "projector float " << k;

    // A scene without lights uploads nothing and counts none.
    Frame({});
    EXPECT_EQ(0, RB_UploadedLightCount());
}

// Lights past the frame's 1024 are refused; the upload keeps to the list and
// to what the tiles take.
TEST_P(LightPassTest, LightsOverTheLimitAreRefused) {
    const vec3_t white = {1, 1, 1};
    std::vector<refLight_t> lights;
    for (int i = 0; i < MAX_REF_LIGHTS + 6; ++i) {
        const vec3_t origin = {static_cast<float>(i % 100), 0, 0};
        refLight_t l = Light(RL_OMNI, origin, white);
        l.radius = 1;
        lights.push_back(l);
    }
    re->BeginFrame();
    re->ClearScene();
    for (const refLight_t& l : lights) re->AddRefLightToScene(&l);
    EXPECT_EQ(MAX_REF_LIGHTS, trf.counters.numLights);
    // The added lights are the first 1024, unchanged.
    EXPECT_FLOAT_EQ(23, R_FrontEndFrame().lights[123].l.origin[0]);
    const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
    refSceneDef_t scene = LevelScene(eye, forward, 0, 73.74f, WIDTH, HEIGHT);
    re->RenderScene(&scene);
    re->EndFrame(nullptr, nullptr);
    R_SyncRenderThread();
    EXPECT_EQ(MAX_TILED_LIGHTS, RB_UploadedLightCount());
}

INSTANTIATE_TEST_SUITE_P(Smp, LightPassTest, testing::Bool());

// The product's way of drawing dynamic lights: sorted into screen tiles from
// the depth pre-pass and added by the lit program of each surface; negative
// lights still darken through their interactions.
class TiledLightTest : public LightPassTest {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"r_smp", GetParam() ? "1" : "0"}};
    }
};

const int TILED_POINTS[][2] = {{320, 240}, {380, 220}, {420, 200}, {250, 300}, {330, 150}};

TEST_P(TiledLightTest, ALightAddsItsColourFallingOffWithItsRadius) {
    ASSERT_EQ(2, r_dynamicLight->integer);
    const vec3_t origin = {200, -30, 20}, colour = {0.9f, 0.6f, 0.3f};
    const float radius = 120, scale = 0.5f;
    refLight_t light = Light(RL_OMNI, origin, colour);
    light.radius = radius;
    light.scale = scale;

    std::vector<uint8_t> unlit = Frame({});
    std::vector<uint8_t> lit = Frame({light});
    ASSERT_EQ(1, RB_UploadedLightCount());
    for (const auto& pt : TILED_POINTS) {
        SCOPED_TRACE(testing::Message() << "pixel " << pt[0] << " " << pt[1]);
        Rgb expected = TiledLit(At(unlit, pt[0], pt[1]), pt[0], pt[1], origin, radius, colour, scale);
        ExpectNear(At(lit, pt[0], pt[1]), expected, 3, "lit by the tiled light");
    }
}

// Without a light the tile passes are skipped: the tiles of the last lit
// frame stay behind and must not light a frame that has none, and the next
// light is sorted into fresh tiles.
TEST_P(TiledLightTest, TilesOfAnEarlierLightDoNotOutliveIt) {
    const vec3_t origin = {200, -30, 20}, colour = {0.9f, 0.6f, 0.3f};
    refLight_t light = Light(RL_OMNI, origin, colour);
    light.radius = 120;
    refLight_t moved = light;
    moved.origin[1] = 40;

    std::vector<uint8_t> unlit = Frame({});
    Frame({light});
    std::vector<uint8_t> after = Frame({});
    EXPECT_EQ(0, RB_UploadedLightCount());
    std::vector<uint8_t> relit = Frame({moved});
    for (const auto& pt : TILED_POINTS) {
        SCOPED_TRACE(testing::Message() << "pixel " << pt[0] << " " << pt[1]);
        ExpectNear(At(after, pt[0], pt[1]), At(unlit, pt[0], pt[1]), 0, "unlit again");
        Rgb expected = TiledLit(At(unlit, pt[0], pt[1]), pt[0], pt[1], moved.origin, light.radius, colour, 1);
        ExpectNear(At(relit, pt[0], pt[1]), expected, 3, "lit where the light is now");
    }
}

// The tiles keep each light in layer i mod 4: the fourth and eighth lights
// live in the last layer, the ninth in the first again. Lights on a grid in
// front of the wall, each far enough from the others that its tiles hold it
// alone; the pixel under each light is the wall plus that light.
TEST_P(TiledLightTest, EveryLightOfTheLayersLightsItsOwnPixel) {
    const vec3_t colours[3] = {{0.9f, 0.6f, 0.3f}, {0.3f, 0.8f, 0.5f}, {0.5f, 0.4f, 0.9f}};
    const float radius = 40;
    std::vector<uint8_t> unlit = Frame({});
    for (int count : {1, 4, 5, 9}) {
        SCOPED_TRACE(testing::Message() << count << " lights");
        std::vector<refLight_t> lights;
        for (int i = 0; i < count; ++i) {
            const vec3_t origin = {250, 150.0f * (i % 3 - 1), 120.0f * (1 - i / 3)};
            refLight_t light = Light(RL_OMNI, origin, colours[i % 3]);
            light.radius = radius;
            lights.push_back(light);
        }
        std::vector<uint8_t> lit = Frame(lights);
        ASSERT_EQ(count, RB_UploadedLightCount());
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(testing::Message() << "light " << i);
            ExpectUnderTiledLight(unlit, lit, lights[i]);
        }
    }
}

// A full scene of 1024 lights: four lights of the four layers in front of
// the wall, each alone in its tiles, and the others behind the eye, in no
// tile. A tile's list ends after its last light: the pixel under each light
// is the wall plus that light once, a pixel far from all of them is the wall.
// The tiles take 1020 lights; the scene's last ones are left out.
TEST_P(TiledLightTest, AFullSceneEndsEachTilesListAfterItsLastLight) {
    const vec3_t colours[4] = {{0.9f, 0.6f, 0.3f}, {0.3f, 0.8f, 0.5f}, {0.5f, 0.4f, 0.9f}, {0.7f, 0.7f, 0.2f}};
    const float radius = 40;
    std::vector<refLight_t> lights;
    for (int i = 0; i < MAX_REF_LIGHTS; ++i) {
        vec3_t origin = {-200, static_cast<float>(i % 32) * 4 - 64, static_cast<float>(i / 32) * 4 - 64};
        if (i < 4) VectorSet(origin, 250, i % 2 ? 120.0f : -120.0f, i / 2 ? 100.0f : -100.0f);
        refLight_t light = Light(RL_OMNI, origin, colours[i % 4]);
        light.radius = radius;
        lights.push_back(light);
    }
    std::vector<uint8_t> unlit = Frame({});
    LogCapture log;
    std::vector<uint8_t> lit = Frame(lights);
    EXPECT_EQ(MAX_TILED_LIGHTS, RB_UploadedLightCount());
    EXPECT_TRUE(log.Has("the light tiles take 1020 lights")) << log.Text();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(testing::Message() << "light " << i);
        ExpectUnderTiledLight(unlit, lit, lights[i]);
    }
    for (const auto& pt : {std::array<int, 2>{320, 240}, {40, 40}, {600, 440}})
        ExpectNear(At(lit, pt[0], pt[1]), At(unlit, pt[0], pt[1]), 1, "far from every light");
}

// A specular map on the wall: each light adds, besides the diffuse term,
// the map's colour times its light and (N.H) to the power
// x * alpha + y, with u_SpecularExponent (max - min, min) from the cvars.
// The parameter is "r_specularMapping": off, the wall takes no highlight.
class SpecularTiledLightTest : public TiledLightTest {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"r_specularMapping", GetParam() ? "1" : "0"}};
    }
    std::string Materials() const override {
        return "textures/wall\n{\n{\ndiffuseMap textures/dark_d\nspecularMap textures/wall_s\n}\n}\n";
    }
    void TearDown() override {
        for (const char* name : {"r_specularExponentMin", "r_specularExponentMax"}) Cvar_SetString(name, nullptr);
        TiledLightTest::TearDown();
    }
};

TEST_P(SpecularTiledLightTest, TheHighlightFollowsTheExponentRange) {
    const vec3_t origin = {200, 0, 0}, colour = {0.9f, 0.7f, 0.5f};
    const float radius = 400;
    refLight_t light = Light(RL_OMNI, origin, colour);
    light.radius = radius;
    const struct {
        const char* min;
        const char* max;
    } ranges[] = {{"0", "16"}, {"4", "4"}, {"16", "2"}, {"1", "30"}};
    const int points[][2] = {{270, 240}, {240, 200}, {300, 260}};
    for (const auto& range : ranges) {
        SCOPED_TRACE(testing::Message() << "exponents " << range.min << " to " << range.max);
        Cvar_SetString("r_specularExponentMin", range.min);
        Cvar_SetString("r_specularExponentMax", range.max);
        std::vector<uint8_t> unlit = Frame({});
        std::vector<uint8_t> lit = Frame({light});
        const float lo = std::stof(range.min), hi = std::stof(range.max);
        const float exponent = (hi - lo) * (SPECULAR[3] / 255.0f) + lo;
        for (const auto& pt : points) {
            SCOPED_TRACE(testing::Message() << "pixel " << pt[0] << " " << pt[1]);
            vec3_t p, l, v, h;
            WallPoint(pt[0], pt[1], p);
            VectorSubtract(origin, p, l);
            float distance = VectorNormalize(l);
            VectorCopy(p, v);
            VectorNegate(v);
            VectorNormalize(v);
            VectorAdd(l, v, h);
            VectorNormalize(h);
            // The wall's normal is -x.
            float nDotL = -l[0], nDotH = std::clamp(-h[0], 0.0f, 1.0f);
            float attenuation = 1 / (1 + 8 * distance / radius);
            float facing = (nDotL * 0.5f + 0.5f) * (nDotL * 0.5f + 0.5f);
            float highlight = GetParam() ? std::pow(nDotH, std::max(exponent, 1e-4f)) : 0.0f;
            Rgb base = At(unlit, pt[0], pt[1]);
            const int baseChannels[3] = {base.r, base.g, base.b};
            int out[3];
            for (int k = 0; k < 3; ++k) {
                float lightColour = attenuation * attenuation * colour[k] * 4;
                float added = lightColour * (DARK * facing + SPECULAR[k] * highlight);
                out[k] = std::min(255, static_cast<int>(std::lround(baseChannels[k] + added)));
            }
            ExpectNear(At(lit, pt[0], pt[1]), Rgb{out[0], out[1], out[2]}, 3, "diffuse and highlight");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SpecularMapping, SpecularTiledLightTest, testing::Bool());

// A light of the map, lit at run time ("noradiosity"), joins every scene and
// is drawn by the tiles like a scene's light of the same values; with
// "r_staticLight" 0 it is not drawn.
class StaticLightTest : public TiledLightTest {
protected:
    TestSupport::MapBuilder RoomMap() const override {
        TestSupport::MapBuilder map = TestSupport::LitRoomMap();
        map.file.entities += "{\n\"classname\" \"light\"\n\"origin\" \"200 -30 20\"\n\"light\" \"120\"\n"
                        "\"light_scale\" \"0.5\"\n\"_color\" \"0.9 0.6 0.3\"\n\"noradiosity\" \"1\"\n}\n";
        return map;
    }
    void TearDown() override {
        Cvar_SetString("r_staticLight", nullptr);
        TiledLightTest::TearDown();
    }
};

TEST_P(StaticLightTest, AStaticLightOfTheMapLightsTheWall) {
    ASSERT_EQ(1, tr.world->numLights);
    ASSERT_NE(nullptr, tr.world->lights[0].firstInteraction) << "the light was not precached";
    Cvar_SetString("r_staticLight", "0");
    std::vector<uint8_t> unlit = Frame({});
    EXPECT_EQ(0, RB_UploadedLightCount());
    Cvar_SetString("r_staticLight", nullptr);
    std::vector<uint8_t> lit = Frame({});
    ASSERT_EQ(1, RB_UploadedLightCount());
    const vec3_t origin = {200, -30, 20}, colour = {0.9f, 0.6f, 0.3f};
    for (const auto& pt : TILED_POINTS) {
        SCOPED_TRACE(testing::Message() << "pixel " << pt[0] << " " << pt[1]);
        Rgb expected = TiledLit(At(unlit, pt[0], pt[1]), pt[0], pt[1], origin, 120, colour, 0.5f);
        ExpectNear(At(lit, pt[0], pt[1]), expected, 3, "lit by the map's light");
    }
}

// The map load keeps the light's volume as a mesh of world positions: the
// corners of its box, each coordinate the origin's plus or minus the radius.
TEST_P(StaticLightTest, TheLightsVolumeIsAMeshOfItsBox) {
    const trStaticLight_t& light = tr.world->lights[0];
    ASSERT_NE(nullptr, light.frustumVBO);
    ASSERT_NE(nullptr, light.frustumIBO);
    EXPECT_STREQ("staticLightFrustum_VBO", light.frustumVBO->name);
    EXPECT_STREQ("staticLightFrustum_IBO", light.frustumIBO->name);
    // Six faces of two triangles.
    ASSERT_EQ(24, light.frustumVerts);
    ASSERT_EQ(36, light.frustumIndexes);
    R_SyncRenderThread();
    std::vector<float> positions(3 * light.frustumVerts);
    glBindBuffer(GL_ARRAY_BUFFER, light.frustumVBO->buffer);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, positions.size() * sizeof(float), positions.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glstate.currentVBO = nullptr;
    const float origin[3] = {200, -30, 20};
    for (size_t i = 0; i < positions.size(); ++i) {
        float offset = std::fabs(positions[i] - origin[i % 3]);
        EXPECT_NEAR(120, offset, 1e-3f) << "coordinate " << i;
    }
    // Every scene of the world carries the mesh with the light.
    Frame({});
    // With the render thread the frame just drawn is the other block.
    const trRefLight_t& inScene = R_FrontEndFrameAt(R_SmpFrame() ^ (GetParam() ? 1 : 0)).lights[0];
    EXPECT_TRUE(inScene.isStatic);
    EXPECT_EQ(light.frustumVBO, inScene.frustumVBO);
}

// Lights left to the tiles count in the frame report as the lights drawn
// through interactions do: the map's light among the static ones, the
// scene's lights among the dynamic ones.
TEST_P(StaticLightTest, TiledLightsCountInTheSpeedsFigures) {
    const vec3_t colour = {0.9f, 0.6f, 0.3f};
    for (int dynamicLights : {0, 1, 3}) {
        SCOPED_TRACE(testing::Message() << dynamicLights << " scene lights");
        std::vector<refLight_t> lights;
        for (int i = 0; i < dynamicLights; i++) {
            const vec3_t origin = {200, -60.0f + 40 * i, 20};
            refLight_t light = Light(RL_OMNI, origin, colour);
            light.radius = 120;
            lights.push_back(light);
        }
        lightCounters_t counters{};
        Frame(lights, &counters);
        EXPECT_EQ(1 + dynamicLights, counters.tiledLights);
        EXPECT_EQ(1, counters.slights);
        EXPECT_EQ(dynamicLights, counters.dlights);
        // The report of that frame, as "r_speeds" 1 and 4 print it.
        trLightCounters = counters;
        std::vector<std::string> speeds = R_PerformanceCounterLines(1);
        std::vector<std::string> lightLines = R_PerformanceCounterLines(4);
        trLightCounters = lightCounters_t{};
        ASSERT_GE(speeds.size(), 2u);
        EXPECT_EQ(0u, speeds[1].find(Str::Format("%d lights ", 1 + dynamicLights))) << speeds[1];
        ASSERT_EQ(3u, lightLines.size());
        EXPECT_EQ(Str::Format("dlights:%d interactions:0", dynamicLights), lightLines[1]);
        EXPECT_EQ("slights:1 interactions:0", lightLines[2]);
    }
    // The map's light switched off is no light of the frame.
    Cvar_SetString("r_staticLight", "0");
    lightCounters_t counters{};
    Frame({}, &counters);
    EXPECT_EQ(0, counters.slights);
    EXPECT_EQ(0, counters.tiledLights);
}

INSTANTIATE_TEST_SUITE_P(Smp, StaticLightTest, testing::Bool());

// A map's light drawn through interactions ("r_staticLight" 1) replays what
// the map load precached for it: its batch meshes, or without the buffer
// paths its surface list, where the surfaces this view draws take its light.
// Either way the wall looks as under the same light added to the scene and
// found by walking the world.
class PrecachedLightTest : public LightPassTest {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"r_smp", GetParam() ? "1" : "0"}, {"r_dynamicLight", "-1"}, {"r_staticLight", "1"}};
    }
    TestSupport::MapBuilder RoomMap() const override {
        TestSupport::MapBuilder map = TestSupport::LitRoomMap();
        map.file.entities += "{\n\"classname\" \"light\"\n\"origin\" \"128 40 -30\"\n\"light\" \"200\"\n"
                             "\"light_scale\" \"1\"\n\"_color\" \"1 0.8 0.5\"\n\"texture\" \"lights/testOmni\"\n"
                             "\"noshadows\" \"1\"\n\"noradiosity\" \"1\"\n}\n";
        return map;
    }
    void TearDown() override {
        for (const char* name : {"r_vboLighting", "r_vboShadows"}) Cvar_SetString(name, nullptr);
        LightPassTest::TearDown();
    }
};

TEST_P(PrecachedLightTest, ReplayedListsLightTheWallAsTheWorldWalkDoes) {
    const trStaticLight_t& precached = tr.world->lights[0];
    ASSERT_NE(nullptr, precached.firstBatch) << "the light was not precached";
    int lightMeshes = 0;
    for (const staticLightBatch_t* b = precached.firstBatch; b; b = b->next) lightMeshes += b->lightMesh != nullptr;
    ASSERT_GT(lightMeshes, 0);

    const vec3_t origin = {128, 40, -30}, colour = {1.0f, 0.8f, 0.5f};
    const float radius = 200;
    Cvar_SetString("r_staticLight", "0");
    std::vector<uint8_t> unlit = Frame({});
    lightCounters_t walked{};
    std::vector<uint8_t> dynamic = Frame({RampedOmni(origin, colour, radius)}, &walked);
    EXPECT_EQ(0, walked.staticBatchInteractions + walked.staticListInteractions);
    EXPECT_GT(walked.dlightInteractions, 0);
    Cvar_SetString("r_staticLight", "1");

    const struct {
        const char* vboLighting;
        const char* vboShadows;
        bool fromBatches;
    } cases[] = {{"1", "1", true}, {"0", "1", true}, {"0", "0", false}};
    const int points[][2] = {{320, 240}, {250, 200}, {400, 300}, {300, 330}, {450, 180}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "r_vboLighting " << c.vboLighting << ", r_vboShadows " << c.vboShadows);
        Cvar_SetString("r_vboLighting", c.vboLighting);
        Cvar_SetString("r_vboShadows", c.vboShadows);
        lightCounters_t counters{};
        std::vector<uint8_t> replayed = Frame({}, &counters);
        EXPECT_EQ(1, counters.slights);
        EXPECT_EQ(0, counters.dlightInteractions);
        if (c.fromBatches) {
            // One per lit batch; every surface it reaches is covered by them.
            EXPECT_EQ(lightMeshes, counters.staticBatchInteractions);
            EXPECT_EQ(0, counters.staticListInteractions);
        } else {
            EXPECT_EQ(0, counters.staticBatchInteractions);
            EXPECT_GT(counters.staticListInteractions, 0);
        }
        for (const auto& pt : points) {
            SCOPED_TRACE(testing::Message() << "pixel " << pt[0] << " " << pt[1]);
            Rgb expected = Lit(At(unlit, pt[0], pt[1]), colour, RampedOmniShare(pt[0], pt[1], origin, radius));
            ExpectNear(At(replayed, pt[0], pt[1]), expected, 3, "lit by the replayed light");
            ExpectNear(At(replayed, pt[0], pt[1]), At(dynamic, pt[0], pt[1]), 1, "as the walked light");
        }
        // Beyond the light's box the wall stays unlit.
        ExpectNear(At(replayed, 560, 240), At(unlit, 560, 240), 1, "outside the light");
    }
}

INSTANTIATE_TEST_SUITE_P(Smp, PrecachedLightTest, testing::Bool());

// The same map's light through its interactions while the scene's lights
// take the tiles (the default "r_dynamicLight" 2): against the same room
// without the light, the wall takes the map's light once, through its
// interactions alone, and a scene light beside it through the tiles.
class PrecachedBesideTiledLightTest : public PrecachedLightTest {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"r_smp", GetParam() ? "1" : "0"}, {"r_staticLight", "1"}};
    }
};

TEST_P(PrecachedBesideTiledLightTest, TheMapsLightIsNotAlsoTiled) {
    ASSERT_EQ(2, r_dynamicLight->integer);
    const vec3_t origin = {128, 40, -30}, colour = {1.0f, 0.8f, 0.5f};
    const vec3_t sceneOrigin = {230, -200, 170}, sceneColour = {0.3f, 0.8f, 0.5f};
    const float radius = 200, sceneRadius = 30;
    refLight_t sceneLight = Light(RL_OMNI, sceneOrigin, sceneColour);
    sceneLight.radius = sceneRadius;
    lightCounters_t counters{};
    std::vector<uint8_t> lit = Frame({sceneLight}, &counters);
    EXPECT_EQ(1, counters.slights);
    EXPECT_GT(counters.staticBatchInteractions + counters.staticListInteractions, 0);
    EXPECT_EQ(1, RB_UploadedLightCount());
    // The unlit wall: the same room without the map's light.
    re->Shutdown(true);
    ASSERT_TRUE(re->BeginRegistration(&config, &config2));
    re->LoadWorld("maps/bare.bsp");
    ASSERT_NE(nullptr, tr.world);
    ASSERT_EQ(0, tr.world->numLights);
    std::vector<uint8_t> unlit = Frame({});
    for (const auto& pt : {std::array<int, 2>{320, 240}, {250, 200}, {400, 300}, {300, 330}}) {
        SCOPED_TRACE(testing::Message() << "pixel " << pt[0] << " " << pt[1]);
        Rgb expected = Lit(At(unlit, pt[0], pt[1]), colour, RampedOmniShare(pt[0], pt[1], origin, radius));
        ExpectNear(At(lit, pt[0], pt[1]), expected, 3, "lit once by the map's light");
    }
    // The scene light's pixel: the tiles draw it.
    ExpectUnderTiledLight(unlit, lit, sceneLight);
}

INSTANTIATE_TEST_SUITE_P(Smp, PrecachedBesideTiledLightTest, testing::Bool());

// The debug views of the lit program replace the wall's colour: the light
// map alone (the wall is the light map times its diffuse colour), the
// world-space normal as a colour, the material map (black here); the room
// has no deluxe maps, so that view changes nothing.
class DebugMapsTest : public TiledLightTest {
protected:
    void TearDown() override {
        for (const char* name : {"r_showLightMaps", "r_showDeluxeMaps", "r_showNormalMaps", "r_showMaterialMaps"})
            Cvar_SetString(name, nullptr);
        TiledLightTest::TearDown();
    }
    std::vector<uint8_t> FrameWith(const char* cvar) {
        re->Shutdown(true);
        Cvar_SetString(cvar, "1");
        EXPECT_TRUE(re->BeginRegistration(&config, &config2));
        re->LoadWorld("maps/room.bsp");
        std::vector<uint8_t> pixels = Frame({});
        Cvar_SetString(cvar, nullptr);
        return pixels;
    }
};

TEST_P(DebugMapsTest, EachViewShowsItsMap) {
    std::vector<uint8_t> normal = Frame({});
    const int points[][2] = {{320, 240}, {250, 200}, {400, 300}};
    std::vector<uint8_t> lightMaps = FrameWith("r_showLightMaps");
    std::vector<uint8_t> normals = FrameWith("r_showNormalMaps");
    std::vector<uint8_t> materials = FrameWith("r_showMaterialMaps");
    std::vector<uint8_t> deluxe = FrameWith("r_showDeluxeMaps");
    for (const auto& pt : points) {
        SCOPED_TRACE(testing::Message() << "pixel " << pt[0] << " " << pt[1]);
        Rgb shown = At(lightMaps, pt[0], pt[1]);
        const int channels[3] = {shown.r, shown.g, shown.b};
        int lit[3];
        for (int k = 0; k < 3; ++k) lit[k] = static_cast<int>(std::lround(channels[k] * DIFFUSE[k] / 255.0f));
        ExpectNear(At(normal, pt[0], pt[1]), Rgb{lit[0], lit[1], lit[2]}, 3, "light map times diffuse");
        // The wall x = 256 faces -x: (-1, 0, 0) x 0.5 + 0.5.
        ExpectNear(At(normals, pt[0], pt[1]), Rgb{0, 128, 128}, 3, "normal");
        ExpectNear(At(materials, pt[0], pt[1]), Rgb{0, 0, 0}, 1, "material map");
        ExpectNear(At(deluxe, pt[0], pt[1]), At(normal, pt[0], pt[1]), 1, "no deluxe map");
    }
}

INSTANTIATE_TEST_SUITE_P(Smp, DebugMapsTest, testing::Values(false));

TEST_P(TiledLightTest, ANegativeLightDarkensThroughItsInteractions) {
    const vec3_t origin = {128, 40, -30}, colour = {1.0f, 0.8f, 0.5f};
    const float radius = 200;
    refLight_t light = RampedOmni(origin, colour, radius);
    light.negativeLight = true;

    std::vector<uint8_t> unlit = Frame({});
    std::vector<uint8_t> dark = Frame({light});
    EXPECT_EQ(0, RB_UploadedLightCount());

    const int points[][2] = {{320, 240}, {250, 200}, {400, 300}, {300, 330}};
    for (const auto& pt : points) {
        SCOPED_TRACE(testing::Message() << "pixel " << pt[0] << " " << pt[1]);
        float share = RampedOmniShare(pt[0], pt[1], origin, radius);
        // The light's colour as the lit one would add it takes that much off
        // what is there: destination x (1 - source).
        Rgb base = At(unlit, pt[0], pt[1]), expected;
        int* channels[3] = {&expected.r, &expected.g, &expected.b};
        const int baseChannels[3] = {base.r, base.g, base.b};
        for (int k = 0; k < 3; ++k) {
            float source = std::min(1.0f, DIFFUSE[k] / 255.0f * colour[k] * colour[k] * share);
            *channels[k] = static_cast<int>(std::lround(baseChannels[k] * (1 - source)));
        }
        ExpectNear(At(dark, pt[0], pt[1]), expected, 3, "darkened wall");
    }
}

INSTANTIATE_TEST_SUITE_P(Smp, TiledLightTest, testing::Bool());

// A window 900 pixels wide is 56.25 tiles: the grid has 57 columns, and a
// tile found through 16 / 900 would be its right-hand neighbour from column
// 38 on. The tiles are shown as they are read: a pixel whose tile holds n
// lights is drawn grey n / 64.
class OddWindowTiledLightTest : public TiledLightTest {
protected:
    static constexpr int ODD_WIDTH = 900;
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"r_smp", GetParam() ? "1" : "0"}, {"r_mode", "-1"}, {"r_customwidth", std::to_string(ODD_WIDTH)},
                {"r_customheight", std::to_string(HEIGHT)}, {"r_showLightTiles", "1"}};
    }
    // A frame with one small white light half a unit before the wall point
    // seen at pixel (foot, 240), reaching about 3.5 pixels to either side.
    std::vector<uint8_t> FrameWithLightOver(int foot) {
        vec3_t point, origin;
        WallPoint(foot, 240, point, ODD_WIDTH);
        VectorScale(point, 255.5f / 256, origin);
        const vec3_t colour = {1.0f, 1.0f, 1.0f};
        refLight_t light = Light(RL_OMNI, origin, colour);
        light.radius = 1;
        std::vector<uint8_t> lit = Frame({light}, nullptr, ODD_WIDTH);
        EXPECT_EQ(1, RB_UploadedLightCount());
        return lit;
    }
};

// Small lights half a unit before the wall in column 45 (pixels 720 to
// 735), one light a frame, each reaching (twice its radius) about 3.5 pixels
// to either side: every pixel of the column shows one light, and the next
// column shows the wall when the light does not reach it. Light frusta one
// grid texel wide, as the 57 texels spread over the window would give,
// would begin or end inside the column, at pixel 726.
TEST_P(OddWindowTiledLightTest, EachTileReadsItsOwnLights) {
    ASSERT_EQ(ODD_WIDTH, glConfig.windowWidth);
    const struct {
        int foot;
        std::vector<int> wall;
    } cases[] = {{721, {737, 746}}, {733, {}}};
    const int grey = static_cast<int>(std::lround(255.0 / 64));
    auto at = [](const std::vector<uint8_t>& pixels, int x) { return At(pixels, x, 240, ODD_WIDTH); };
    std::vector<uint8_t> unlit = Frame({}, nullptr, ODD_WIDTH);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "light over pixel " << c.foot);
        std::vector<uint8_t> lit = FrameWithLightOver(c.foot);
        for (int x : {720, 724, 730, 735}) {
            SCOPED_TRACE(testing::Message() << "pixel " << x);
            ASSERT_GT(at(unlit, x).g, grey + 20);
            ExpectNear(at(lit, x), Rgb{grey, grey, grey}, 1, "its tile holds the light");
        }
        for (int x : c.wall) {
            SCOPED_TRACE(testing::Message() << "pixel " << x);
            ExpectNear(at(lit, x), at(unlit, x), 1, "the next tile holds none");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Smp, OddWindowTiledLightTest, testing::Bool());

// The same window with a panel at x = 128 in front of the wall over pixel
// columns 734 to 879 (y from -80.92 to -122.31): column 45 sees the wall
// (depth 256) and the panel's edge, columns 46 to 54 only the panel (depth
// 128), and the last columns the wall again. A tile's depth range is its
// own: one read from column 46 would hold no point as far as the wall, and
// the last column, a quarter of a tile, has one too.
class OddWindowDepthTileTest : public OddWindowTiledLightTest {
protected:
    TestSupport::MapBuilder RoomMap() const override {
        return TestSupport::LitRoomMapWith([](TestSupport::MapBuilder& b) {
            const float left = -80.92f, right = -122.31f;
            b.AddQuadFace(1, {128, right, -100}, {0, 0, 200}, {0, left - right, 0}, {-1, 0, 0}, 0);
        });
    }
};

TEST_P(OddWindowDepthTileTest, EachTileReadsItsOwnDepthRange) {
    ASSERT_EQ(ODD_WIDTH, glConfig.windowWidth);
    const int grey = static_cast<int>(std::lround(255.0 / 64));
    auto at = [](const std::vector<uint8_t>& pixels, int x) { return At(pixels, x, 240, ODD_WIDTH); };
    std::vector<uint8_t> unlit = Frame({}, nullptr, ODD_WIDTH);
    // The panel is there: the wall's column 733 and the panel's 734 differ.
    ASSERT_GT(std::abs(at(unlit, 733).g - at(unlit, 734).g) + std::abs(at(unlit, 733).r - at(unlit, 734).r), 3);
    const struct {
        int foot; // the wall point under this pixel, the light half a unit before it
        bool inTile;
        std::vector<int> pixels;
    } cases[] = {
        // In column 45, whose range reaches the wall.
        {725, true, {720, 724, 730, 733}},
        // Behind the panel in column 46: beyond that tile's range.
        {745, false, {740, 745, 750}},
        // In the last column, a quarter of a tile, which sees the wall.
        {897, true, {896, 899}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "light over pixel " << c.foot);
        std::vector<uint8_t> lit = FrameWithLightOver(c.foot);
        for (int x : c.pixels) {
            SCOPED_TRACE(testing::Message() << "pixel " << x);
            if (c.inTile)
                ExpectNear(at(lit, x), Rgb{grey, grey, grey}, 1, "its tile holds the light");
            else
                ExpectNear(at(lit, x), at(unlit, x), 1, "its tile holds none");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Smp, OddWindowDepthTileTest, testing::Bool());

} // namespace
