// The setup of one light: origins, projections, bounds and frusta, checked
// against what a light of known shape must give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_light_setup.h"
#include "engine/renderer/frontend/tr_light_dynamic.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/gpu/tr_state.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/world/tr_bsp.h"
#include "support/Drops.h"
#include "support/LogCapture.h"

namespace {

trRefLight_t MakeLight(int type) {
    trRefLight_t light{};
    light.l.rlType = type;
    light.l.rotation[3] = 1;
    light.l.radius = 100;
    return light;
}

void SetupLight(trRefLight_t& light) {
    R_SetupLightTransform(&light);
    R_SetupLightOrigin(&light);
    R_SetupLightView(&light);
    R_SetupLightProjection(&light);
    R_SetupLightLocalBounds(&light);
    R_SetupLightWorldBounds(&light);
    R_SetupLightFrustum(&light);
}

// s/q and t/q of a light-space point under the projection's first, second
// and fourth rows.
void Project(const trRefLight_t& light, const vec3_t p, float& s, float& t) {
    const vec4_t point = {p[0], p[1], p[2], 1};
    vec4_t out;
    MatrixTransform4(light.projectionMatrix, point, out);
    // The rows hold (plane1 - plane0) / 2 and so on; the attenuation matrix
    // adds the half, as the back end does.
    matrix_t a;
    MatrixIdentity(a);
    MatrixMultiplyTranslation(a, 0.5f, 0.5f, 0);
    MatrixMultiplyScale(a, 0.5f, 0.5f, 1);
    MatrixMultiply2(a, light.projectionMatrix);
    MatrixTransform4(a, point, out);
    s = out[0] / out[3];
    t = out[1] / out[3];
}

TEST(LightSetup, ProjectedLightMapsItsTargetRightAndUp) {
    trRefLight_t light = MakeLight(RL_PROJ);
    VectorSet(light.l.projTarget, 200, 0, 0);
    VectorSet(light.l.projRight, 0, -50, 0);
    VectorSet(light.l.projUp, 0, 0, 40);
    VectorSet(light.l.origin, 10, 20, 30);
    SetupLight(light);
    const struct {
        vec3_t point;
        float s, t;
    } cases[] = {
        // The rows (plane1 - plane0) / 2 and (plane3 - plane2) / 2 put the
        // right vector's end at s = 0 and the up vector's at t = 1.
        {{200, 0, 0}, 0.5f, 0.5f},       // the target
        {{200, -50, 0}, 0.0f, 0.5f},     // target + right
        {{200, 50, 0}, 1.0f, 0.5f},      // target - right
        {{200, 0, 40}, 0.5f, 1.0f},      // target + up
        {{400, -100, 80}, 0.0f, 1.0f},   // twice as far along target + right + up
        {{100, 0, -20}, 0.5f, 0.0f},     // half-way along target - up
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point[0] << " " << c.point[1] << " " << c.point[2]);
        float s, t;
        Project(light, c.point, s, t);
        EXPECT_NEAR(c.s, s, 1e-4f);
        EXPECT_NEAR(c.t, t, 1e-4f);
    }
    // No start or end: the falloff runs from the light's origin to its target.
    EXPECT_FLOAT_EQ(200, light.falloffLength);
    // The near and far planes are (F, 0) and (-F, -1) before normalising:
    // normalised, x = 0 and x = 200 in light space.
    EXPECT_NEAR(1, light.localFrustum[4][0], 1e-6f);
    EXPECT_NEAR(0, light.localFrustum[4][3], 1e-6f);
    EXPECT_NEAR(-1, light.localFrustum[5][0], 1e-6f);
    EXPECT_NEAR(-200, light.localFrustum[5][3], 1e-3f);
    // A pyramid: the apex at the light-space origin and the four far corners.
    EXPECT_NEAR(0, light.localBounds[0][0], 1e-3f);
    EXPECT_NEAR(200, light.localBounds[1][0], 1e-3f);
    EXPECT_NEAR(-50, light.localBounds[0][1], 1e-3f);
    EXPECT_NEAR(50, light.localBounds[1][1], 1e-3f);
    EXPECT_NEAR(40, light.localBounds[1][2], 1e-3f);
    // The world frustum holds the target's world point and not the point
    // behind the light.
    const vec3_t inside[2] = {{109, 19, 29}, {111, 21, 31}};
    const vec3_t behind[2] = {{0, 19, 29}, {5, 21, 31}};
    EXPECT_EQ(CULL_IN, R_LightFrustumCullBounds(light, inside[0], inside[1]));
    EXPECT_EQ(CULL_OUT, R_LightFrustumCullBounds(light, behind[0], behind[1]));
}

TEST(LightSetup, ProjectedLightBehindItsPlaneStillLooksAtItsTarget) {
    trRefLight_t light = MakeLight(RL_PROJ);
    // up x right points along -x here: the normal flips towards the target.
    VectorSet(light.l.projTarget, 200, 0, 0);
    VectorSet(light.l.projRight, 0, 50, 0);
    VectorSet(light.l.projUp, 0, 0, 40);
    SetupLight(light);
    float s, t;
    const vec3_t target = {200, 0, 0};
    Project(light, target, s, t);
    EXPECT_NEAR(0.5f, s, 1e-4f);
    EXPECT_NEAR(0.5f, t, 1e-4f);
}

// A projector whose end equals its start: no division by its zero falloff.
TEST(LightSetup, ProjectorWithoutAFalloffStaysFinite) {
    trRefLight_t light = MakeLight(RL_PROJ);
    VectorSet(light.l.projTarget, 100, 0, 0);
    VectorSet(light.l.projRight, 0, -10, 0);
    VectorSet(light.l.projUp, 0, 0, 10);
    VectorSet(light.l.projStart, 50, 0, 0);
    VectorSet(light.l.projEnd, 50, 0, 0);
    SetupLight(light);
    EXPECT_EQ(0, light.falloffLength);
    for (float m : light.projectionMatrix) EXPECT_TRUE(std::isfinite(m));
    backEnd.orientation = viewOrientation_t{};
    MatrixIdentity(backEnd.orientation.transformMatrix);
    RB_SetupLightForEntity(&light, nullptr);
    for (float m : light.attenuationMatrix) EXPECT_TRUE(std::isfinite(m));
    // The projector's shadow matrix is its attenuation matrix.
    EXPECT_TRUE(MatrixCompare(light.attenuationMatrix, light.shadowMatrices[0]));
}

// A full pool refuses records, as the draw-surface pool does: records of
// earlier lights of the frame are never overwritten.
TEST(LightSetup, AFullInteractionPoolRefusesAndKeepsItsRecords) {
    shader_t material{};
    material.interactLight = true;
    const int32_t surface = SF_FACE;
    trf.currentEntity = &trWorldEntity;
    trf.interactionsFullWarned = false;
    const struct {
        int start;
        int taken; // of the two records asked for
    } cases[] = {{5, 2}, {MAX_INTERACTIONS - 2, 2}, {MAX_INTERACTIONS - 1, 1}, {MAX_INTERACTIONS, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        LogCapture log;
        trRefLight_t light = MakeLight(RL_OMNI);
        trf.refdef.numInteractions = c.start;
        // A record of an earlier light at the start of the pool.
        R_InteractionPool()[0].light = nullptr;
        int added = R_AddLightInteraction(&light, &surface, &material, CUBESIDES_ALL, IA_LIGHT);
        added += R_AddLightInteraction(&light, &surface, &material, CUBESIDES_ALL, IA_LIGHT);
        EXPECT_EQ(c.taken, added);
        EXPECT_EQ(std::min(c.start + 2, MAX_INTERACTIONS), trf.refdef.numInteractions);
        EXPECT_EQ(nullptr, R_InteractionPool()[0].light);
        EXPECT_FALSE(light.noSort);
        EXPECT_EQ(c.taken, light.numInteractions);
        if (c.taken) {
            EXPECT_EQ(&R_InteractionPool()[c.start], light.firstInteraction);
            EXPECT_EQ(&R_InteractionPool()[c.start + c.taken - 1], light.lastInteraction);
        } else {
            EXPECT_EQ(nullptr, light.firstInteraction);
        }
        // The view gets the records that exist, never one past the pool.
        R_SetViewInteractions(c.start);
        EXPECT_EQ(c.taken, trf.viewParms.numInteractions);
        EXPECT_EQ(c.taken < 2, log.Has("interactions of the frame are taken; more are dropped"));
        trf.interactionsFullWarned = false;
    }
    // Sky materials and materials that neither take light nor cast shadows
    // take no records.
    trRefLight_t light = MakeLight(RL_OMNI);
    material.isSky = true;
    EXPECT_EQ(0, R_AddLightInteraction(&light, &surface, &material, CUBESIDES_ALL, IA_LIGHT));
    material.isSky = false;
    material.interactLight = false;
    material.noShadows = true;
    EXPECT_EQ(0, R_AddLightInteraction(&light, &surface, &material, CUBESIDES_ALL, IA_LIGHT));
    EXPECT_EQ(nullptr, light.firstInteraction);
    trf.refdef.numInteractions = 0;
}

TEST(LightSetup, OmniLightIsABoxOfItsRadius) {
    trRefLight_t light = MakeLight(RL_OMNI);
    VectorSet(light.l.origin, 100, -50, 10);
    VectorSet(light.l.center, 0, 0, 8);
    SetupLight(light);
    EXPECT_FLOAT_EQ(100, light.origin[0]);
    EXPECT_FLOAT_EQ(18, light.origin[2]);
    EXPECT_FLOAT_EQ(0.01f, light.projectionMatrix[0]);
    EXPECT_FLOAT_EQ(1, light.projectionMatrix[15]);
    EXPECT_NEAR(std::sqrt(3.0f) * 100, light.sphereRadius, 1e-3f);
    EXPECT_FLOAT_EQ(0, light.worldBounds[0][0]);
    EXPECT_FLOAT_EQ(50, light.worldBounds[1][1]);
    const struct {
        vec3_t mins, maxs;
        int cull;
    } boxes[] = {
        {{90, -60, 0}, {110, -40, 20}, CULL_IN},
        {{190, -60, 0}, {210, -40, 20}, CULL_CLIP},
        {{201, -60, 0}, {220, -40, 20}, CULL_OUT},
        {{90, -60, -200}, {110, -40, -91}, CULL_OUT},
    };
    for (const auto& b : boxes) EXPECT_EQ(b.cull, R_LightFrustumCullBounds(light, b.mins, b.maxs));
}

TEST(LightSetup, DirectionalLightOrigins) {
    trRefLight_t sun = MakeLight(RL_DIRECTIONAL);
    VectorSet(sun.l.origin, 1, 2, 3);
    SetupLight(sun);
    // No centre: the direction is the transformed +z axis, the origin stays.
    EXPECT_FLOAT_EQ(1, sun.direction[2]);
    EXPECT_FLOAT_EQ(3, sun.origin[2]);

    trRefLight_t aimed = MakeLight(RL_DIRECTIONAL);
    VectorSet(aimed.l.origin, 1, 2, 3);
    VectorSet(aimed.l.center, 0, 5, 0);
    SetupLight(aimed);
    EXPECT_FLOAT_EQ(1, aimed.direction[1]);
    EXPECT_FLOAT_EQ(10002, aimed.origin[1]);
}

TEST(LightSetup, BadTypesAreDrops) {
    trRefLight_t light = MakeLight(RL_OMNI);
    light.l.rlType = 3;
    EXPECT_EQ("R_SetupLightView: Bad rlType", TestSupport::DropMessage([&] { R_SetupLightView(&light); }));
    EXPECT_EQ("R_SetupLightProjection: Bad rlType",
              TestSupport::DropMessage([&] { R_SetupLightProjection(&light); }));
    light.l.rlType = -1;
    EXPECT_EQ("R_SetupLightProjection: Bad rlType",
              TestSupport::DropMessage([&] { R_SetupLightProjection(&light); }));
}

// The tiled records: negative lights stay out, the record count is the
// number written and never more than room was given for.
TEST(LightSetup, LightRecordsLeaveNegativeLightsOut) {
    trRefLight_t lights[4] = {MakeLight(RL_OMNI), MakeLight(RL_OMNI), MakeLight(RL_DIRECTIONAL), MakeLight(RL_OMNI)};
    lights[1].l.negativeLight = true;
    for (int i = 0; i < 4; ++i) {
        lights[i].l.origin[0] = static_cast<float>(i);
        lights[i].l.scale = 1;
        VectorSet(lights[i].l.projTarget, 0, 0, -1);
    }
    float records[4 * LIGHT_RECORD_FLOATS] = {};
    EXPECT_EQ(3, R_WriteLightRecords(lights, 4, records, 4));
    EXPECT_FLOAT_EQ(0, records[0]);
    EXPECT_FLOAT_EQ(2, records[LIGHT_RECORD_FLOATS]);
    EXPECT_FLOAT_EQ(2, records[LIGHT_RECORD_FLOATS + 7]); // directional
    EXPECT_FLOAT_EQ(-1, records[LIGHT_RECORD_FLOATS + 10]);
    EXPECT_FLOAT_EQ(3, records[2 * LIGHT_RECORD_FLOATS]);
    EXPECT_EQ(2, R_WriteLightRecords(lights, 4, records, 2));
}

} // namespace
