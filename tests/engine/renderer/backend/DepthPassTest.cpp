// The view's depth pass under Xvfb: opaque surfaces hide what lies behind
// them whatever order they are drawn in, the depth buffer holds the depth the
// projection gives, lights reach only the surfaces in view, visibility tests
// measure what the walls leave in view, and light-map stages multiply what
// lies under them.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/renderer/FrameCheck.h"
#include "engine/renderer/FrameReadBack.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_shadows.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/gpu/gl_shader_programs.h"
#include "engine/renderer/gpu/tr_fbo.h"
#include "engine/renderer/materials/tr_shader.h"
#include "support/BspWriter.h"
#include "support/ImageWriter.h"
#include "support/LogCapture.h"

namespace {

using namespace FrameCheck;

constexpr int WIDTH = 640, HEIGHT = 480;
constexpr float FOV_Y = 73.739795f; // 90 degrees across a 4:3 window
const uint8_t WALL[3] = {80, 60, 100};
const uint8_t TEXTURE[3] = {200, 120, 60};
const uint8_t LIGHTMAP[3] = {128, 64, 255};

// The occluder: a square face at x = 100 facing the eye at the origin.
constexpr float OCCLUDER_X = 100, OCCLUDER_HALF = 40;

const char* const MATERIALS =
    "test/plain\n{\ncull none\n{\nmap textures/white\nrgbGen vertex\n}\n}\n"
    "textures/wall\n{\ndiffuseMap textures/wall_d\n}\n"
    "textures/filtered\n{\n{\nmap textures/tex\n}\n{\nmap $lightmap\nblendfunc filter\n}\n}\n"
    "lights/flat\n{\n{\nstage attenuationMapZ\nclampmap textures/white\n}\n"
    "{\nstage attenuationMapXY\nclampmap textures/white\nrgbGen entity\n}\n}\n"
    "textures/relief\n{\n{\ndiffuseMap textures/ramp\nnormalHeightMap textures/raised\ndepthScale 0.25\n}\n}\n";

// A grey ramp along s, 4 per texel over 64 texels; a flat normal map whose
// alpha, the height, is the same everywhere.
constexpr int RAMP = 64;
constexpr uint8_t RAISED = 128;
TestSupport::Picture RampAlongS() {
    TestSupport::Picture p;
    p.width = RAMP;
    p.height = 4;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < RAMP; ++x) {
            auto v = static_cast<uint8_t>(4 * x);
            p.rgba.insert(p.rgba.end(), {v, v, v, 255});
        }
    return p;
}

// The box room with its far wall (x = 256) and the occluder as faces of the
// given material, and one uniform lightmap.
std::string RoomMap(const std::string& material) {
    return TestSupport::BoxRoomMapWith([&](TestSupport::MapBuilder& b) {
               int shader = b.AddShader(material, 0, TestSupport::BSP_CONTENTS_SOLID);
               const float in = 256, s = 512, h = OCCLUDER_HALF;
               b.AddQuadFace(shader, {in, -in, -in}, {0, 0, s}, {0, s, 0}, {-1, 0, 0}, 0);
               b.AddQuadFace(shader, {OCCLUDER_X, -h, -h}, {0, 0, 2 * h}, {0, 2 * h, 0}, {-1, 0, 0}, 0);
               b.AddLightmap([](int, int) { return std::array<uint8_t, 3>{LIGHTMAP[0], LIGHTMAP[1], LIGHTMAP[2]}; });
           })
        .Bytes();
}

// A square at x = distance facing the eye, of the given half size and colour.
std::vector<refPolyVert_t> Square(float distance, float half, const uint8_t (&colour)[3]) {
    std::vector<refPolyVert_t> verts(4);
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int k = 0; k < 4; ++k) {
        VectorSet(verts[k].xyz, distance, corners[k][0] * half, corners[k][1] * half);
        verts[k].st[0] = (corners[k][0] + 1) / 2;
        verts[k].st[1] = (corners[k][1] + 1) / 2;
        for (int c = 0; c < 3; ++c) verts[k].modulate[c] = colour[c];
        verts[k].modulate[3] = 255;
    }
    return verts;
}

viewParms_t lastMainView;
void KeepMainView(const viewParms_t& view, const trRefdef_t&, bool depthPass) {
    if (!depthPass) lastMainView = view;
}

class DepthPassTest : public PakFilesRenderer {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        // The lights through their interactions, as the light test needs.
        return {{"r_dynamicLight", "-1"}};
    }
    void SetUp() override {
        StartWith("depth",
                  {{"maps/plain.bsp", TestSupport::BoxRoomMap().Bytes()},
                   {"maps/room.bsp", TestSupport::LitRoomMap().Bytes()},
                   {"maps/walls.bsp", RoomMap("textures/wall")},
                   {"maps/filtered.bsp", RoomMap("textures/filtered")},
                   {"maps/relief.bsp", RoomMap("textures/relief")},
                   {"textures/ramp.png", TestSupport::PngFile(RampAlongS())},
                   {"textures/raised.png", TestSupport::PngFile(TestSupport::Solid(4, 4, 128, 128, 255, RAISED))},
                   {"scripts/depth.shader", MATERIALS},
                   {"textures/white.png", TestSupport::PngFile(TestSupport::Solid(4, 4, 255, 255, 255, 255))},
                   {"textures/wall_d.png",
                    TestSupport::PngFile(TestSupport::Solid(4, 4, WALL[0], WALL[1], WALL[2], 255))},
                   {"textures/tex.png",
                    TestSupport::PngFile(TestSupport::Solid(4, 4, TEXTURE[0], TEXTURE[1], TEXTURE[2], 255))}},
                  96 << 20);
        R_SetDrawViewSink(&KeepMainView);
    }
    void TearDown() override {
        R_SetDrawViewSink(nullptr);
        for (const char* name : {"r_speeds", "r_ssao"}) Cvar_SetString(name, nullptr);
        PakFilesRenderer::TearDown();
    }
    void Load(const char* map) {
        re->LoadWorld(map);
        ASSERT_NE(nullptr, tr.world);
    }
    // One frame from the origin looking along +x; fill adds to the scene.
    std::vector<uint8_t> Frame(const std::function<void()>& fill, float* centreDepth = nullptr,
                               const vec3_t blur = nullptr, int flags = 0, int time = 0) {
        const vec3_t eye = {0, 0, 0}, forward = {1, 0, 0};
        re->BeginFrame();
        re->ClearScene();
        fill();
        refSceneDef_t scene = LevelScene(eye, forward, flags, FOV_Y, WIDTH, HEIGHT);
        scene.time = time;
        if (blur) VectorCopy(blur, scene.blurVec);
        re->RenderScene(&scene);
        std::vector<uint8_t> pixels = ReadFrame(WIDTH, HEIGHT);
        if (centreDepth) *centreDepth = MainDepthAt(WIDTH / 2, HEIGHT / 2);
        re->EndFrame(nullptr, nullptr);
        R_SyncRenderThread();
        return pixels;
    }
    // The depth buffer of the frame buffer the views draw into, at window pixel (x, y from the bottom).
    static float MainDepthAt(int x, int y) {
        float depth = -1;
        R_BindFBO(trFbos.mainFBO[backEnd.currentMainFBO]);
        glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        R_BindNullFBO();
        return depth;
    }
    // The window depth of a point straight ahead at the given distance under the view's projection.
    static float DepthOf(const viewParms_t& view, float distance) {
        const float* p = view.projectionMatrix;
        float z = p[10] * -distance + p[14], w = p[11] * -distance + p[15];
        return 0.5f * z / w + 0.5f;
    }
    static Rgb At(const std::vector<uint8_t>& pixels, int x, int y) { return PixelAt(pixels, WIDTH, x, y); }
    static refLight_t Light(const vec3_t origin, float radius, qhandle_t material) {
        refLight_t l{};
        l.rlType = RL_OMNI;
        VectorCopy(origin, l.origin);
        l.rotation[3] = 1;
        VectorSet(l.color, 1, 1, 1);
        l.scale = 1;
        l.radius = radius;
        l.noShadows = true;
        l.attenuationShader = material;
        return l;
    }
};

TEST_F(DepthPassTest, NearSurfaceHidesTheFarOneInEitherOrder) {
    Load("maps/plain.bsp");
    qhandle_t plain = re->RegisterShader("test/plain", 0);
    ASSERT_GT(plain, 0);
    const uint8_t red[3] = {255, 0, 0}, green[3] = {0, 255, 0};
    const float nearX = 100, farX = 200;
    std::vector<refPolyVert_t> nearSquare = Square(nearX, 40, red), farSquare = Square(farX, 120, green);
    for (bool nearFirst : {true, false}) {
        SCOPED_TRACE(nearFirst ? "near square added first" : "far square added first");
        float depth = -1;
        std::vector<uint8_t> pixels = Frame(
            [&] {
                const std::vector<refPolyVert_t>& first = nearFirst ? nearSquare : farSquare;
                const std::vector<refPolyVert_t>& second = nearFirst ? farSquare : nearSquare;
                re->AddPolyToScene(plain, 4, first.data());
                re->AddPolyToScene(plain, 4, second.data());
            },
            &depth);
        ExpectNear(At(pixels, WIDTH / 2, HEIGHT / 2), {255, 0, 0}, 1, "centre: the near square");
        // 160 pixels right of the centre: beyond the near square (128), inside the far one (192).
        ExpectNear(At(pixels, WIDTH / 2 + 160, HEIGHT / 2), {0, 255, 0}, 1, "beside it: the far square");
        EXPECT_NEAR(DepthOf(lastMainView, nearX), depth, 2e-5);
        EXPECT_LT(DepthOf(lastMainView, nearX), DepthOf(lastMainView, farX));
    }
}

TEST_F(DepthPassTest, LightBehindAWallLeavesTheWallAsItWas) {
    Load("maps/walls.bsp");
    qhandle_t flat = re->RegisterShader("lights/flat", RSF_LIGHT_ATTENUATION);
    ASSERT_GT(flat, 0);
    // Between the occluder and the far wall, out of sight.
    const vec3_t origin = {180, 0, 0};
    refLight_t light = Light(origin, 200, flat);
    std::vector<uint8_t> unlit = Frame([] {});
    std::vector<uint8_t> lit = Frame([&] { re->AddRefLightToScene(&light); });
    // The occluder's face is turned away from the light and hides the lit wall.
    for (int dx : {-40, 0, 40}) {
        SCOPED_TRACE(dx);
        ExpectNear(At(lit, WIDTH / 2 + dx, HEIGHT / 2 + dx), At(unlit, WIDTH / 2 + dx, HEIGHT / 2 + dx), 1,
                   "occluder");
    }
    // Beside the occluder the far wall takes the light: its diffuse colour
    // times the facing term (the attenuation maps are white).
    for (int x : {WIDTH / 2 + 140, WIDTH / 2 - 150}) {
        SCOPED_TRACE(x);
        const float wallY = -256 * (2 * (x + 0.5f) / WIDTH - 1), wallZ = 256 * 0.75f * (1 - 2 * (HEIGHT / 2 + 0.5f) / HEIGHT);
        const vec3_t point = {256, wallY, wallZ};
        vec3_t d;
        VectorSubtract(point, origin, d);
        float facing = (256 - origin[0]) / VectorLength(d);
        Rgb before = At(unlit, x, HEIGHT / 2);
        Rgb expected = {static_cast<int>(std::lround(before.r + WALL[0] * facing)),
                        static_cast<int>(std::lround(before.g + WALL[1] * facing)),
                        static_cast<int>(std::lround(before.b + WALL[2] * facing))};
        ExpectNear(At(lit, x, HEIGHT / 2), expected, 3, "lit far wall");
    }
}

TEST_F(DepthPassTest, VisibilityTestsMeasureWhatTheWallsLeaveInView) {
    Load("maps/walls.bsp");
    qhandle_t hidden = re->RegisterVisTest(), open = re->RegisterVisTest();
    ASSERT_GT(hidden, 0);
    ASSERT_GT(open, 0);
    // Both in front of the far wall, the first one above the occluder at first.
    const vec3_t above = {150, 0, 120}, behind = {150, 0, 0}, beside = {150, 120, 0};
    const vec3_t* first = &above;
    auto frame = [&] {
        Frame([&] {
            re->AddVisTestToScene(hidden, *first, 0, 8);
            re->AddVisTestToScene(open, beside, 0, 8);
        });
    };
    // The results come from queries of earlier frames.
    for (int i = 0; i < 30 && (re->CheckVisibility(hidden) != 1 || re->CheckVisibility(open) != 1); ++i) frame();
    EXPECT_EQ(1.0f, re->CheckVisibility(hidden));
    EXPECT_EQ(1.0f, re->CheckVisibility(open));
    first = &behind;
    for (int i = 0; i < 30 && re->CheckVisibility(hidden) != 0; ++i) frame();
    EXPECT_EQ(0.0f, re->CheckVisibility(hidden));
    EXPECT_EQ(1.0f, re->CheckVisibility(open));
}

// A test square across the occluder's edge counts the samples it keeps in
// view: seen from the eye, the occluder (half size 40 at x = 100) covers
// |y| and |z| below 60 at x = 150, so a square of half size 8 centred c
// along one axis keeps (c + 8 - 60) / 16 of its samples.
TEST_F(DepthPassTest, VisibilityOfAHalfHiddenTestIsTheShareInView) {
    Load("maps/walls.bsp");
    const struct {
        vec3_t position;
        float visible;
    } cases[] = {{{150, 60, 0}, 0.5f}, {{150, 64, 0}, 0.75f}, {{150, 0, -56}, 0.25f}, {{150, -62, 0}, 0.625f}};
    std::vector<qhandle_t> tests;
    for (size_t i = 0; i < std::size(cases); ++i) {
        tests.push_back(re->RegisterVisTest());
        ASSERT_GT(tests.back(), 0);
    }
    auto settled = [&] {
        for (size_t i = 0; i < tests.size(); ++i)
            if (std::fabs(re->CheckVisibility(tests[i]) - cases[i].visible) > 0.05f) return false;
        return true;
    };
    // The results come from queries of earlier frames.
    for (int frame = 0; frame < 30 && !settled(); ++frame)
        Frame([&] {
            for (size_t i = 0; i < tests.size(); ++i) re->AddVisTestToScene(tests[i], cases[i].position, 0, 8);
        });
    for (size_t i = 0; i < tests.size(); ++i) {
        SCOPED_TRACE(i);
        // A square edge is about 34 pixels: one column of samples is 0.03.
        EXPECT_NEAR(re->CheckVisibility(tests[i]), cases[i].visible, 0.05f);
    }
    for (qhandle_t test : tests) re->UnregisterVisTest(test);
}

// Relief mapping on a lightmapped wall (normal mapping on, the height in
// the normal map's alpha): seen at an angle the texture coordinate moves
// along the view by depth x (v.xy x -scale / v.z), the depth found by the
// linear and binary search for the uniform height. On the far wall s runs
// with z (s = (z + 256) / 512) and t with y, so the ramp along s shows at a
// pixel what the plain wall shows at z (1 + 2 x depth x scale). The
// parameter is "r_reliefMapping": off, the wall is drawn unmoved.
class ReliefMappingTest : public DepthPassTest, public testing::WithParamInterface<bool> {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"r_dynamicLight", "-1"}, {"r_reliefMapping", GetParam() ? "1" : "0"}};
    }
    // The search of the relief offset over a height map of one height.
    static float ReliefDepth(float height, float bias) {
        const float top = 1 - bias;
        float size = 1.0f / 16, depth = 0, best = 1;
        for (int i = 0; i < 15; ++i) {
            depth += size;
            if (best > 0.996f && depth >= top - height) best = depth;
        }
        depth = best;
        for (int i = 0; i < 6; ++i) {
            size *= 0.5f;
            if (depth >= top - height) {
                best = depth;
                depth -= 2 * size;
            }
            depth += size;
        }
        return best;
    }
    // The ramp, linearly filtered, at coordinate s.
    static float RampAt(float s) { return 4 * std::clamp(s * RAMP - 0.5f, 0.0f, RAMP - 1.0f) / 255; }
};

TEST_P(ReliefMappingTest, TheWallsTextureMovesAlongTheViewByTheReliefDepth) {
    Load("maps/relief.bsp");
    std::vector<uint8_t> pixels = Frame([] {});
    const float depth = GetParam() ? ReliefDepth(RAISED / 255.0f, 0) : 0.0f;
    const float scale = 0.25f;
    // At the wall's middle height the view has no component along s: the
    // lightmap times the ramp at s = 0.5 there, beside the occluder.
    const int middleRow = HEIGHT / 2;
    const float middleZ = 192 * (1 - 2 * (middleRow + 0.5f) / HEIGHT);
    for (int column : {40, 600}) {
        SCOPED_TRACE(testing::Message() << "column " << column);
        Rgb middle = At(pixels, column, middleRow);
        const float plain = RampAt((middleZ + 256) / 512);
        const float lightmap[3] = {middle.r / 255.0f / plain, middle.g / 255.0f / plain, middle.b / 255.0f / plain};
        // Rows above and below the occluder, which covers |z| < 102 on the wall.
        for (int row : {50, 90, 390, 430}) {
            SCOPED_TRACE(testing::Message() << "row " << row);
            const float z = 192 * (1 - 2 * (row + 0.5f) / HEIGHT);
            const float shifted = (z + 256) / 512 + depth * scale * z / 256;
            const float ramp = RampAt(shifted);
            Rgb expected = {static_cast<int>(std::lround(255 * lightmap[0] * ramp)),
                            static_cast<int>(std::lround(255 * lightmap[1] * ramp)),
                            static_cast<int>(std::lround(255 * lightmap[2] * ramp))};
            ExpectNear(At(pixels, column, row), expected, 3, "the ramp where the relief moves it");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ReliefMapping, ReliefMappingTest, testing::Bool());

TEST_F(DepthPassTest, LightMapStageFiltersTheTextureUnderIt) {
    Load("maps/filtered.bsp");
    std::vector<uint8_t> pixels = Frame([] {});
    Rgb expected = {TEXTURE[0] * LIGHTMAP[0] / 255, TEXTURE[1] * LIGHTMAP[1] / 255, TEXTURE[2] * LIGHTMAP[2] / 255};
    // The occluder and the far wall beside it.
    ExpectNear(At(pixels, WIDTH / 2, HEIGHT / 2), expected, 2, "occluder");
    ExpectNear(At(pixels, WIDTH / 2 + 200, HEIGHT / 2), expected, 2, "far wall");
}

TEST_F(DepthPassTest, SpeedsReportCountsWhatTheFrameDrew) {
    Load("maps/walls.bsp");
    qhandle_t flat = re->RegisterShader("lights/flat", RSF_LIGHT_ATTENUATION);
    ASSERT_GT(flat, 0);
    const vec3_t inView = {180, 0, 0}, behindTheEye = {-200, 0, 0};
    refLight_t lit = Light(inView, 200, flat), culled = Light(behindTheEye, 50, flat);
    auto fill = [&] {
        re->AddRefLightToScene(&lit);
        re->AddRefLightToScene(&culled);
    };
    Frame(fill);
    Cvar_SetString("r_speeds", "1");
    LogCapture log;
    Frame(fill);
    std::vector<std::string> lines;
    for (const std::string& line : log.Lines())
        if (line.find(" views ") != std::string::npos || line.find(" lights ") != std::string::npos)
            lines.push_back(line);
    ASSERT_EQ(2u, lines.size()) << log.Text();
    int views, portals, batches, surfs, leafs, verts, tris;
    ASSERT_EQ(7, std::sscanf(lines[0].c_str(), "%d views %d portals %d batches %d surfs %d leafs %d verts %d tris",
                             &views, &portals, &batches, &surfs, &leafs, &verts, &tris))
        << lines[0];
    // The two faces share their leaf and material: one merged surface, with
    // its depth surface; both passes of the view count the view's surfaces.
    // One batch each in the depth, opaque and light passes; each draws the
    // two quads' 8 vertexes and 4 triangles.
    EXPECT_EQ(1, views);
    EXPECT_EQ(0, portals);
    EXPECT_EQ(3, batches);
    EXPECT_EQ(2 * 2, surfs);
    EXPECT_GT(leafs, 0);
    EXPECT_LE(leafs, tr.world->numNodes);
    EXPECT_EQ(3 * 8, verts);
    EXPECT_EQ(3 * 4, tris);
    // The light behind the eye is out by its bounds; the other one lights
    // the far wall, the occluder's face being turned away from it.
    EXPECT_EQ("1 lights 1 bout 0 pvsout 1 interactions", lines[1]);
}

// The blur smears the view along the eye-space blur vector, farther for
// nearer pixels by the depth the depth pass left: six samples from the pixel
// on, each of half the weight of the one before.
TEST_F(DepthPassTest, MotionBlurSmearsAlongTheVectorByTheDepth) {
    Load("maps/plain.bsp");
    qhandle_t plain = re->RegisterShader("test/plain", 0);
    ASSERT_GT(plain, 0);
    // Red on the left half of the view (+y), green on the right, 100 units ahead.
    const uint8_t red[3] = {255, 0, 0}, green[3] = {0, 255, 0};
    std::vector<refPolyVert_t> left = Square(100, 150, red), right = Square(100, 150, green);
    for (int k = 0; k < 4; ++k) {
        left[k].xyz[1] = left[k].xyz[1] > 0 ? 150 : 0;
        right[k].xyz[1] = right[k].xyz[1] > 0 ? 0 : -150;
    }
    auto fill = [&] {
        re->AddPolyToScene(plain, 4, left.data());
        re->AddPolyToScene(plain, 4, right.data());
    };
    const int x = WIDTH / 2 - 10, y = HEIGHT / 2;
    float depth = -1;
    std::vector<uint8_t> still = Frame(fill, &depth);
    ExpectNear(At(still, x, y), {255, 0, 0}, 1, "without blur");
    ASSERT_GT(depth, 0);
    ASSERT_LT(depth, 1);
    // The program's depth measure; a world vector along -y is eye-space +x,
    // here 6 pixels a sample step.
    const float d = depth / (1 - depth), step = 6.0f / WIDTH;
    const vec3_t blur = {0, -step / 0.05f * d, 0};
    std::vector<uint8_t> blurred = Frame(fill, nullptr, blur);
    float redShare = 0, total = 0, weight = 1;
    for (int i = 0; i < 6; ++i, weight *= 0.5f) {
        float sampleX = x + 0.5f + i * 6.0f;
        ASSERT_GT(std::fabs(sampleX - WIDTH / 2), 1.0f) << "a sample clear of the edge";
        if (sampleX < WIDTH / 2) redShare += weight;
        total += weight;
    }
    const int r = static_cast<int>(std::lround(255 * redShare / total));
    ExpectNear(At(blurred, x, y), {r, 255 - r, 0}, 3, "blurred");
}

// A depth-hacked entity keeps to the near part of the depth range: behind
// the occluder it still shows; without the flag the occluder hides it.
TEST_F(DepthPassTest, DepthHackedEntityShowsInFrontOfTheWorld) {
    Load("maps/walls.bsp");
    qhandle_t plain = re->RegisterShader("test/plain", 0);
    ASSERT_GT(plain, 0);
    std::vector<uint8_t> unhidden = Frame([] {});
    for (bool hacked : {false, true}) {
        SCOPED_TRACE(hacked ? "depth hack" : "no depth hack");
        refEntity_t sprite{};
        sprite.reType = RT_SPRITE;
        sprite.renderFlags = hacked ? RF_DEPTHHACK : 0;
        sprite.materialHandle = plain;
        sprite.radius = 20;
        VectorSet(sprite.origin, 150, 0, 0);
        for (int k = 0; k < 3; ++k) sprite.axis[k][k] = 1;
        const uint8_t colour[4] = {255, 255, 0, 255};
        std::memcpy(sprite.materialColor, colour, 4);
        std::vector<uint8_t> pixels = Frame([&] { re->AddRefEntityToScene(&sprite); });
        ExpectNear(At(pixels, WIDTH / 2, HEIGHT / 2), hacked ? Rgb{255, 255, 0} : At(unhidden, WIDTH / 2, HEIGHT / 2), 1,
                   "centre");
    }
}

// A hyperspace view is a grey clear that follows the scene time, nothing more.
TEST_F(DepthPassTest, HyperspaceViewIsAGreyOfTheSceneTime) {
    Load("maps/walls.bsp");
    for (int time : {128, 64 + 512}) {
        SCOPED_TRACE(time);
        std::vector<uint8_t> pixels = Frame([] {}, nullptr, nullptr, 0x4, time);
        const int grey = time & 255;
        ExpectNear(At(pixels, WIDTH / 2, HEIGHT / 2), {grey, grey, grey}, 1, "centre");
        ExpectNear(At(pixels, 20, 30), {grey, grey, grey}, 1, "corner");
    }
}

// "r_ssao -1" shows the ambient-occlusion term alone. The term, as the
// program computes it from the depth pass's depth buffer: six pairs of
// opposite neighbours (four depth texels each), each pair occluding by the
// angle the two make at the pixel when both rise above it by at most 15.
class DepthPassSsaoTest : public DepthPassTest {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override { return {{"r_ssao", "-1"}}; }

    struct DepthImage {
        std::vector<float> depth;
        float At(int x, int y) const {
            x = std::min(std::max(x, 0), WIDTH - 1);
            y = std::min(std::max(y, 0), HEIGHT - 1);
            return depth[static_cast<size_t>(y) * WIDTH + x];
        }
        // The 2 x 2 texels a linear lookup at window coordinates (u, v) reads:
        // (x0, y1), (x1, y1), (x1, y0), (x0, y0).
        std::array<float, 4> Gather(float u, float v) const {
            int x0 = static_cast<int>(std::floor(u - 0.5f)), y0 = static_cast<int>(std::floor(v - 0.5f));
            return {At(x0, y0 + 1), At(x0 + 1, y0 + 1), At(x0 + 1, y0), At(x0, y0)};
        }
    };
    static DepthImage ReadDepth() {
        DepthImage image;
        image.depth.resize(static_cast<size_t>(WIDTH) * HEIGHT);
        R_BindFBO(trFbos.mainFBO[backEnd.currentMainFBO]);
        glReadPixels(0, 0, WIDTH, HEIGHT, GL_DEPTH_COMPONENT, GL_FLOAT, image.depth.data());
        R_BindNullFBO();
        return image;
    }
    static float Occlusion(const DepthImage& image, const viewParms_t& view, int px, int py) {
        const float n = 3, f = view.zFar;
        auto viewDepth = [&](float d) { return -n * f / (2 * (f - n) * d - (2 * f - n)); };
        const float zx = 2 * std::tan(DegToRad(view.fovX * 0.5f)) / WIDTH;
        const float zy = 2 * std::tan(DegToRad(view.fovY * 0.5f)) / HEIGHT;
        const float z0 = viewDepth(image.At(px, py));
        const float spread = std::max(1.0f, 100.0f / z0);
        const float pairs[6][4] = {{0.5f, 1.5f, 1.5f, -0.5f}, {0.5f, 4.5f, 3.5f, 2.5f}, {4.5f, -0.5f, 2.5f, -3.5f},
                                   {0.5f, 7.5f, 3.5f, 5.5f},  {6.5f, 2.5f, 7.5f, -0.5f}, {5.5f, -3.5f, 2.5f, -6.5f}};
        const bool odd = ((px - py) & 1) != 0;
        const float u = px + 0.5f, v = py + 0.5f;
        const float gx[4] = {-0.5f, 0.5f, 0.5f, -0.5f}, gy[4] = {0.5f, 0.5f, -0.5f, -0.5f};
        float occlusion = 0, total = 0;
        for (const auto& pair : pairs) {
            const float qx = spread * (odd ? pair[0] : pair[2]), qy = spread * (odd ? pair[1] : pair[3]);
            std::array<float, 4> first = image.Gather(u + qx, v + qy), back = image.Gather(u - qx, v - qy);
            // The opposite texels of the second gather (zwxy).
            const float second[4] = {back[2], back[3], back[0], back[1]};
            for (int k = 0; k < 4; ++k) {
                const float d1 = z0 - viewDepth(first[k]), d2 = z0 - viewDepth(second[k]);
                const float x = gx[k] + qx, y = gy[k] + qy;
                const float weight = 1 / std::sqrt(x * x + y * y);
                const bool masked = d1 + d2 >= 0 && d1 <= 15 && d2 <= 15;
                const float ex = z0 * x * zx, ey = z0 * y * zy, e = ex * ex + ey * ey;
                const float cosine = (d1 * d2 - e) / (std::sqrt(d1 * d1 + e) * std::sqrt(d2 * d2 + e));
                if (masked) occlusion += weight * (0.5f * cosine + 0.5f);
                total += weight;
            }
        }
        return std::min(1.0f, std::max(0.0f, 1 - occlusion / total));
    }
};

TEST_F(DepthPassSsaoTest, AmbientOcclusionDarkensTheCreaseFromTheDepthPass) {
    Load("maps/room.bsp");
    if (!gl_program_ssao) GTEST_FAIL() << "no SSAO program: texture gather is missing";
    // Down at 45 degrees onto the crease of the floor and the far wall.
    const vec3_t eye = {0, 0, 0}, forward = {static_cast<float>(M_SQRT1_2), 0, -static_cast<float>(M_SQRT1_2)};
    re->BeginFrame();
    re->ClearScene();
    refSceneDef_t scene = LevelScene(eye, forward, 0, FOV_Y, WIDTH, HEIGHT);
    VectorSet(scene.viewAxis[1], 0, 1, 0);
    CrossProduct(scene.viewAxis[0], scene.viewAxis[1], scene.viewAxis[2]);
    re->RenderScene(&scene);
    std::vector<uint8_t> pixels = ReadFrame(WIDTH, HEIGHT);
    DepthImage depth = ReadDepth();
    re->EndFrame(nullptr, nullptr);
    // Window rows from the top; the crease crosses the middle row.
    int darkened = 0;
    for (int row : {HEIGHT / 2 - 3, HEIGHT / 2 + 2, HEIGHT / 2 + 40}) {
        SCOPED_TRACE(row);
        float ao = Occlusion(depth, lastMainView, WIDTH / 2, HEIGHT - 1 - row);
        int v = static_cast<int>(std::lround(255 * ao));
        darkened += v < 250;
        ExpectNear(At(pixels, WIDTH / 2, row), {v, v, v}, 3, "occlusion term");
    }
    EXPECT_GE(darkened, 1) << "the crease takes some occlusion";
}

} // namespace
