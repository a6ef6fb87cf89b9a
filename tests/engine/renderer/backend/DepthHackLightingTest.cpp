// A first-person entity (RF_DEPTHHACK) lit by dynamic lights under Xvfb:
// the light pass draws it in the same compressed depth range as the depth
// and main passes, or its lit fragments fail the depth test; the world lit
// after it goes back to the whole range. Through the interactions and
// through the shadow-mapped lighting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/renderer/FrameCheck.h"
#include "engine/renderer/FrameReadBack.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/backend/tr_shadows.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/materials/tr_shader.h"
#include "support/BspWriter.h"
#include "support/ImageWriter.h"
#include "support/Md3Writer.h"

namespace {

using namespace FrameCheck;

constexpr int WIDTH = 640, HEIGHT = 480;
const uint8_t WALL[3] = {200, 160, 250};
const uint8_t SKIN[3] = {100, 120, 140};
// Packed MD3 normal straight up.
constexpr uint16_t NORMAL_UP = 0;

// A level quad at z = -40, x 64..160, y 8..56, facing up.
TestSupport::Md3File Plate() {
    TestSupport::Md3File f;
    TestSupport::Md3Surface s;
    s.shader = "models/test/skin";
    s.numVerts = 4;
    s.positions = {{64, 8, -40}, {160, 8, -40}, {160, 56, -40}, {64, 56, -40}};
    s.normals.assign(4, NORMAL_UP);
    s.st = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    s.triangles = {0, 2, 1, 0, 3, 2};
    f.surfaces.push_back(s);
    f.frameBounds.push_back({{{64, 8, -41}, {160, 56, -39}}});
    f.frameSpheres.push_back({112, 32, -40, 54});
    return f;
}

struct LightSpec {
    vec3_t origin, colour;
    float radius;
};
// One right over the plate's middle, one to its right and below: both reach
// the plate and the wall, and the second one's first surfaces are the
// world's, after the entity lit by the first.
const LightSpec LIGHTS[] = {{{112, 32, 40}, {0.8f, 0.6f, 0.4f}, 300}, {{200, -100, 0}, {0.3f, 0.5f, 0.6f}, 200}};

class DepthHackLighting : public PakFilesRenderer, public testing::WithParamInterface<const char*> {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"cg_shadows", GetParam()}, {"r_dynamicLight", "-1"}};
    }
    void SetUp() override {
        StartWith("depthhack",
                  {{"maps/room.bsp", TestSupport::LitRoomMap().Bytes()},
                   {"scripts/room.shader", "textures/wall\n{\ndiffuseMap textures/wall_d\n}\n"
                                            "models/test/skin\n{\ncull none\n{\ndiffuseMap models/test/skin_d\n}\n}\n"
                                            "lights/flat\n{\n{\nstage attenuationMapZ\nclampmap lights/white\n}\n"
                                            "{\nstage attenuationMapXY\nclampmap lights/white\nrgbGen entity\n}\n}\n"},
                   {"lights/white.png", TestSupport::PngFile(TestSupport::Solid(4, 4, 255, 255, 255, 255))},
                   {"textures/wall_d.png", TestSupport::PngFile(TestSupport::Solid(4, 4, WALL[0], WALL[1], WALL[2], 255))},
                   {"models/test/skin_d.png", TestSupport::PngFile(TestSupport::Solid(4, 4, SKIN[0], SKIN[1], SKIN[2], 255))},
                   {"models/test/plate.md3", Plate().Bytes()}},
                  96 << 20);
        ASSERT_FALSE(HasFatalFailure());
        re->LoadWorld("maps/room.bsp");
        ASSERT_NE(nullptr, tr.world);
        model = re->RegisterModel("models/test/plate.md3");
        ASSERT_GT(model, 0);
    }
    // A frame from the origin along +x of the plate, with the depth hack or
    // not, and the lights.
    std::vector<uint8_t> Frame(int renderFlags, const std::vector<refLight_t>& lights) {
        const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
        re->BeginFrame();
        re->ClearScene();
        refEntity_t entity{};
        entity.reType = RT_MODEL;
        entity.modelHandle = model;
        entity.renderFlags = renderFlags;
        for (int k = 0; k < 3; ++k) entity.axis[k][k] = 1;
        re->AddRefEntityToScene(&entity);
        for (const refLight_t& l : lights) re->AddRefLightToScene(&l);
        refSceneDef_t scene = LevelScene(eye, forward, 0, 73.74f, WIDTH, HEIGHT);
        re->RenderScene(&scene);
        std::vector<uint8_t> pixels = ReadFrame(WIDTH, HEIGHT);
        re->EndFrame(nullptr, nullptr);
        R_SyncRenderThread();
        return pixels;
    }
    std::vector<refLight_t> Lights() {
        qhandle_t flat = re->RegisterShader("lights/flat", RSF_LIGHT_ATTENUATION);
        EXPECT_GT(flat, 0);
        std::vector<refLight_t> lights;
        for (const LightSpec& spec : LIGHTS) {
            refLight_t l{};
            l.rlType = RL_OMNI;
            VectorCopy(spec.origin, l.origin);
            l.rotation[3] = 1;
            VectorCopy(spec.colour, l.color);
            l.scale = 1;
            l.radius = spec.radius;
            l.attenuationShader = flat;
            l.noShadows = true;
            lights.push_back(l);
        }
        return lights;
    }
    static Rgb At(const std::vector<uint8_t>& pixels, int x, int y) { return PixelAt(pixels, WIDTH, x, y); }
    // The unlit pixel of the surface point p with normal n plus each light's
    // share of the diffuse colour: the colour squared (the light stage takes
    // it as the entity colour) times the facing term; the attenuation maps
    // are white.
    static Rgb Lit(const Rgb& unlit, const uint8_t diffuse[3], const vec3_t p, const vec3_t n) {
        float sum[3] = {static_cast<float>(unlit.r), static_cast<float>(unlit.g), static_cast<float>(unlit.b)};
        for (const LightSpec& light : LIGHTS) {
            vec3_t d;
            VectorSubtract(light.origin, p, d);
            const float facing = std::max(0.0f, DotProduct(d, n) / VectorLength(d));
            for (int k = 0; k < 3; ++k) sum[k] += diffuse[k] * light.colour[k] * light.colour[k] * facing;
        }
        int out[3];
        for (int k = 0; k < 3; ++k) out[k] = std::min(255, static_cast<int>(std::lround(sum[k])));
        return {out[0], out[1], out[2]};
    }
    // The point of the wall x = 256 seen at the centre of pixel (x, y).
    static void WallPoint(int x, int y, vec3_t p) {
        p[0] = 256;
        p[1] = -256 * (2 * (x + 0.5f) / WIDTH - 1);
        p[2] = 256 * 0.75f * (1 - 2 * (y + 0.5f) / HEIGHT);
    }

    qhandle_t model = 0;
};

TEST_P(DepthHackLighting, TheLightReachesTheEntityAndTheWorldWithAndWithoutTheHack) {
    // The plate's middle (112, 32, -40) on screen, and wall pixels clear of it.
    const int plateX = static_cast<int>(WIDTH / 2 - (WIDTH / 2) * 32 / 112.0f);
    const int plateY = static_cast<int>(HEIGHT / 2 + (WIDTH / 2) * 40 / 112.0f);
    const int wall[][2] = {{320, 240}, {240, 150}, {520, 200}, {400, 350}};
    for (int flags : {0, RF_DEPTHHACK}) {
        SCOPED_TRACE(flags ? "depth hack" : "no depth hack");
        std::vector<uint8_t> unlit = Frame(flags, {});
        std::vector<uint8_t> lit = Frame(flags, Lights());
        const vec3_t plate = {112, 32, -40}, up = {0, 0, 1}, facingEye = {-1, 0, 0};
        ExpectNear(At(lit, plateX, plateY), Lit(At(unlit, plateX, plateY), SKIN, plate, up), 3, "the plate");
        for (const auto& pt : wall) {
            SCOPED_TRACE(testing::Message() << "wall pixel " << pt[0] << " " << pt[1]);
            vec3_t p;
            WallPoint(pt[0], pt[1], p);
            ExpectNear(At(lit, pt[0], pt[1]), Lit(At(unlit, pt[0], pt[1]), WALL, p, facingEye), 3, "the wall");
        }
    }
}

// The lights through their interactions, and shadow-mapped.
INSTANTIATE_TEST_SUITE_P(Lighting, DepthHackLighting, testing::Values("1", "2"));

} // namespace
