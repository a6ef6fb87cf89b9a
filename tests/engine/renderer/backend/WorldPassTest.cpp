// The back end's world pass under Xvfb: the lit room drawn from a fixed
// camera, its wall's pixels the diffuse map times the lightmap texel the
// wall's lightmap coordinates reach; the frame against a reviewed golden
// image; and a scene without a world reaching the window; without and with
// the render thread.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/Color.h"
#include "engine/renderer/FrameCheck.h"
#include "engine/renderer/FrameReadBack.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/backend/tr_shade_material.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/images/tr_image_registry.h"
#include "engine/renderer/world/tr_bsp.h"
#include "engine/renderer/world/tr_light.h"
#include "support/BspWriter.h"
#include "support/ImageWriter.h"

namespace {

using namespace FrameCheck;

constexpr int WIDTH = 640, HEIGHT = 480;
const uint8_t DIFFUSE[3] = {200, 160, 250};

refSceneDef_t Scene(const vec3_t eye, const vec3_t forward, int flags) {
    // 4:3 with a horizontal field of 90 degrees.
    return LevelScene(eye, forward, flags, 73.74f, WIDTH, HEIGHT);
}

class WorldPassTest : public PakFilesRenderer, public testing::WithParamInterface<bool> {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"r_smp", GetParam() ? "1" : "0"}};
    }
    void SetUp() override {
        StartWith("world3d",
                  {{"maps/room.bsp", TestSupport::LitRoomMap().Bytes()},
                   {"scripts/room.shader", "textures/wall\n{\ndiffuseMap textures/wall_d\n}\n"
                                            "scene/vertexColour\n{\n{\nmap $whiteimage\nrgbGen vertex\n}\n}\n"},
                   {"textures/wall_d.png",
                    TestSupport::PngFile(TestSupport::Solid(4, 4, DIFFUSE[0], DIFFUSE[1], DIFFUSE[2], 255))},
                   {"gfx/white.png", TestSupport::PngFile(TestSupport::Solid(4, 4, 255, 255, 255, 255))}},
                  96 << 20);
    }
    std::vector<uint8_t> ReadBack() { return ReadFrame(WIDTH, HEIGHT); }
    static Rgb At(const std::vector<uint8_t>& pixels, int x, int y) { return PixelAt(pixels, WIDTH, x, y); }
    static std::vector<uint8_t> ReadTexture(const image_t* image) {
        std::vector<uint8_t> out(static_cast<size_t>(image->width) * image->height * 4);
        glBindTexture(GL_TEXTURE_2D, image->texnum);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return out;
    }
    // The mean lightmap coordinate of the world's vertexes on the plane
    // x = 256 facing into the room: the middle of the wall the camera faces.
    static bool WallCentreLightmapCoord(float& s, float& t) {
        int count = 0;
        s = t = 0;
        for (int v = 0; v < tr.world->numVerts; ++v) {
            const worldVertex_t& vert = tr.world->verts[v];
            if (std::fabs(vert.xyz[0] - 256) > 0.01f || vert.normal[0] > -0.99f) continue;
            s += vert.lightmap[0];
            t += vert.lightmap[1];
            count++;
        }
        if (!count) return false;
        s /= count;
        t /= count;
        return true;
    }
};

TEST_P(WorldPassTest, LitRoomWallIsItsDiffuseMapTimesItsLightmap) {
    ASSERT_EQ(config.windowWidth, WIDTH);
    ASSERT_EQ(config.windowHeight, HEIGHT);
    re->LoadWorld("maps/room.bsp");
    ASSERT_NE(nullptr, tr.world);
    ASSERT_EQ(1u, trLightmaps.lightmaps.size());
    const image_t* lightmap = trLightmaps.lightmaps[0];
    ASSERT_NE(nullptr, lightmap);

    const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
    re->BeginFrame();
    re->ClearScene();
    refSceneDef_t scene = Scene(eye, forward, 0);
    re->RenderScene(&scene);
    std::vector<uint8_t> pixels = ReadBack();
    re->EndFrame(nullptr, nullptr);
    R_SyncRenderThread();

    // The lightmap texel under the wall's centre, as uploaded.
    float s, t;
    ASSERT_TRUE(WallCentreLightmapCoord(s, t));
    std::vector<uint8_t> texels = ReadTexture(lightmap);
    int tx = std::min(lightmap->width - 1, static_cast<int>(s * lightmap->width));
    int ty = std::min(lightmap->height - 1, static_cast<int>(t * lightmap->height));
    const uint8_t* lm = &texels[(static_cast<size_t>(ty) * lightmap->width + tx) * 4];
    Rgb expected{DIFFUSE[0] * lm[0] / 255, DIFFUSE[1] * lm[1] / 255, DIFFUSE[2] * lm[2] / 255};
    // Linear filtering between neighbouring texels of the gradient.
    ExpectNear(At(pixels, WIDTH / 2, HEIGHT / 2), expected, 4, "wall centre");
    // Lit, not the clear colour.
    Rgb centre = At(pixels, WIDTH / 2, HEIGHT / 2);
    EXPECT_GT(centre.r + centre.g + centre.b, 0);

    ExpectMatchesGolden(pixels, WIDTH, HEIGHT, "world_room.png");
}

TEST_P(WorldPassTest, SceneWithoutWorldReachesTheWindow) {
    qhandle_t white = re->RegisterShader("gfx/white", RSF_NOMIP);
    qhandle_t vertexColour = re->RegisterShader("scene/vertexColour", RSF_NOMIP);
    ASSERT_GT(white, 0);
    ASSERT_GT(vertexColour, 0);
    const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
    re->BeginFrame();
    // A dark 2D background first: the view must not wipe it outside its polygon.
    const Color::Color dark{0.2f, 0.2f, 0.2f, 1};
    re->SetColor(&dark);
    re->DrawStretchPic(0, 0, WIDTH, HEIGHT, 0, 0, 1, 1, white);
    re->SetColor(nullptr);
    re->ClearScene();
    // A square 64 units ahead covering the middle of the view, red by its vertex colours.
    refPolyVert_t quad[4] = {};
    const float corners[4][2] = {{-16, -16}, {16, -16}, {16, 16}, {-16, 16}};
    for (int i = 0; i < 4; ++i) {
        quad[i].xyz[0] = 64;
        quad[i].xyz[1] = corners[i][0];
        quad[i].xyz[2] = corners[i][1];
        quad[i].modulate[0] = quad[i].modulate[3] = 255;
    }
    re->AddPolyToScene(vertexColour, 4, quad);
    refSceneDef_t scene = Scene(eye, forward, RDF_NOWORLDMODEL);
    re->RenderScene(&scene);
    std::vector<uint8_t> pixels = ReadBack();
    re->EndFrame(nullptr, nullptr);
    R_SyncRenderThread();
    ExpectNear(At(pixels, WIDTH / 2, HEIGHT / 2), {255, 0, 0}, 2, "the polygon");
    ExpectNear(At(pixels, 10, 10), {51, 51, 51}, 2, "the 2D background around it");
}

} // namespace

namespace {

// What a lit stage is lit with, by the surface's kind and lightmap number,
// the material's "nolightmap", the stage's deluxe mapping and the world's
// deluxe maps and light grid: units 4 and 5 and how the program reads them.
TEST_P(WorldPassTest, LitStagesChooseLightmapOrLightGrid) {
    re->LoadWorld("maps/room.bsp");
    ASSERT_NE(nullptr, tr.world);
    ASSERT_NE(nullptr, tr.lightGrid1Image);
    ASSERT_NE(nullptr, tr.lightGrid2Image);
    ASSERT_EQ(1u, trLightmaps.lightmaps.size());
    image_t* const lightmap = trLightmaps.lightmaps[0];
    image_t* const white = R_Builtins().whiteImage;
    image_t* const black = R_Builtins().blackImage;
    image_t* const deluxe = R_Builtins().flatImage;
    image_t* const gridColors = tr.lightGrid1Image;
    image_t* const gridDirections = tr.lightGrid2Image;
    enum { NONE, NOLIGHTMAP, NOLIGHTMAP_VERTEX_FIRST };
    // A number equal to the list's size counts as lightmapped: the atlas, or
    // "_white" without one.
    image_t* const pastLast = tr.fatLightmap ? tr.fatLightmap : white;
    const struct {
        const char* name;
        bool bsp;
        int lightmapNum;
        int material;
        bool stageDeluxe, worldDeluxe, defaultGrid;
        image_t* unit4;
        bool lightMapping;
        image_t* unit5;
        bool deluxeMapping;
    } cases[] = {
        {"lightmapped face", true, 0, NONE, false, false, false, lightmap, true, gridDirections, false},
        {"face without lightmap", true, -1, NONE, false, false, false, gridColors, false, gridDirections, false},
        {"lightmap number past the list", true, 5, NONE, false, false, false, gridColors, false, gridDirections, false},
        {"lightmap number the list's size", true, 1, NONE, false, false, false, pastLast, true, gridDirections, false},
        {"model surface", false, 0, NONE, false, false, false, gridColors, false, gridDirections, false},
        {"nolightmap material", true, 0, NOLIGHTMAP, false, false, false, white, true, gridDirections, false},
        {"nolightmap, vertex-coloured first stage", true, 0, NOLIGHTMAP_VERTEX_FIRST, false, false, false, lightmap,
         true, gridDirections, false},
        {"deluxe-mapped face", true, 0, NONE, true, true, false, lightmap, true, deluxe, true},
        {"deluxe-mapped face without lightmap", true, -3, NONE, true, true, false, gridColors, false, black, true},
        {"deluxe stage, world without deluxe maps", true, 0, NONE, true, false, false, lightmap, true, gridDirections,
         false},
        {"face without lightmap, grid refused", true, -3, NONE, false, false, true, white, true, gridDirections, false},
        {"model surface, grid refused", false, -1, NONE, false, false, true, gridColors, false, gridDirections, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shaderStage_t stage{}, first{};
        stage.enableDeluxeMapping = c.stageDeluxe;
        first.rgbGen = c.material == NOLIGHTMAP_VERTEX_FIRST ? CGEN_VERTEX : CGEN_IDENTITY;
        shader_t shader{};
        shader.surfaceFlags = c.material == NONE ? 0 : 0x400;
        shader.numStages = 1;
        shader.stages[0] = &first;
        tr.worldDeluxeMapping = c.worldDeluxe;
        if (c.worldDeluxe) trLightmaps.deluxemaps.push_back(deluxe);
        tr.world->defaultLightGrid = c.defaultGrid;
        const lightMappingInputs_t in = R_LightMappingInputs(&shader, &stage, c.bsp, c.lightmapNum);
        if (c.worldDeluxe) trLightmaps.deluxemaps.pop_back();
        tr.worldDeluxeMapping = false;
        tr.world->defaultLightGrid = false;
        EXPECT_EQ(c.unit4, in.lightmap);
        EXPECT_EQ(c.lightMapping, in.lightMapping);
        EXPECT_EQ(c.unit5, in.deluxemap);
        EXPECT_EQ(c.deluxeMapping, in.deluxeMapping);
    }
}

// Without and with the render thread.
INSTANTIATE_TEST_SUITE_P(Smp, WorldPassTest, testing::Bool());

} // namespace
