// The sky under Xvfb and on its own: a sky box of six solid faces seen in
// each of the six directions, the clipping of batch triangles into face
// ranges, the face grid and its vertex limit, and the cvars that hide the
// sky or put it in front.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/renderer/PackagedRenderer.h"
#include "engine/renderer/SceneFrame.h"
#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/backend/tr_sky.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/shared/tr_public.h"
#include "engine/renderer/tr_local.h"
#include "support/Drops.h"
#include "support/ImageWriter.h"

namespace {

using namespace FrameCheck;

constexpr int WIDTH = 640, HEIGHT = 480;

struct faceColor_t {
    const char* suffix;
    uint8_t rgb[3];
};
// The GL order of cube faces: +x, -x, +y, -y, +z, -z.
const faceColor_t faces[6] = {{"px", {220, 30, 30}},  {"nx", {30, 200, 40}}, {"py", {40, 50, 230}},
                              {"ny", {230, 220, 20}}, {"pz", {20, 210, 220}}, {"nz", {200, 40, 210}}};

class SkyBoxTest : public PackagedRenderer {
protected:
    Files PackageFiles() const override {
        Files files = {{"scripts/sky.shader", "textures/sky\n{\nskyparms env/sky - -\n}\n"},
                       {"gfx/black.png", TestSupport::PngFile(TestSupport::Solid(4, 4, 0, 0, 0, 255))}};
        for (const faceColor_t& f : faces)
            files.emplace_back(std::string("env/sky_") + f.suffix + ".png",
                               TestSupport::PngFile(TestSupport::Solid(8, 8, f.rgb[0], f.rgb[1], f.rgb[2], 255)));
        return files;
    }
    void TearDown() override {
        Cvar_SetString("r_fastsky", nullptr);
        Cvar_SetString("r_showSky", nullptr);
        PackagedRenderer::TearDown();
    }

    // Six quads of a cube of half-size 100 around the eye, all of the sky.
    void AddSkyCube(qhandle_t sky, const vec3_t eye) {
        for (int axis = 0; axis < 3; ++axis) {
            for (int sign = -1; sign <= 1; sign += 2) {
                refPolyVert_t quad[4] = {};
                const float corners[4][2] = {{-100, -100}, {100, -100}, {100, 100}, {-100, 100}};
                for (int i = 0; i < 4; ++i) {
                    float p[3];
                    p[axis] = 100.0f * sign;
                    p[(axis + 1) % 3] = corners[i][0];
                    p[(axis + 2) % 3] = corners[i][1];
                    VectorAdd(p, eye, quad[i].xyz);
                    quad[i].modulate[0] = quad[i].modulate[1] = quad[i].modulate[2] = quad[i].modulate[3] = 255;
                }
                re->AddPolyToScene(sky, 4, quad);
            }
        }
    }
    // A view of fovX 90 along forward, its up axis given.
    static refSceneDef_t Looking(const vec3_t eye, const vec3_t forward, const vec3_t up) {
        refSceneDef_t s{};
        s.width = WIDTH;
        s.height = HEIGHT;
        s.fovX = 90;
        s.fovY = 73.74f;
        VectorCopy(eye, s.viewOrigin);
        VectorCopy(forward, s.viewAxis[0]);
        CrossProduct(up, forward, s.viewAxis[1]);
        VectorCopy(up, s.viewAxis[2]);
        s.sceneFlags = RDF_NOWORLDMODEL;
        return s;
    }
    // One frame: black 2D background, then the sky cube seen along forward.
    std::vector<uint8_t> Draw(qhandle_t sky, qhandle_t black, const vec3_t eye, const vec3_t forward,
                              const vec3_t up) {
        return DrawAndRead(re, Looking(eye, forward, up), [&] {
            re->DrawStretchPic(0, 0, WIDTH, HEIGHT, 0, 0, 1, 1, black);
            AddSkyCube(sky, eye);
        });
    }
    static Rgb At(const std::vector<uint8_t>& pixels, int x, int y) { return PixelAt(pixels, WIDTH, x, y); }
};

TEST_F(SkyBoxTest, EachDirectionShowsItsFace) {
    qhandle_t sky = re->RegisterShader("textures/sky", 0);
    qhandle_t black = re->RegisterShader("gfx/black", RSF_NOMIP);
    ASSERT_GT(sky, 0);
    ASSERT_TRUE(R_GetShaderByHandle(sky)->isSky);
    const vec3_t eye = {10, -20, 30};
    const struct {
        vec3_t forward, up;
    } views[6] = {{{1, 0, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, 1}}, {{0, 1, 0}, {0, 0, 1}},
                  {{0, -1, 0}, {0, 0, 1}}, {{0, 0, 1}, {1, 0, 0}},  {{0, 0, -1}, {1, 0, 0}}};
    for (int face = 0; face < 6; ++face) {
        SCOPED_TRACE(faces[face].suffix);
        std::vector<uint8_t> pixels = Draw(sky, black, eye, views[face].forward, views[face].up);
        const Rgb expected{faces[face].rgb[0], faces[face].rgb[1], faces[face].rgb[2]};
        ExpectNear(At(pixels, WIDTH / 2, HEIGHT / 2), expected, 2, "centre");
        // Still inside the face's pyramid near the corners of a 90-degree view.
        ExpectNear(At(pixels, 20, 20), expected, 2, "top left");
        ExpectNear(At(pixels, WIDTH - 20, HEIGHT - 20), expected, 2, "bottom right");
    }
}

TEST_F(SkyBoxTest, FastSkyDrawsNothingAndShowSkyDrawsInFront) {
    qhandle_t sky = re->RegisterShader("textures/sky", 0);
    qhandle_t black = re->RegisterShader("gfx/black", RSF_NOMIP);
    const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0}, up = {0, 0, 1};
    Cvar_SetString("r_fastsky", "1");
    ExpectNear(At(Draw(sky, black, eye, forward, up), WIDTH / 2, HEIGHT / 2), {0, 0, 0}, 1, "fast sky");
    Cvar_SetString("r_fastsky", "0");
    // At depth 0, in front of everything, the box still shows.
    Cvar_SetString("r_showSky", "1");
    ExpectNear(At(Draw(sky, black, eye, forward, up), WIDTH / 2, HEIGHT / 2), {220, 30, 30}, 2, "shown sky");
}

// ---- Without a window ----------------------------------------------------------

class SkyClipTest : public testing::Test {
protected:
    void SetUp() override {
        saved_ = backEnd.viewParms;
        std::memset(&backEnd.viewParms, 0, sizeof(backEnd.viewParms));
        backEnd.viewParms.zFar = 1750;
        VectorSet(backEnd.viewParms.orientation.origin, 0, 0, 0);
    }
    void TearDown() override { backEnd.viewParms = saved_; }
    static void ResetRanges() {
        skyState_t& s = R_SkyState();
        for (int f = 0; f < 6; ++f) {
            s.faceMins[0][f] = s.faceMins[1][f] = 9999;
            s.faceMaxs[0][f] = s.faceMaxs[1][f] = -9999;
        }
    }
    static void Clip(std::vector<std::array<float, 3>> polygon) {
        float points[MAX_CLIP_VERTS][3];
        for (size_t i = 0; i < polygon.size(); ++i) std::memcpy(points[i], polygon[i].data(), sizeof(points[i]));
        ClipSkyPolygon(static_cast<int>(polygon.size()), points, 0);
    }
    viewParms_t saved_;
};

TEST_F(SkyClipTest, BoxHalfSizeIsFarDistanceOverOnePointSevenFive) {
    const struct {
        int face;
        float s, t;
        float point[3];
    } cases[] = {
        {0, 0, 0, {1000, 0, 0}},       {1, 0.5f, 0, {-1000, 500, 0}}, {2, 1, -1, {1000, 1000, -1000}},
        {3, 1, 0, {-1000, -1000, 0}},  {4, 0, 1, {-1000, 0, 1000}},   {5, -1, 0.5f, {500, 1000, -1000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.face);
        float point[4], tex[2];
        R_SkyState().texClampMin = 0;
        R_SkyState().texClampMax = 1;
        R_MakeSkyVertex(c.face, tex, point, c.s, c.t);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(c.point[k], point[k], 0.1f);
        EXPECT_EQ(1.0f, point[3]);
        EXPECT_FLOAT_EQ((c.s + 1) * 0.5f, tex[0]);
        EXPECT_FLOAT_EQ(1 - (c.t + 1) * 0.5f, tex[1]);
    }
}

TEST_F(SkyClipTest, TrianglesAheadReachOnlyTheFrontFaceSnappedOutward) {
    ResetRanges();
    // Directions with x = 100 and s = -y / x, t = z / x in (-0.3, 0.1) x (0.05, 0.6).
    Clip({{{100, 30, 5}}, {{100, -10, 5}}, {{100, 30, 60}}});
    int mins[2], maxs[2];
    ASSERT_TRUE(R_SkyFaceGridRange(0, mins, maxs));
    EXPECT_EQ(-2, mins[0]);
    EXPECT_EQ(1, maxs[0]);
    EXPECT_EQ(0, mins[1]);
    EXPECT_EQ(3, maxs[1]);
    for (int face = 1; face < 6; ++face) EXPECT_FALSE(R_SkyFaceGridRange(face, mins, maxs)) << face;
}

TEST_F(SkyClipTest, PointsTooCloseToTheFacePlaneExtendNothing) {
    ResetRanges();
    // Summed, the points lie along +x; each has a depth below 0.001 for face 0.
    Clip({{{0.0005f, 0, 0}}, {{0.0005f, 0.0001f, 0}}, {{0.0005f, 0, 0.0001f}}});
    int mins[2], maxs[2];
    for (int face = 0; face < 6; ++face) EXPECT_FALSE(R_SkyFaceGridRange(face, mins, maxs)) << face;
}

TEST_F(SkyClipTest, PolygonStraddlingAPlaneSplitsAtItsCrossing) {
    ResetRanges();
    // Across the plane x = y (normal (1, -1, 0)): one point on it, one on
    // each side. Both halves keep the point on the plane; the only new point
    // is the crossing of the edge between the two sides.
    Clip({{{100, 100, 10}}, {{100, -50, 10}}, {{50, 100, 10}}});
    int mins[2], maxs[2];
    // The half with y < x lies on face 0, the other on face 2.
    ASSERT_TRUE(R_SkyFaceGridRange(0, mins, maxs));
    EXPECT_EQ(-4, mins[0]); // s = -y / x reaches -1 at the point on the plane
    EXPECT_EQ(2, maxs[0]);  // s = 0.5 at (100, -50)
    ASSERT_TRUE(R_SkyFaceGridRange(2, mins, maxs));
    EXPECT_EQ(2, mins[0]); // s = x / y: 0.5 at (50, 100) ...
    EXPECT_EQ(4, maxs[0]); // ... and 1 on the plane
}

TEST_F(SkyClipTest, TooManyPointsIsADropError) {
    float points[MAX_CLIP_VERTS][3] = {};
    for (int i = 0; i < 63; ++i) VectorSet(points[i], 100, static_cast<float>(i), 1);
    EXPECT_THROW(ClipSkyPolygon(63, points, 0), Sys::DropErr);
}

} // namespace
