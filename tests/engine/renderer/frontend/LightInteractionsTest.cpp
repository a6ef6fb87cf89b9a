// Which surfaces a dynamic light reaches in the lit box room, as the view
// front end hands them to the back end: the light's path by r_dynamicLight,
// its culling against the view, and the world surfaces' culling against the
// light's bounds and face planes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/renderer/FrameCheck.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/backend/tr_light_setup.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "support/BspWriter.h"
#include "support/ImageWriter.h"

namespace {

struct SeenView {
    int numInteractions = 0;
    bool farWall = false; // the wall x = 256, facing -x
    bool litOnly = true;  // every record lights and casts no shadow
};
SeenView seen;

bool IsFarWall(const int32_t* surface) {
    if (*surface != SF_FACE) return false;
    const auto* face = reinterpret_cast<const faceSurface_t*>(surface);
    return face->plane.normal[0] < -0.99f && std::fabs(face->bounds[0][0] - 256) < 0.01f;
}

void WatchView(const viewParms_t& view, const trRefdef_t&, bool depthPass) {
    if (depthPass) return;
    seen = SeenView{};
    seen.numInteractions = view.numInteractions;
    for (int i = 0; i < view.numInteractions; ++i) {
        const interaction_t& ia = view.interactions[i];
        seen.farWall |= IsFarWall(ia.surface);
        seen.litOnly &= ia.type == IA_LIGHT;
    }
}

// A cvar record forced for one case.
struct ForcedCvar {
    ForcedCvar(legacyCvar_t* cvar, int value) : cvar(cvar), saved(cvar->integer), savedValue(cvar->value) {
        cvar->integer = value;
        cvar->value = static_cast<float>(value);
    }
    ~ForcedCvar() {
        cvar->integer = saved;
        cvar->value = savedValue;
    }
    legacyCvar_t* cvar;
    int saved;
    float savedValue;
};

class LightInteractionsTest : public PakFilesRenderer {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"r_dynamicLight", "-1"}};
    }
    void SetUp() override {
        StartWith("interactions",
                  {{"maps/room.bsp", TestSupport::LitRoomMap().Bytes()},
                   {"scripts/room.shader", "textures/wall\n{\ndiffuseMap textures/wall_d\n}\n"},
                   {"textures/wall_d.png", TestSupport::PngFile(TestSupport::Solid(4, 4, 200, 160, 250, 255))}},
                  96 << 20);
        re->LoadWorld("maps/room.bsp");
        ASSERT_NE(nullptr, tr.world);
        R_SetDrawViewSink(&WatchView);
    }
    void TearDown() override {
        R_SetDrawViewSink(nullptr);
        PakFilesRenderer::TearDown();
    }
    // One scene from the origin looking along +x with one omni light; the
    // light as the front end left it.
    trRefLight_t Render(const vec3_t origin, float radius, bool negative) {
        refLight_t l{};
        l.rlType = RL_OMNI;
        VectorCopy(origin, l.origin);
        l.rotation[3] = 1;
        VectorSet(l.color, 1, 1, 1);
        l.scale = 1;
        l.radius = radius;
        l.noShadows = true;
        l.negativeLight = negative;
        const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
        seen = SeenView{};
        re->BeginFrame();
        re->ClearScene();
        re->AddRefLightToScene(&l);
        refSceneDef_t scene = FrameCheck::LevelScene(eye, forward, 0, 73.74f);
        re->RenderScene(&scene);
        trRefLight_t light = R_FrontEndFrame().lights[0];
        re->EndFrame(nullptr, nullptr);
        return light;
    }
};

TEST_F(LightInteractionsTest, LightsReachTheSurfacesTheirCullingLeaves) {
    const struct {
        const char* what;
        vec3_t origin;
        float radius;
        bool negative;
        legacyCvar_t** cvar;
        int value;
        bool lightCulled;
        bool farWall;
        int minInteractions, maxInteractions;
    } cases[] = {
        {"in front of the far wall, reaching it alone", {200, 0, 0}, 100, false, nullptr, 0, false, true, 1, 1},
        {"8 units behind the wall's plane", {264, 0, 0}, 100, false, nullptr, 0, false, true, 1, 1},
        {"8.01 units behind it: the face is culled", {264.01f, 0, 0}, 100, false, nullptr, 0, false, false, 0, 0},
        {"8.01 units behind without face-plane culling", {264.01f, 0, 0}, 100, false, &r_facePlaneCull, 0, false,
         true, 1, 1},
        {"reaching the far wall and the floor", {200, 0, -200}, 100, false, nullptr, 0, false, true, 2, 4},
        {"behind the eye: outside the view", {-200, 0, 0}, 50, false, nullptr, 0, true, false, 0, 0},
        {"behind the eye without culling", {-200, 0, 0}, 50, false, &r_nocull, 1, false, false, 1, 100},
        {"left to the tiled lighting", {200, 0, 0}, 100, false, &r_dynamicLight, 2, true, false, 0, 0},
        {"a negative light still takes interactions", {200, 0, 0}, 100, true, &r_dynamicLight, 2, false, true, 1, 1},
        {"dynamic lights off", {200, 0, 0}, 100, false, &r_dynamicLight, 0, true, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<ForcedCvar> forced;
        if (c.cvar) forced = std::make_unique<ForcedCvar>(*c.cvar, c.value);
        trRefLight_t light = Render(c.origin, c.radius, c.negative);
        EXPECT_EQ(c.lightCulled, light.cull == CULL_OUT);
        EXPECT_EQ(c.farWall, seen.farWall);
        EXPECT_GE(seen.numInteractions, c.minInteractions);
        EXPECT_LE(seen.numInteractions, c.maxInteractions);
        EXPECT_TRUE(seen.litOnly) << "lights without shadows only light";
        if (seen.numInteractions) {
            EXPECT_EQ(seen.numInteractions, light.numInteractions);
            EXPECT_EQ(seen.numInteractions, light.numLightOnlyInteractions);
        }
    }
}

// The omni light's scissor is the window rectangle of its box.
TEST_F(LightInteractionsTest, ScissorHoldsTheLightsBox) {
    // A small light 200 units ahead: its box projects around the centre.
    const vec3_t origin = {200, 0, 0};
    trRefLight_t light = Render(origin, 20, false);
    ASSERT_NE(CULL_OUT, light.cull);
    // The box's nearest face is at x = 180, 20 units wide on each side:
    // 20 / 180 of the half-width of 320 pixels (fov 90).
    float half = 320 * 20 / 180.0f;
    EXPECT_NEAR(320 - half, light.scissor[0], 2);
    EXPECT_NEAR(320 + half, light.scissor[2], 2);
    EXPECT_NEAR(240 - half, light.scissor[1], 2);
    EXPECT_NEAR(240 + half, light.scissor[3], 2);
}

} // namespace
