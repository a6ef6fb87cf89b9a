// Projected decals in the lit room under Xvfb: the projector records a
// request makes, the pieces stored on the wall, their fading, and the
// drawn decal on the computed pixels; with r_showDecalProjectors the
// projector's box outline on its computed pixels.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/Color.h"
#include "engine/renderer/FrameCheck.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/backend/tr_debug.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/backend/tr_shade_material.h"
#include "engine/renderer/frontend/tr_decals.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/world/tr_bsp.h"
#include "support/BspWriter.h"
#include "support/ImageWriter.h"
#include "support/LogCapture.h"

namespace {

using namespace FrameCheck;

constexpr int WIDTH = 640, HEIGHT = 480;
const Color::Color RED{1, 0, 0, 1};

class Decals : public PakFilesRenderer {
protected:
    void SetUp() override {
        StartWith("decals",
                  {{"maps/room.bsp", TestSupport::LitRoomMap().Bytes()},
                   {"scripts/room.shader", "textures/wall\n{\ndiffuseMap textures/wall_d\n}\n"
                                            "decals/red\n{\npolygonOffset\nsort decal\n{\nmap $whiteimage\n"
                                            "rgbGen vertex\nalphaGen vertex\nblendFunc blend\n}\n}\n"},
                   {"textures/wall_d.png", TestSupport::PngFile(TestSupport::Solid(4, 4, 40, 80, 120, 255))}},
                  96 << 20);
        re->LoadWorld("maps/room.bsp");
        ASSERT_NE(nullptr, tr.world);
        material_ = re->RegisterShader("decals/red", 0);
        ASSERT_GT(material_, 0);
    }
    void TearDown() override {
        for (const char* name : {"r_showDecalProjectors", "r_nocull", "r_showBspNodes", "r_showLightGrid",
                                 "r_showEntityTransforms", "r_showSkeleton"})
            Cvar_SetString(name, nullptr);
        PakFilesRenderer::TearDown();
    }
    // One frame seen from the room's centre along +x at the given time; the
    // request, when given, is made after the frame began.
    std::vector<uint8_t> Frame(int time, const std::function<void()>& request = nullptr, int scenes = 1) {
        re->BeginFrame();
        if (request) request();
        std::vector<uint8_t> pixels;
        for (int i = 0; i < scenes; ++i) {
            re->ClearScene();
            if (entity_) re->AddRefEntityToScene(entity_);
            const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
            refSceneDef_t scene = LevelScene(eye, forward, 0, 73.74f, WIDTH, HEIGHT);
            scene.time = time;
            re->RenderScene(&scene);
        }
        pixels = ReadBack();
        // The frame's decal surfaces end with it.
        frameDecals_.assign(R_FrameDecals(), R_FrameDecals() + R_NumFrameDecals());
        re->EndFrame(nullptr, nullptr);
        return pixels;
    }
    std::vector<uint8_t> ReadBack() {
        // Runs the frame's queued commands; read before the swap.
        R_SyncRenderThread();
        if (tess.numIndexes) Tess_End();
        return ReadWindow(WIDTH, HEIGHT);
    }
    static Rgb At(const std::vector<uint8_t>& pixels, int x, int y) { return PixelAt(pixels, WIDTH, x, y); }
    // A rectangle 16 units before the wall x = 256, projected 32 units along +x.
    void WallRequest(int lifeTime = 10000, int fadeTime = 0) {
        vec3_t points[4] = {{240, 64, -32}, {240, 64, 32}, {240, -64, 32}, {240, -64, -32}};
        vec4_t projection = {1, 0, 0, 32};
        re->ProjectDecal(material_, 4, points, projection, &RED, lifeTime, fadeTime);
    }
    static int UsedSlots() {
        int n = 0;
        for (int i = 0; i < MAX_WORLD_DECAL_SLOTS; ++i) n += R_WorldDecals()[i].shader != nullptr;
        return n;
    }
    qhandle_t material_ = 0;
    std::vector<srfDecal_t> frameDecals_;
    const refEntity_t* entity_ = nullptr;
};

TEST_F(Decals, RequestsBecomeProjectors) {
    vec3_t one[1] = {{10, 20, 30}};
    vec4_t down = {0, 0, -1, 8};
    // Before any scene there is no time and view to project with.
    re->ProjectDecal(material_, 1, one, down, &RED, 100, 0);
    EXPECT_EQ(0, R_NumDecalProjectors());
    Frame(0);
    re->BeginFrame();
    Cvar_SetString("r_nocull", "1");
    {
        LogCapture log;
        vec3_t two[2] = {{0, 0, 0}, {1, 0, 0}};
        re->ProjectDecal(material_, 2, two, down, &RED, 100, 0);
        EXPECT_TRUE(log.Has("Invalid number of decal points (2)"));
    }
    vec4_t flat = {0, 0, -1, 0};
    re->ProjectDecal(material_, 1, one, flat, &RED, 100, 0);
    re->ProjectDecal(material_, 1, one, down, &RED, 0, 0);
    vec3_t line[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    re->ProjectDecal(material_, 3, line, down, &RED, 100, 0);
    EXPECT_EQ(0, R_NumDecalProjectors());

    // One point: the cube of half-size 8 around it, textured per axis.
    const Color::Color colour{1, 0.5f, 0.25f, 0.999f};
    re->ProjectDecal(material_, 1, one, down, &colour, -5, 100);
    ASSERT_EQ(1, R_NumDecalProjectors());
    const decalProjector_t& cube = *R_DecalProjector(0);
    EXPECT_TRUE(cube.omnidirectional);
    EXPECT_EQ(6, cube.numPlanes);
    EXPECT_EQ(cube.fadeStartTime, cube.fadeEndTime);
    EXPECT_EQ((std::vector<int>{255, 127, 63, 254}),
              (std::vector<int>{cube.color[0], cube.color[1], cube.color[2], cube.color[3]}));
    for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(one[0][k] - 8, cube.mins[k]);
        EXPECT_FLOAT_EQ(one[0][k] + 8, cube.maxs[k]);
        EXPECT_FLOAT_EQ(one[0][k], cube.center[k]);
    }
    EXPECT_FLOAT_EQ(8 * std::sqrt(3.0f), cube.radius);
    // Inside every plane at the centre, outside past each face.
    for (int p = 0; p < 6; ++p) {
        EXPECT_LT(DotProduct(cube.planes[p], cube.center) - cube.planes[p][3], 0);
        vec3_t beyond;
        VectorMA(cube.center, 9, cube.planes[p], beyond);
        EXPECT_GT(DotProduct(cube.planes[p], beyond) - cube.planes[p][3], 0) << p;
    }
    const float f = 1.0f / 16;
    const float expected[3][2][4] = {{{0, f, 0, -f * 12}, {0, 0, f, -f * 38}},
                                     {{f, 0, 0, -f * 2}, {0, 0, f, -f * 38}},
                                     {{f, 0, 0, -f * 2}, {0, f, 0, -f * 12}}};
    for (int a = 0; a < 3; ++a)
        for (int v = 0; v < 2; ++v)
            for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(expected[a][v][k], cube.texMat[a][v][k]) << a << v << k;

    // A rectangle maps its corners to (0, 0), (0, 1), (1, 1) and (1, 0).
    vec3_t rect[4] = {{240, 64, -32}, {240, 64, 32}, {240, -64, 32}, {240, -64, -32}};
    vec4_t ahead = {1, 0, 0, 32};
    re->ProjectDecal(material_, 4, rect, ahead, &RED, 100, 0);
    ASSERT_EQ(2, R_NumDecalProjectors());
    const decalProjector_t& box = *R_DecalProjector(1);
    EXPECT_FALSE(box.omnidirectional);
    const float st[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(st[i][0], DotProduct(box.texMat[0][0], rect[i]) + box.texMat[0][0][3], 1e-5f) << i;
        EXPECT_NEAR(st[i][1], DotProduct(box.texMat[0][1], rect[i]) + box.texMat[0][1][3], 1e-5f) << i;
    }
    EXPECT_FLOAT_EQ(240, box.mins[0]);
    EXPECT_FLOAT_EQ(272, box.maxs[0]);

    // The 33rd projector of a frame takes the first one's place.
    for (int i = 2; i < 33; ++i) re->ProjectDecal(material_, 4, rect, ahead, &RED, 100 + i, 0);
    EXPECT_EQ(33, R_NumDecalProjectors());
    EXPECT_EQ(132, R_DecalProjector(0)->fadeEndTime);
    re->EndFrame(nullptr, nullptr);
    EXPECT_EQ(0, R_NumDecalProjectors());
}

TEST_F(Decals, AWallDecalIsStoredAndDrawnOnTheComputedPixels) {
    Frame(0);
    std::vector<uint8_t> pixels = Frame(0, [&] { WallRequest(); });
    // Every piece lies on the wall, inside the rectangle, fully coloured.
    ASSERT_GT(UsedSlots(), 0);
    for (int i = 0; i < MAX_WORLD_DECAL_SLOTS; ++i) {
        const decal_t& d = R_WorldDecals()[i];
        if (!d.shader) continue;
        for (int v = 0; v < d.numVerts; ++v) {
            EXPECT_FLOAT_EQ(256, d.verts[v].xyz[0]);
            EXPECT_LE(std::fabs(d.verts[v].xyz[1]), 64);
            EXPECT_LE(std::fabs(d.verts[v].xyz[2]), 32);
            EXPECT_EQ(255, d.verts[v].modulate[0]);
            EXPECT_EQ(0, d.verts[v].modulate[1]);
            EXPECT_EQ(255, d.verts[v].modulate[3]);
        }
    }
    // Seen from the centre the rectangle covers x 240..400 and y 200..280.
    const struct {
        int x, y;
        bool red;
    } probes[] = {{320, 240, true}, {246, 240, true}, {394, 240, true}, {320, 206, true}, {320, 274, true},
                  {234, 240, false}, {406, 240, false}, {320, 194, false}, {320, 286, false}, {100, 100, false}};
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        for (const auto& p : probes) {
            SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
            Rgb c = At(pixels, p.x, p.y);
            if (p.red) {
                ExpectNear(c, {255, 0, 0}, 2, "decal");
            } else {
                EXPECT_FALSE(c.r > 200 && c.g < 30) << c.r << " " << c.g << " " << c.b;
            }
        }
        // The wall is drawn in every frame, not only in the first.
        Rgb wall = At(pixels, 100, 240);
        EXPECT_GT(wall.r + wall.g + wall.b, 0) << "wall";
        // The stored decal stays for later frames without a new request.
        pixels = Frame(0);
    }
    re->ClearDecals();
    EXPECT_EQ(0, UsedSlots());
    pixels = Frame(0);
    Rgb c = At(pixels, 320, 240);
    EXPECT_FALSE(c.r > 200 && c.g < 30);
}

TEST_F(Decals, DecalsFadeAndEnd) {
    Frame(0);
    Frame(0, [&] { WallRequest(1000, 1000); });
    ASSERT_GT(UsedSlots(), 0);
    Frame(500);
    ASSERT_GT(frameDecals_.size(), 0u);
    // Half of the fade: every byte of the copies halved, the slots kept.
    for (const srfDecal_t& d : frameDecals_) {
        EXPECT_EQ(SF_DECAL, d.surfaceType);
        for (int v = 0; v < d.numVerts; ++v) {
            EXPECT_EQ(127, d.verts[v].modulate[0]);
            EXPECT_EQ(127, d.verts[v].modulate[3]);
        }
    }
    EXPECT_EQ(255, R_WorldDecals()[0].verts[0].modulate[0]);
    // Drawn once more at its end, then freed.
    int slots = UsedSlots();
    Frame(1000);
    EXPECT_EQ(slots, static_cast<int>(frameDecals_.size()));
    EXPECT_EQ(0, UsedSlots());
}

// Every scene of a frame draws its decals from the frame's list; a later
// scene must not overwrite the copies an earlier scene's views point at.
TEST_F(Decals, LaterScenesKeepEarlierScenesDecals) {
    Frame(0);
    Frame(0, [&] { WallRequest(); });
    int perScene = static_cast<int>(frameDecals_.size());
    ASSERT_GT(perScene, 0);
    std::vector<uint8_t> pixels = Frame(0, nullptr, 2);
    ASSERT_EQ(2u * perScene, frameDecals_.size());
    // The first scene's copies are still its own, whole.
    for (int i = 0; i < perScene; ++i) {
        EXPECT_EQ(frameDecals_[i].numVerts, frameDecals_[perScene + i].numVerts);
        EXPECT_EQ(0, std::memcmp(frameDecals_[i].verts, frameDecals_[perScene + i].verts,
                                 sizeof(refPolyVert_t) * frameDecals_[i].numVerts));
    }
    ExpectNear(At(pixels, 320, 240), {255, 0, 0}, 2, "decal");
}

TEST_F(Decals, ProjectorOverlayOutlinesItsBounds) {
    Frame(0);
    Cvar_SetString("r_showDecalProjectors", "1");
    std::vector<uint8_t> pixels = Frame(0, [&] { WallRequest(); });
    // The near face x = 240 of the bounds: y = +-64 at columns 320 -+ 85.33,
    // z = +-32 at rows 240 -+ 42.67.
    auto blueNear = [&](int x, int y, int dx, int dy) {
        for (int k = -1; k <= 1; ++k) {
            Rgb c = At(pixels, x + k * dx, y + k * dy);
            if (c.b > 200 && c.r < 60 && c.g < 60) return true;
        }
        return false;
    };
    EXPECT_TRUE(blueNear(234, 240, 1, 0)) << "left edge";
    EXPECT_TRUE(blueNear(405, 240, 1, 0)) << "right edge";
    EXPECT_TRUE(blueNear(320, 197, 0, 1)) << "top edge";
    EXPECT_TRUE(blueNear(320, 282, 0, 1)) << "bottom edge";
    // Between the outlines the decal itself shows.
    // Away from the faces' diagonals.
    ExpectNear(At(pixels, 280, 240), {255, 0, 0}, 2, "decal inside");
    Rgb wall = At(pixels, 100, 240);
    EXPECT_FALSE(wall.b > 200 && wall.r < 60) << "no outline far from the box";
}

// Each overlay draws something over the plain frame, and leaves the next
// frame as it was.
TEST_F(Decals, OverlaysDrawOverTheView) {
    static refEntity_t entity{};
    entity.reType = RT_MODEL;
    VectorSet(entity.origin, 48, 0, 0);
    VectorSet(entity.axis[0], 1, 0, 0);
    VectorSet(entity.axis[1], 0, 1, 0);
    VectorSet(entity.axis[2], 0, 0, 1);
    VectorSet(entity.skeleton.bounds[0], -16, -16, -16);
    VectorSet(entity.skeleton.bounds[1], 16, 16, 16);
    entity.skeleton.type = 2;
    entity.skeleton.numBones = 3;
    entity.skeleton.scale = 1;
    const float bones[3][3] = {{0, 0, 0}, {0, 0, 32}, {0, 32, 32}};
    for (int b = 0; b < 3; ++b) {
        int16_t parent = static_cast<int16_t>(b - 1);
        std::memcpy(entity.skeleton.bones[b], &parent, sizeof(parent));
        std::memcpy(entity.skeleton.bones[b] + 32, bones[b], sizeof(bones[b]));
    }
    entity_ = &entity;
    Frame(0);
    std::vector<uint8_t> plain = Frame(0);
    const struct {
        const char* cvar;
        const char* value;
    } overlays[] = {{"r_showBspNodes", "1"}, {"r_showBspNodes", "2"}, {"r_showBspNodes", "3"},
                    {"r_showLightGrid", "1"}, {"r_showEntityTransforms", "1"}, {"r_showSkeleton", "1"}};
    for (const auto& o : overlays) {
        SCOPED_TRACE(std::string(o.cvar) + " " + o.value);
        Cvar_SetString(o.cvar, o.value);
        std::vector<uint8_t> shown = Frame(0);
        Cvar_SetString(o.cvar, "0");
        int differing = 0;
        for (size_t i = 0; i < plain.size(); ++i) differing += shown[i] != plain[i];
        EXPECT_GT(differing, 30);
        EXPECT_EQ(plain, Frame(0));
        EXPECT_EQ(GL_NO_ERROR, glGetError());
    }

    // Where the entity's overlays go: a point (x, y, z) ahead shows at
    // column 320 - 320 y / x, row 240 - 320 z / x.
    auto index = [](int x, int y) { return (static_cast<size_t>(y) * WIDTH + x) * 3; };
    auto changedNear = [&](const std::vector<uint8_t>& shown, int x, int y) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                if (std::memcmp(&shown[index(x + dx, y + dy)], &plain[index(x + dx, y + dy)], 3) != 0) return true;
        return false;
    };
    auto whiteNear = [&](const std::vector<uint8_t>& shown, int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                Rgb c = At(shown, x + dx, y + dy);
                if (c.r > 200 && c.g > 200 && c.b > 200) return true;
            }
        return false;
    };
    // The entity's origin (48, 0, 0) marked by a white cube of +-1 in lines
    // (the entity has no model, so no bounds box): its outline lies on
    // columns 320 -+ 320 / 47, that is 313 and 326 (rows 233 and 246).
    Cvar_SetString("r_showEntityTransforms", "1");
    std::vector<uint8_t> marker = Frame(0);
    Cvar_SetString("r_showEntityTransforms", "0");
    const struct {
        int x, y;
        const char* what;
    } edges[] = {{313, 240, "left"}, {326, 240, "right"}, {320, 233, "top"}, {320, 246, "bottom"}};
    for (const auto& e : edges) {
        EXPECT_TRUE(whiteNear(marker, e.x, e.y)) << e.what;
        // Eight pixels further out nothing changed.
        int outX = e.x + (e.x > 320) * 8 - (e.x < 320) * 8, outY = e.y + (e.y > 240) * 8 - (e.y < 240) * 8;
        EXPECT_FALSE(changedNear(marker, outX, outY)) << "outside the marker, " << e.what;
    }

    // The bones from (48, 0, 0) up to (48, 0, 32), then along +y to
    // (48, 32, 32): their ends at (320, 240), (320, 27) and (107, 27).
    Cvar_SetString("r_showSkeleton", "1");
    std::vector<uint8_t> skeleton = Frame(0);
    Cvar_SetString("r_showSkeleton", "0");
    EXPECT_TRUE(changedNear(skeleton, 320, 240)) << "first bone's root";
    EXPECT_TRUE(changedNear(skeleton, 320, 27)) << "the joint";
    EXPECT_TRUE(changedNear(skeleton, 107, 27)) << "second bone's end";
    EXPECT_FALSE(changedNear(skeleton, 160, 300)) << "below the bones";
    EXPECT_FALSE(changedNear(skeleton, 480, 100)) << "beside the bones";
}

} // namespace
