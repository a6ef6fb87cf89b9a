// Shadow-mapped lighting in a running view under Xvfb: an omni light over a
// plate and a floor in a box room with "cg_shadows" above 1. The floor takes
// the light's diffuse share (colour squared times the facing term; the
// light's attenuation maps are white) outside the plate's shadow and keeps
// its unlit colour inside it; without shadows the same pixel is lit.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/renderer/FrameCheck.h"
#include "engine/renderer/FrameReadBack.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/backend/tr_light_setup.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/backend/tr_shadows.h"
#include "engine/renderer/frontend/tr_light_dynamic.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/materials/tr_shader.h"
#include "support/BspWriter.h"
#include "support/ImageWriter.h"
#include "support/Md3Writer.h"

namespace {

using namespace FrameCheck;
using TestSupport::MapBuilder;

constexpr int WIDTH = 640, HEIGHT = 480;
const uint8_t DIFFUSE[3] = {200, 180, 160};
constexpr float FLOOR_Z = -256;
// The plate: a square at z = -160 over x 0..64, y -32..32. From the light at
// (-128, 0, 0) it shades the floor over x 76.8..179.2, y -51.2..51.2.
const vec3_t LIGHT_ORIGIN = {-128, 0, 0};
const vec3_t COLOUR = {1.0f, 0.75f, 0.5f};
const vec3_t EYE = {128, -200, 0};

const char* const MATERIALS = "textures/floor\n{\ndiffuseMap textures/floor_d\n}\n"
                              "textures/plate\n{\ncull none\ndiffuseMap textures/floor_d\n}\n"
                              "lights/flat\n{\n{\nstage attenuationMapZ\nclampmap lights/white\n}\n"
                              "{\nstage attenuationMapXY\nclampmap lights/white\nrgbGen entity\n}\n}\n";

// With lights, light entities of the map after the worldspawn.
std::string PlateRoom(const std::string& lights = "") {
    MapBuilder map = TestSupport::BoxRoomMapWith([](MapBuilder& b) {
               int floor = b.AddShader("textures/floor", 0, TestSupport::BSP_CONTENTS_SOLID);
               int plate = b.AddShader("textures/plate", 0, TestSupport::BSP_CONTENTS_SOLID);
               b.AddLightmap([](int, int) { return std::array<uint8_t, 3>{64, 64, 64}; });
               b.AddQuadFace(floor, {-256, -256, FLOOR_Z}, {512, 0, 0}, {0, 512, 0}, {0, 0, 1}, 0);
               b.AddQuadFace(plate, {0, -32, -160}, {64, 0, 0}, {0, 64, 0}, {0, 0, 1}, 0);
           });
    map.file.entities += lights;
    return map.Bytes();
}

struct FloorSpot {
    float x, y;
};
// Inside the shadow (centre and near its edges) and beside it.
const FloorSpot SHADOWED[] = {{128, 0}, {100, -30}, {160, 35}};
const FloorSpot UNSHADOWED[] = {{128, 100}, {40, 0}, {220, -20}};

// A model of one level quad in the plate's material, beside the plate: at
// z = -160 over x 0..64, y 80..144, its front facing up. From the light it
// shades the floor over x 76.8..179.2, y 128..230.4.
TestSupport::Md3File Tile() {
    TestSupport::Md3File f;
    TestSupport::Md3Surface s;
    s.shader = "textures/plate";
    s.numVerts = 4;
    s.positions = {{0, 80, -160}, {64, 80, -160}, {64, 144, -160}, {0, 144, -160}};
    s.normals.assign(4, 0);
    s.st = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    s.triangles = {0, 2, 1, 0, 3, 2};
    f.surfaces.push_back(s);
    f.frameBounds.push_back({{{0, 80, -161}, {64, 144, -159}}});
    f.frameSpheres.push_back({32, 112, -160, 46});
    return f;
}

class ShadowedLighting : public PakFilesRenderer, public testing::WithParamInterface<const char*> {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"cg_shadows", GetParam()}, {"r_dynamicLight", "-1"}};
    }
    void SetUp() override {
        StartWith("shadowlit",
                  {{"maps/plate.bsp", MapBytes()},
                   {"scripts/shadowlit.shader", Materials()},
                   {"textures/flat_n.png", TestSupport::PngFile(TestSupport::Solid(4, 4, 128, 128, 255, 255))},
                   {"textures/floor_d.png",
                    TestSupport::PngFile(TestSupport::Solid(4, 4, DIFFUSE[0], DIFFUSE[1], DIFFUSE[2], 255))},
                   {"lights/white.png", TestSupport::PngFile(TestSupport::Solid(4, 4, 255, 255, 255, 255))},
                   {"models/tile.md3", Tile().Bytes()}},
                  96 << 20);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(RB_ShadowMappingActive()) << "no floating-point textures";
        re->LoadWorld("maps/plate.bsp");
        ASSERT_NE(nullptr, tr.world);
    }

    virtual std::string MapBytes() const { return PlateRoom(); }
    virtual std::string Materials() const { return MATERIALS; }
    // The front end's light counters of the last frame.
    lightCounters_t counters_{};

    // Looking down the +y axis at 45 degrees from EYE.
    static void Axes(vec3_t forward, vec3_t left, vec3_t up) {
        VectorSet(forward, 0, 1, -1);
        VectorNormalize(forward);
        VectorSet(left, -1, 0, 0);
        CrossProduct(forward, left, up);
    }
    std::vector<uint8_t> Frame(const std::vector<refLight_t>& lights, qhandle_t model = 0) {
        vec3_t forward, left, up;
        Axes(forward, left, up);
        re->BeginFrame();
        re->ClearScene();
        if (model) {
            refEntity_t entity{};
            entity.reType = RT_MODEL;
            entity.modelHandle = model;
            for (int k = 0; k < 3; ++k) entity.axis[k][k] = 1;
            re->AddRefEntityToScene(&entity);
        }
        for (const refLight_t& l : lights) re->AddRefLightToScene(&l);
        refSceneDef_t scene = LevelScene(EYE, forward, 0, 73.74f, WIDTH, HEIGHT);
        re->RenderScene(&scene);
        counters_ = trLightCounters;
        std::vector<uint8_t> rows = FrameCheck::ReadFrame(WIDTH, HEIGHT);
        re->EndFrame(nullptr, nullptr);
        R_SyncRenderThread();
        return rows;
    }
    static Rgb At(const std::vector<uint8_t>& pixels, int x, int y) {
        const uint8_t* p = &pixels[(y * WIDTH + x) * 3];
        return {p[0], p[1], p[2]};
    }
    // The floor point seen at the centre of pixel (x, y).
    static void FloorPoint(int x, int y, vec3_t p) {
        vec3_t forward, left, up, d;
        Axes(forward, left, up);
        float nx = 2 * (x + 0.5f) / WIDTH - 1, ny = 1 - 2 * (y + 0.5f) / HEIGHT;
        for (int k = 0; k < 3; ++k) d[k] = forward[k] - nx * left[k] + 0.75f * ny * up[k];
        float t = (FLOOR_Z - EYE[2]) / d[2];
        VectorMA(EYE, t, d, p);
    }
    // The pixel whose centre sees the floor nearest to (x, y) on it.
    static void PixelOf(float fx, float fy, int& px, int& py) {
        vec3_t forward, left, up, d;
        Axes(forward, left, up);
        const vec3_t p = {fx, fy, FLOOR_Z};
        VectorSubtract(p, EYE, d);
        float f = DotProduct(d, forward);
        float nx = -DotProduct(d, left) / f, ny = DotProduct(d, up) / (0.75f * f);
        px = static_cast<int>(std::floor((nx + 1) / 2 * WIDTH));
        py = static_cast<int>(std::floor((1 - ny) / 2 * HEIGHT));
    }
    static bool InShadow(const vec3_t p) {
        return p[0] > 76.8f && p[0] < 179.2f && std::fabs(p[1]) < 51.2f;
    }
    // The unlit pixel plus the light's share of the diffuse colour.
    static Rgb Lit(const Rgb& unlit, const vec3_t p) {
        vec3_t d;
        VectorSubtract(LIGHT_ORIGIN, p, d);
        float facing = d[2] / VectorLength(d);
        auto add = [&](int base, int k) {
            float c = COLOUR[k];
            return std::min(255, static_cast<int>(std::lround(base + DIFFUSE[k] * c * c * facing)));
        };
        return {add(unlit.r, 0), add(unlit.g, 1), add(unlit.b, 2)};
    }
    // The floor at each spot: as in the unlit frame where shaded, else with
    // the light's share added.
    template <size_t N>
    void ExpectFloor(const std::vector<uint8_t>& unlit, const std::vector<uint8_t>& lit, const FloorSpot (&spots)[N],
                     bool shaded) {
        for (const FloorSpot& spot : spots) {
            int x, y;
            PixelOf(spot.x, spot.y, x, y);
            vec3_t p;
            FloorPoint(x, y, p);
            SCOPED_TRACE(testing::Message() << "pixel " << x << " " << y << " floor " << p[0] << " " << p[1]);
            if (shaded) {
                ASSERT_TRUE(InShadow(p));
                ExpectNear(At(lit, x, y), At(unlit, x, y), 3, "shadowed floor");
            } else {
                ExpectNear(At(lit, x, y), Lit(At(unlit, x, y), p), 4, "lit floor");
            }
        }
    }
    refLight_t Light(bool noShadows) {
        qhandle_t material = re->RegisterShader("lights/flat", RSF_LIGHT_ATTENUATION);
        EXPECT_GT(material, 0);
        refLight_t l{};
        l.rlType = RL_OMNI;
        VectorCopy(LIGHT_ORIGIN, l.origin);
        l.rotation[3] = 1;
        VectorCopy(COLOUR, l.color);
        l.scale = 1;
        l.radius = 900;
        l.attenuationShader = material;
        l.noShadows = noShadows;
        return l;
    }
};


TEST_P(ShadowedLighting, TheFloorBesideThePlateTakesTheLight) {
    std::vector<uint8_t> unlit = Frame({});
    std::vector<uint8_t> lit = Frame({Light(false)});
    ExpectFloor(unlit, lit, UNSHADOWED, false);
}

TEST_P(ShadowedLighting, ALightWithoutShadowsLightsTheWholeFloor) {
    std::vector<uint8_t> unlit = Frame({});
    std::vector<uint8_t> lit = Frame({Light(true)});
    ExpectFloor(unlit, lit, SHADOWED, false);
}

// A model casts its shadow too: the floor under the tile keeps its unlit
// colour with the model in the scene and takes the light without it.
TEST_P(ShadowedLighting, AModelShadesTheFloorUnderIt) {
    qhandle_t model = re->RegisterModel("models/tile.md3");
    ASSERT_GT(model, 0);
    std::vector<uint8_t> unlit = Frame({}, model);
    std::vector<uint8_t> shaded = Frame({Light(false)}, model);
    std::vector<uint8_t> lit = Frame({Light(false)});
    for (const FloorSpot& spot : {FloorSpot{128, 180}, FloorSpot{100, 150}, FloorSpot{160, 215}}) {
        int x, y;
        PixelOf(spot.x, spot.y, x, y);
        vec3_t p;
        FloorPoint(x, y, p);
        SCOPED_TRACE(testing::Message() << "pixel " << x << " " << y << " floor " << p[0] << " " << p[1]);
        ExpectNear(At(shaded, x, y), At(unlit, x, y), 3, "floor in the model's shadow");
        ExpectNear(At(lit, x, y), Lit(At(unlit, x, y), p), 4, "the same floor without the model");
    }
}

// For each technique the floor under the plate keeps its unlit colour and the
// floor beside it takes the light; a renderer started again in the same
// process draws the same.
class PlateShadow : public ShadowedLighting {
protected:
    void ExpectShadowAndLight(const char* when) {
        SCOPED_TRACE(when);
        std::vector<uint8_t> unlit = Frame({});
        std::vector<uint8_t> lit = Frame({Light(false)});
        ExpectFloor(unlit, lit, SHADOWED, true);
        ExpectFloor(unlit, lit, UNSHADOWED, false);
    }
};

TEST_P(PlateShadow, PlateShadowMatchesForEveryTechnique) {
    ExpectShadowAndLight("first start");
    re->Shutdown(true);
    ASSERT_TRUE(re->BeginRegistration(&config, &config2));
    ASSERT_TRUE(RB_ShadowMappingActive());
    re->LoadWorld("maps/plate.bsp");
    ASSERT_NE(nullptr, tr.world);
    ExpectShadowAndLight("after a restart");
}

// The same light as a light of the map, lit at run time and drawn through
// interactions ("r_staticLight" 1): the shadow meshes the map load made for
// it cast the plate's shadow, and its lit meshes light the floor beside it.
class StaticPlateShadow : public ShadowedLighting {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"cg_shadows", GetParam()}, {"r_dynamicLight", "-1"}, {"r_staticLight", "1"}};
    }
    std::string MapBytes() const override {
        return PlateRoom("{\n\"classname\" \"light\"\n\"origin\" \"-128 0 0\"\n\"light\" \"900\"\n"
                         "\"light_scale\" \"1\"\n\"_color\" \"1 0.75 0.5\"\n\"texture\" \"lights/flat\"\n"
                         "\"noradiosity\" \"1\"\n}\n");
    }
};

TEST_P(StaticPlateShadow, PrecachedShadowMeshesShadeTheFloor) {
    const trStaticLight_t& precached = tr.world->lights[0];
    int batches = 0, shadowMeshes = 0;
    for (const staticLightBatch_t* b = precached.firstBatch; b; b = b->next) {
        batches++;
        shadowMeshes += b->shadowMesh != nullptr;
    }
    ASSERT_GT(shadowMeshes, 0) << "no shadow batches were precached";
    Cvar_SetString("r_staticLight", "0");
    std::vector<uint8_t> unlit = Frame({});
    Cvar_SetString("r_staticLight", "1");
    std::vector<uint8_t> lit = Frame({});
    // Every batch took part (the plate and the floor are in view), and
    // nothing was left to the surface list.
    EXPECT_EQ(batches, counters_.staticBatchInteractions);
    EXPECT_EQ(0, counters_.staticListInteractions);
    ExpectFloor(unlit, lit, SHADOWED, true);
    ExpectFloor(unlit, lit, UNSHADOWED, false);
}

INSTANTIATE_TEST_SUITE_P(Techniques, StaticPlateShadow, testing::Values("2", "4"));

// Casters as the game's walls are: one-sided, their material writing its
// maps in one block, where the diffuse and normal maps finish as one
// collapsed lit stage, which casts as a lone diffuse map does. Under an omni
// light and under a projector aimed past the plate at the floor, the plate
// and the model shade the floor beneath them, which takes the light without
// them, as the floor beside them does.
class CollapsedCasterShadow : public ShadowedLighting {
protected:
    std::string Materials() const override {
        return "textures/floor\n{\ndiffuseMap textures/floor_d\n}\n"
               "textures/plate\n{\n{\ndiffuseMap textures/floor_d\nnormalMap textures/flat_n\n}\n}\n"
               "lights/flat\n{\n{\nstage attenuationMapZ\nclampmap lights/white\n}\n"
               "{\nstage attenuationMapXY\nclampmap lights/white\nrgbGen entity\n}\n}\n";
    }
    // A projector at the omni light's place, its cone around the floor below
    // the plate, its falloff running on to twice its target.
    refLight_t Projector() {
        refLight_t l = Light(false);
        l.rlType = RL_PROJ;
        VectorSet(l.projTarget, 256, 0, -256);
        VectorSet(l.projRight, 0, -300, 0);
        VectorSet(l.projUp, 212, 0, 212);
        VectorSet(l.projEnd, 512, 0, -512);
        return l;
    }
};

TEST_P(CollapsedCasterShadow, PlateAndModelShadeTheFloorUnderBothLightTypes) {
    const shader_t* plate = R_FindShader("textures/plate", SHADER_3D_DYNAMIC, 0);
    ASSERT_NE(nullptr, plate);
    ASSERT_NE(nullptr, plate->stages[0]);
    ASSERT_EQ(ST_COLLAPSE_lighting_PBR, plate->stages[0]->type);
    qhandle_t model = re->RegisterModel("models/tile.md3");
    ASSERT_GT(model, 0);
    const FloorSpot underModel[] = {{128, 180}, {100, 150}, {160, 215}};
    for (bool projected : {false, true}) {
        SCOPED_TRACE(projected ? "projected light" : "omni light");
        const refLight_t light = projected ? Projector() : Light(false);
        std::vector<uint8_t> unlit = Frame({}, model);
        std::vector<uint8_t> lit = Frame({light}, model);
        std::vector<uint8_t> withoutModel = Frame({light});
        ExpectFloor(unlit, lit, SHADOWED, true);
        ExpectFloor(unlit, lit, UNSHADOWED, false);
        for (const FloorSpot& spot : underModel) {
            int x, y;
            PixelOf(spot.x, spot.y, x, y);
            vec3_t p;
            FloorPoint(x, y, p);
            SCOPED_TRACE(testing::Message() << "pixel " << x << " " << y << " under the model");
            ExpectNear(At(lit, x, y), At(unlit, x, y), 3, "floor in the model's shadow");
            ExpectNear(At(withoutModel, x, y), Lit(At(unlit, x, y), p), 4, "the same floor without the model");
        }
    }
}

// Variance shadow maps of 16- and 32-bit floats.
INSTANTIATE_TEST_SUITE_P(Techniques, CollapsedCasterShadow, testing::Values("4", "5"));

// A plate whose diffuse map is collapsed with a physical map is physically
// based, and such a stage casts no shadow: the floor under it takes the
// light as the floor beside it does. (Two-sided, the plate's casters are a
// batch of their own, not drawn with the floor's material.)
class PhysicalCasterShadow : public CollapsedCasterShadow {
protected:
    std::string Materials() const override {
        return "textures/floor\n{\ndiffuseMap textures/floor_d\n}\n"
               "textures/plate\n{\ncull none\n{\ndiffuseMap textures/floor_d\nphysicalMap textures/floor_d\n}\n}\n"
               "lights/flat\n{\n{\nstage attenuationMapZ\nclampmap lights/white\n}\n"
               "{\nstage attenuationMapXY\nclampmap lights/white\nrgbGen entity\n}\n}\n";
    }
};

TEST_P(PhysicalCasterShadow, APhysicallyBasedPlateCastsNoShadow) {
    const shader_t* plate = R_FindShader("textures/plate", SHADER_3D_DYNAMIC, 0);
    ASSERT_TRUE(plate && plate->stages[0]);
    ASSERT_EQ(ST_COLLAPSE_lighting_PBR, plate->stages[0]->type);
    ASSERT_EQ(COLLAPSE_lighting_PBR, plate->stages[0]->collapseType);
    std::vector<uint8_t> unlit = Frame({});
    std::vector<uint8_t> lit = Frame({Light(false)});
    ExpectFloor(unlit, lit, SHADOWED, false);
}

INSTANTIATE_TEST_SUITE_P(Techniques, PhysicalCasterShadow, testing::Values("4"));

// ESM (2, 3), VSM (4, 5) and EVSM (6).
INSTANTIATE_TEST_SUITE_P(Techniques, PlateShadow, testing::Values("2", "3", "4", "5", "6"));

// Variance shadow maps.
INSTANTIATE_TEST_SUITE_P(Techniques, ShadowedLighting, testing::Values("2"));

} // namespace
