// Shadow maps under Xvfb: an omni light over a floor with occluders fills
// its cube faces with the distances the geometry puts under each texel
// (read back from the frame buffer's cube image); the sun's single map
// holds the depths of its box; casters of other faces, lights without
// shadows and the lit-pass hand-over.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_light_setup.h"
#include "engine/renderer/backend/tr_shade.h"
#include "engine/renderer/backend/tr_shadows.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/gpu/gl_shader_programs.h"
#include "engine/renderer/gpu/tr_fbo.h"
#include "engine/renderer/gpu/tr_image_gl.h"
#include "engine/renderer/images/tr_image_registry.h"
#include "engine/renderer/materials/tr_shader.h"
#include "support/ImageWriter.h"

namespace {

// A horizontal square at height z, centre (cx, cy), half size h.
struct Square {
    float z, cx, cy, half;
};

struct SquareSurface {
    worldVertex_t verts[4];
    worldTriangle_t tris[2];
    triangleSurface_t surface;

    explicit SquareSurface(const Square& s) : verts(), tris(), surface() {
        for (int i = 0; i < 4; ++i) {
            worldVertex_t& v = verts[i];
            VectorSet(v.xyz, s.cx + ((i == 1 || i == 2) ? s.half : -s.half), s.cy + (i >= 2 ? s.half : -s.half), s.z);
            VectorSet(v.normal, 0, 0, 1);
            v.qtangent[3] = 32767;
            for (uint8_t& c : v.color) c = 255;
        }
        tris[0] = {{0, 1, 2}, 1};
        tris[1] = {{0, 2, 3}, 1};
        surface.surfaceType = SF_TRIANGLES;
        VectorSet(surface.bounds[0], s.cx - s.half, s.cy - s.half, s.z);
        VectorSet(surface.bounds[1], s.cx + s.half, s.cy + s.half, s.z);
        surface.numTriangles = 2;
        surface.triangles = tris;
        surface.numVerts = 4;
        surface.verts = verts;
    }
    const int32_t* Surface() const { return reinterpret_cast<const int32_t*>(&surface); }
};

// The nearest square a ray from o along d meets, as the ray parameter;
// negative for none. Squares whose face mask lacks the face are left out.
float NearestHit(const vec3_t o, const vec3_t d, const std::vector<Square>& squares,
                 const std::vector<int>& faceMasks, int face) {
    float best = -1;
    for (size_t i = 0; i < squares.size(); ++i) {
        const Square& s = squares[i];
        if (!(faceMasks[i] & (1 << face)) || d[2] == 0) continue;
        float lambda = (s.z - o[2]) / d[2];
        if (lambda <= 0) continue;
        float x = o[0] + lambda * d[0], y = o[1] + lambda * d[1];
        if (std::fabs(x - s.cx) > s.half || std::fabs(y - s.cy) > s.half) continue;
        if (best < 0 || lambda < best) best = lambda;
    }
    return best;
}

// The direction through texel coordinates (s, t) of a cube face, in GL's
// cube-map convention, scaled so that its major axis is 1.
void CubeTexelDirection(int face, float s, float t, vec3_t d) {
    float sc = 2 * s - 1, tc = 2 * t - 1;
    switch (face) {
    case 0: VectorSet(d, 1, -tc, -sc); break;
    case 1: VectorSet(d, -1, -tc, sc); break;
    case 2: VectorSet(d, sc, 1, tc); break;
    case 3: VectorSet(d, sc, -1, -tc); break;
    case 4: VectorSet(d, sc, -tc, 1); break;
    default: VectorSet(d, -sc, -tc, -1); break;
    }
}

class ShadowMaps : public PakFilesRenderer {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"cg_shadows", Technique()}, {"r_parallelShadowSplits", "0"}, {"r_shadowMapSizeSunUltra", "256"}};
    }
    virtual const char* Technique() const { return "3"; }
    void SetUp() override {
        StartWith("shadows",
                  {{"scripts/casters.shader", "textures/caster\n{\ncull none\ndiffuseMap textures/grey\n}\n"
                                              "textures/plain\n{\n{\nmap textures/grey\n}\n}\n"},
                   {"textures/grey.png", TestSupport::PngFile(TestSupport::Solid(4, 4, 128, 128, 128, 255))}},
                  64 << 20);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(RB_ShadowMappingActive()) << "no floating-point textures";
        qhandle_t handle = re->RegisterShader("textures/caster", RSF_NOMIP);
        caster = R_GetShaderByHandle(handle);
        ASSERT_NE(caster, nullptr);
        ASSERT_FALSE(caster->defaultShader);
        R_SyncRenderThread();
        backEnd.refdef.floatTime = 0;
        savedSun[0] = tr.sunDirection[0], savedSun[1] = tr.sunDirection[1], savedSun[2] = tr.sunDirection[2];
    }
    void TearDown() override {
        RB_SetShadowedLightingPass(nullptr);
        VectorCopy(savedSun, tr.sunDirection);
        PakFilesRenderer::TearDown();
        for (const auto& setting : StartCvars()) Cvar_SetString(setting.first.c_str(), nullptr);
    }

    // Interactions of the light over the squares, linked in order.
    void Interactions(trRefLight_t& light, const std::vector<Square>& squares, const std::vector<int>& faceMasks,
                      const std::vector<int>& types) {
        surfaces.clear();
        surfaces.reserve(squares.size());
        interactions.assign(squares.size(), interaction_t{});
        for (size_t i = 0; i < squares.size(); ++i) {
            surfaces.emplace_back(squares[i]);
            interaction_t& ia = interactions[i];
            ia.type = types[i];
            ia.light = &light;
            ia.entity = &trWorldEntity;
            ia.surface = surfaces.back().Surface();
            ia.shader = caster;
            ia.cubeSideBits = static_cast<uint8_t>(faceMasks[i]);
            ia.scissorWidth = 640;
            ia.scissorHeight = 480;
            ia.next = i + 1 < squares.size() ? &interactions[i + 1] : nullptr;
        }
        light.firstInteraction = interactions.empty() ? nullptr : interactions.data();
    }

    static trRefLight_t OmniLight(const vec3_t origin, float radius, int lod) {
        trRefLight_t light{};
        light.l.rlType = RL_OMNI;
        light.l.radius = radius;
        VectorCopy(origin, light.origin);
        MatrixIdentity(light.transformMatrix);
        for (int i = 0; i < 3; ++i) light.transformMatrix[12 + i] = origin[i];
        light.sphereRadius = radius * std::sqrt(3.0f);
        light.shadowLOD = static_cast<int8_t>(lod);
        return light;
    }

    // Every texel of a 2D target or of a cube face as RGBA.
    static std::vector<float> ReadTexels(const image_t* image, GLenum target, int size) {
        std::vector<float> rgba(static_cast<size_t>(size) * size * 4);
        GLenum binding = target == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP;
        glBindTexture(binding, image->texnum);
        glGetTexImage(target, 0, GL_RGBA, GL_FLOAT, rgba.data());
        glBindTexture(binding, 0);
        // Texture units are the state cache's: forget what it thinks is bound.
        for (uint32_t& bound : glstate.boundTextures) bound = 0;
        return rgba;
    }
    // The first channel of every texel.
    static std::vector<float> ReadFirstChannel(const image_t* image, GLenum target, int size) {
        std::vector<float> rgba = ReadTexels(image, target, size);
        std::vector<float> out(static_cast<size_t>(size) * size);
        int channel = glConfig2.textureRGAvailable ? 0 : 3;
        for (size_t i = 0; i < out.size(); ++i) out[i] = rgba[i * 4 + channel];
        return out;
    }

    const shader_t* caster = nullptr;
    std::vector<SquareSurface> surfaces;
    std::vector<interaction_t> interactions;
    vec3_t savedSun;
};

// Whatever the order the casters are drawn in, and though the casters'
// material leaves depth writes to its depth pre-pass: drawn first or last,
// the floor stays behind the occluders.
TEST_F(ShadowMaps, OmniCubeFacesHoldTheDistanceToTheNearestCaster) {
    const vec3_t origin = {0, 0, 128};
    // The material as the map's surfaces find it.
    caster = R_FindShader("textures/caster", SHADER_3D_STATIC, 0);
    ASSERT_NE(nullptr, caster);
    ASSERT_FALSE(caster->stages[0]->stateBits & GLS_DEPTHMASK_TRUE);
    for (bool floorLast : {false, true}) {
        SCOPED_TRACE(floorLast ? "floor drawn last" : "floor drawn first");
        trRefLight_t light = OmniLight(origin, 200, 3);
        // A floor, an off-centre occluder, and one the light code kept off face 5.
        std::vector<Square> squares = {{0, 0, 0, 512}, {64, 10, 20, 12}, {64, -30, 0, 6}};
        std::vector<int> masks = {CUBESIDES_ALL, CUBESIDES_ALL, CUBESIDES_ALL & ~(1 << 5)};
        std::vector<int> types = {IA_LIGHT | IA_SHADOW, IA_SHADOW, IA_SHADOW};
        if (floorLast) {
            std::rotate(squares.begin(), squares.begin() + 1, squares.end());
            std::rotate(masks.begin(), masks.begin() + 1, masks.end());
            std::rotate(types.begin(), types.begin() + 1, types.end());
        }
        Interactions(light, squares, masks, types);
        RB_RenderLightShadowMaps(light, light.firstInteraction, static_cast<int>(interactions.size()));
        R_BindNullFBO();

        int size = shadowMapSizes[3];
        ASSERT_EQ(size, RB_ShadowMapSize(light, 0));
        const image_t* cube = R_Builtins().shadowCubeFBOImage.at(3);
        for (int face : {5, 0, 4}) {
            SCOPED_TRACE("face " + std::to_string(face));
            std::vector<float> texels = ReadFirstChannel(cube, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, size);
            int checked = 0, wrong = 0, occluded = 0;
            for (int row = 0; row < size; ++row) {
                for (int col = 0; col < size; ++col) {
                    float s = (col + 0.5f) / size, t = (row + 0.5f) / size;
                    vec3_t d;
                    CubeTexelDirection(face, s, t, d);
                    float lambda = NearestHit(origin, d, squares, masks, face);
                    // Texels on an edge of a square may take either side.
                    bool edge = false;
                    for (float ds : {-1.5f, 1.5f}) {
                        for (float dt : {-1.5f, 1.5f}) {
                            vec3_t e;
                            CubeTexelDirection(face, s + ds / size, t + dt / size, e);
                            float other = NearestHit(origin, e, squares, masks, face);
                            edge = edge || (other < 0) != (lambda < 0) ||
                                   (lambda > 0 && std::fabs(other - lambda) > 0.5f * lambda);
                        }
                    }
                    if (edge) continue;
                    // The ray parameter is the depth along the face's axis: the
                    // projection keeps 1 .. sphereRadius.
                    float expected = lambda >= 1 && lambda <= light.sphereRadius
                                         ? lambda * VectorLength(d) / light.sphereRadius
                                         : 1.0f;
                    float actual = texels[static_cast<size_t>(row) * size + col];
                    checked++;
                    if (std::fabs(actual - expected) > 2e-3f) {
                        if (wrong++ < 5)
                            ADD_FAILURE() << "texel " << col << "," << row << ": " << actual << " not " << expected;
                    }
                    if (face == 5 && lambda > 0 && lambda < 100) occluded++;
                }
            }
            EXPECT_EQ(wrong, 0) << "of " << checked;
            EXPECT_GT(checked, size * size / 2);
            if (face == 5) {
                // The off-centre occluder, 64 below the light.
                EXPECT_GT(occluded, 50);
                // Under the occluder kept off this face the floor shows.
                vec3_t toFloor = {-60.0f / 128, 0, -1};
                int col = static_cast<int>((-toFloor[0] + 1) / 2 * size);
                int row = static_cast<int>((-toFloor[1] + 1) / 2 * size);
                EXPECT_NEAR(texels[static_cast<size_t>(row) * size + col],
                            128 * VectorLength(toFloor) / light.sphereRadius, 2e-3f);
            }
        }
    }
}

TEST_F(ShadowMaps, SunWithoutSplitsFitsOneMapToItsBox) {
    VectorSet(tr.sunDirection, 0, 0, 1);
    trRefLight_t light{};
    light.l.rlType = RL_DIRECTIONAL;
    light.shadowLOD = 0;
    VectorSet(light.worldBounds[0], -128, -128, -64);
    VectorSet(light.worldBounds[1], 128, 128, 192);
    const std::vector<Square> squares = {{0, 0, 0, 512}, {64, 40, -20, 24}};
    Interactions(light, squares, {CUBESIDES_ALL, CUBESIDES_ALL}, {IA_LIGHT | IA_SHADOW, IA_SHADOW});
    ASSERT_EQ(1, RB_NumShadowViews(light));
    RB_RenderLightShadowMaps(light, light.firstInteraction, 2);
    R_BindNullFBO();

    int size = RB_ShadowMapSize(light, 0);
    ASSERT_EQ(256, size);
    std::vector<float> texels = ReadFirstChannel(R_Builtins().sunShadowMapFBOImage.at(0), GL_TEXTURE_2D, size);
    // Looking down, the map's columns run along -y and its rows along +x
    // over the box; depth runs from the box's top (0) to its bottom (1).
    auto at = [&](float x, float y) {
        int col = static_cast<int>((-y + 128) / 256 * size), row = static_cast<int>((x + 128) / 256 * size);
        return texels[static_cast<size_t>(row) * size + col];
    };
    EXPECT_NEAR(at(40, -20), (192.0f - 64) / 256, 1e-3f) << "occluder";
    EXPECT_NEAR(at(55, -5), (192.0f - 64) / 256, 1e-3f) << "occluder";
    EXPECT_NEAR(at(-40, 20), 192.0f / 256, 1e-3f) << "floor opposite the occluder";
    EXPECT_NEAR(at(100, 100), 192.0f / 256, 1e-3f) << "floor";
    // The shadow matrices take a world point to its texel and depth.
    const vec4_t p = {40, -20, 64, 1};
    vec4_t q;
    MatrixTransform4(light.shadowMatricesBiased[0], p, q);
    EXPECT_NEAR(q[0] / q[3], (20.0f + 128) / 256, 1e-4f);
    EXPECT_NEAR(q[1] / q[3], (40.0f + 128) / 256, 1e-4f);
    EXPECT_NEAR(q[2] / q[3], (192.0f - 64) / 256, 1e-4f);
}

TEST_F(ShadowMaps, SunMapsAreShownInRedWhenAsked) {
    trRefLight_t light{};
    light.l.rlType = RL_DIRECTIONAL;
    VectorSet(light.worldBounds[0], -128, -128, -64);
    VectorSet(light.worldBounds[1], 128, 128, 192);
    R_BindNullFBO();
    RB_RenderLightShadowMaps(light, nullptr, 0);
    R_BindNullFBO();
    GL_Scissor(0, 0, 640, 480);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // A known map: distance rising from 0 to 1 across the columns.
    image_t* map = R_Builtins().sunShadowMapFBOImage.at(0);
    int size = map->width;
    std::vector<float> gradient(static_cast<size_t>(size) * size);
    for (int row = 0; row < size; ++row)
        for (int col = 0; col < size; ++col) gradient[static_cast<size_t>(row) * size + col] = (col + 0.5f) / size;
    glBindTexture(GL_TEXTURE_2D, map->texnum);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size, size, glConfig2.textureRGAvailable ? GL_RED : GL_ALPHA, GL_FLOAT,
                    gradient.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    for (uint32_t& bound : glstate.boundTextures) bound = 0;

    backEnd.viewParms = viewParms_t{};
    backEnd.viewParms.viewportWidth = 640;
    backEnd.viewParms.viewportHeight = 480;
    MatrixIdentity(backEnd.viewParms.projectionMatrix);
    MatrixIdentity(backEnd.viewParms.world.modelViewMatrix);
    Cvar_SetString("r_showShadowMaps", "1");
    RB_BeginLightingPass(light);
    Cvar_SetString("r_showShadowMaps", nullptr);
    std::vector<uint8_t> pixels(640 * 480 * 4);
    glReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // (x, y) from the top left of the window.
    auto at = [&](int x, int y) { return &pixels[(static_cast<size_t>(479 - y) * 640 + x) * 4]; };
    for (int x : {20, 50, 100, 150, 180}) {
        SCOPED_TRACE(x);
        const uint8_t* p = at(x, 170);
        EXPECT_NEAR(p[0], 255.0f * (x + 0.5f) / 200, 3);
        EXPECT_EQ(p[1], 0);
        EXPECT_EQ(p[2], 0);
    }
    // Outside the square the view is untouched.
    EXPECT_EQ(at(100, 40)[2], 255);
    EXPECT_EQ(at(100, 300)[2], 255);
    EXPECT_EQ(at(300, 170)[2], 255);
}

// With the overlay the sun's split frustum is drawn in the view in its
// split's colour: seen from above (an orthographic top view), its far quad is
// the line x = d and its side edges the diagonals y = +-x, for a view at the
// origin looking along +x with 90-degree fields of view.
TEST_F(ShadowMaps, SunOverlayDrawsItsSplitFrustum) {
    trRefLight_t light{};
    light.l.rlType = RL_DIRECTIONAL;
    R_BindNullFBO();
    GL_Scissor(0, 0, 640, 480);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    viewParms_t& view = backEnd.viewParms;
    view = viewParms_t{};
    view.viewportWidth = 640;
    view.viewportHeight = 480;
    VectorSet(view.orientation.axis[0], 1, 0, 0);
    VectorSet(view.orientation.axis[1], 0, 1, 0);
    VectorSet(view.orientation.axis[2], 0, 0, 1);
    view.zNear = 4;
    view.zFar = 1000;
    const float s = static_cast<float>(M_SQRT1_2);
    const vec3_t normals[5] = {{s, s, 0}, {s, -s, 0}, {s, 0, s}, {s, 0, -s}, {1, 0, 0}};
    for (int i = 0; i < 5; ++i) {
        VectorCopy(normals[i], view.frustum[i].normal);
        view.frustum[i].dist = i == 4 ? view.zNear : 0;
        view.frustum[i].type = 3;
        PlaneSetSignBits(view.frustum[i]);
    }
    MatrixOrthogonalProjection(view.projectionMatrix, -1200, 1200, -900, 900, -99999, 99999);
    MatrixIdentity(view.world.modelViewMatrix);
    Cvar_SetString("r_showShadowMaps", "1");
    RB_BeginLightingPass(light);
    Cvar_SetString("r_showShadowMaps", nullptr);
    std::vector<uint8_t> pixels(640 * 480 * 4);
    glReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    const Color::Color& colour = Color::ColorTable[1];
    const int expected[3] = {static_cast<int>(colour.red * 255), static_cast<int>(colour.green * 255),
                             static_cast<int>(colour.blue * 255)};
    // Whether a pixel within one of (x, y) (from the bottom left) has the split's colour.
    auto lineNear = [&](float wx, float wy) {
        int x = static_cast<int>((wx / 1200 + 1) / 2 * 640), y = static_cast<int>((wy / 900 + 1) / 2 * 480);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const uint8_t* p = &pixels[(static_cast<size_t>(y + dy) * 640 + x + dx) * 4];
                if (std::abs(p[0] - expected[0]) <= 2 && std::abs(p[1] - expected[1]) <= 2 &&
                    std::abs(p[2] - expected[2]) <= 2)
                    return true;
            }
        return false;
    };
    // Zero splits: one split whose far plane lies at 0.9 x 1.005 x zFar + 0.1 x zFar.
    const float far = 0.9f * 1.005f * 1000 + 0.1f * 1000;
    for (float y : {-600.0f, 0.0f, 500.0f}) EXPECT_TRUE(lineNear(far, y)) << "far quad at y " << y;
    for (float x : {300.0f, 700.0f}) {
        EXPECT_TRUE(lineNear(x, x)) << "side edge at x " << x;
        EXPECT_TRUE(lineNear(x, -x)) << "side edge at x " << x;
    }
    EXPECT_FALSE(lineNear(500, 100)) << "inside the frustum";
}

TEST_F(ShadowMaps, ClipCastersGoToTheClipMapOnly) {
    const vec3_t origin = {0, 0, 128};
    trRefLight_t light = OmniLight(origin, 200, 3);
    Interactions(light, {{0, 0, 0, 512}, {64, 0, 0, 16}}, {CUBESIDES_ALL, CUBESIDES_ALL}, {IA_SHADOW, IA_SHADOWCLIP});
    RB_RenderLightShadowMaps(light, light.firstInteraction, 2);
    R_BindNullFBO();
    int size = shadowMapSizes[3];
    size_t centre = static_cast<size_t>(size / 2) * size + size / 2, corner = static_cast<size_t>(size) + 1;
    std::vector<float> shadow =
        ReadFirstChannel(R_Builtins().shadowCubeFBOImage.at(3), GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, size);
    std::vector<float> clip =
        ReadFirstChannel(R_Builtins().shadowClipCubeFBOImage.at(3), GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, size);
    EXPECT_NEAR(shadow[centre], 128 / light.sphereRadius, 2e-3f);
    EXPECT_NEAR(clip[centre], 64 / light.sphereRadius, 2e-3f);
    // Where no clip caster is, the clip map keeps its far clear.
    EXPECT_FLOAT_EQ(clip[corner], 1.0f);
    EXPECT_LT(shadow[corner], 1.0f);
}

// A projector set up from its vectors as a light of the scene is, looking
// down from 128 at a floor with a 64-unit occluder 64 below it: its map's
// centre holds the occluder's distance and a texel three quarters out the
// floor's, whichever is drawn first. The projector's own matrix has its
// depth fall with the distance; drawn with it as it is, the farthest caster
// would win.
TEST_F(ShadowMaps, ProjectorMapsHoldTheNearestCasterWhateverTheOrder) {
    caster = R_FindShader("textures/caster", SHADER_3D_STATIC, 0);
    ASSERT_NE(nullptr, caster);
    for (bool floorLast : {false, true}) {
        SCOPED_TRACE(floorLast ? "floor drawn last" : "floor drawn first");
        trRefLight_t light{};
        light.l.rlType = RL_PROJ;
        light.l.rotation[3] = 1;
        VectorSet(light.l.origin, 0, 0, 128);
        VectorSet(light.l.projTarget, 0, 0, -128);
        VectorSet(light.l.projRight, 128, 0, 0);
        VectorSet(light.l.projUp, 0, 128, 0);
        VectorSet(light.l.projEnd, 0, 0, -256);
        R_SetupLightTransform(&light);
        R_SetupLightOrigin(&light);
        R_SetupLightView(&light);
        R_SetupLightProjection(&light);
        R_SetupLightLocalBounds(&light);
        light.shadowLOD = 2;
        std::vector<Square> squares = {{0, 0, 0, 512}, {64, 0, 0, 32}};
        if (floorLast) std::swap(squares[0], squares[1]);
        Interactions(light, squares, {CUBESIDES_ALL, CUBESIDES_ALL}, {IA_SHADOW, IA_SHADOW});
        RB_RenderLightShadowMaps(light, light.firstInteraction, 2);
        R_BindNullFBO();
        const int size = shadowMapSizes[2];
        std::vector<float> map = ReadFirstChannel(R_Builtins().shadowMapFBOImage.at(2), GL_TEXTURE_2D, size);
        auto at = [&](int col, int row) { return map[static_cast<size_t>(row) * size + col]; };
        EXPECT_NEAR(at(size / 2, size / 2), 64 / light.sphereRadius, 2e-3f) << "the occluder";
        // 0.75 of the half width out, 96 units off the foot of the light.
        EXPECT_NEAR(at(size / 8, size / 2), 160 / light.sphereRadius, 2e-3f) << "the floor";
    }
}

// Soft shadows: projective maps are blurred, cube maps never.
class SoftShadowMaps : public ShadowMaps {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"cg_shadows", "4"}, {"r_softShadowsPP", "1"}};
    }
    // An occluder over the half x > 0 of a floor: a sharp edge across the
    // map's rows.
    const std::vector<Square> squares = {{0, 0, 0, 512}, {64, 200, 0, 200}};
    // The map of level 4 of a projected light looking down from 128 with a
    // 90-degree square, first channel.
    std::vector<float> ProjectiveMap() {
        trRefLight_t light{};
        light.l.rlType = RL_PROJ;
        VectorSet(light.origin, 0, 0, 128);
        const vec3_t down = {0, 0, -1}, up = {1, 0, 0};
        MatrixLookAt(light.viewMatrix, light.origin, down, up);
        MatrixPerspectiveProjectionFovXY(light.projectionMatrix, 90, 90, 1, 300);
        light.sphereRadius = 300;
        light.shadowLOD = 4;
        Interactions(light, squares, {CUBESIDES_ALL, CUBESIDES_ALL}, {IA_SHADOW, IA_SHADOW});
        RB_RenderLightShadowMaps(light, light.firstInteraction, 2);
        R_BindNullFBO();
        return ReadFirstChannel(R_Builtins().shadowMapFBOImage.at(4), GL_TEXTURE_2D, shadowMapSizes[4]);
    }
    // Its unblurred texel (col, row), looking along (y, -x, -1) of its
    // centre's coordinates.
    static float Sharp(int col, int row) {
        const int size = shadowMapSizes[4];
        float x = 2 * (col + 0.5f) / size - 1, y = 2 * (row + 0.5f) / size - 1;
        float length = std::sqrt(x * x + y * y + 1);
        return (y > 0 ? 64 : 128) * length / 300;
    }
};

TEST_F(SoftShadowMaps, ProjectiveMapsAreBlurredCubeMapsAreNot) {
    ASSERT_EQ(10u, R_Builtins().shadowMapFBOImage.size());
    std::vector<float> map = ProjectiveMap();
    const int size = shadowMapSizes[4], col = size / 4;
    auto at = [&](int row) { return map[static_cast<size_t>(row) * size + col]; };
    // Beside the edge the blur mixes both sides; far from it the smooth floor stays.
    for (int row : {size / 2 - 1, size / 2}) {
        SCOPED_TRACE(row);
        EXPECT_GT(at(row), Sharp(col, size / 2) + 1e-3f);
        EXPECT_LT(at(row), Sharp(col, size / 2 - 1) - 1e-3f);
    }
    EXPECT_NEAR(at(4), Sharp(col, 4), 4e-3f);
    EXPECT_NEAR(at(size - 5), Sharp(col, size - 5), 4e-3f);

    // The same edge in an omni light's cube face stays sharp.
    const vec3_t origin = {0, 0, 128};
    trRefLight_t omni = OmniLight(origin, 200, 4);
    Interactions(omni, squares, {CUBESIDES_ALL, CUBESIDES_ALL}, {IA_SHADOW, IA_SHADOW});
    RB_RenderLightShadowMaps(omni, omni.firstInteraction, 2);
    R_BindNullFBO();
    std::vector<float> face =
        ReadFirstChannel(R_Builtins().shadowCubeFBOImage.at(4), GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, size);
    // Face 5: column s looks along -x; the occluder covers s < 0.5.
    int row = size / 4;
    for (int c : {size / 2 - 1, size / 2}) {
        SCOPED_TRACE(c);
        vec3_t d;
        CubeTexelDirection(5, (c + 0.5f) / size, (row + 0.5f) / size, d);
        float expected = (d[0] > 0 ? 64 : 128) * VectorLength(d) / omni.sphereRadius;
        EXPECT_NEAR(face[static_cast<size_t>(row) * size + c], expected, 2e-3f);
    }
}

// The blur belongs to the techniques from 4 on and to "r_softShadowsPP".
// Both cvars are latched and the blur's second images exist only from 4, so
// the cvar records are set over the images of 4 to see the pass's own choice.
TEST_F(SoftShadowMaps, OnlyTechniquesFromFourBlurAndOnlyWithThePostProcess) {
    ASSERT_EQ(10u, R_Builtins().shadowMapFBOImage.size());
    const struct {
        int shadows, soft;
        bool blurred;
    } cases[] = {{4, 1, true}, {6, 1, true}, {3, 1, false}, {2, 1, false}, {4, 0, false}};
    const int size = shadowMapSizes[4], col = size / 4, edge[2] = {size / 2 - 1, size / 2};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "cg_shadows " << c.shadows << " r_softShadowsPP " << c.soft);
        const int savedShadows = cg_shadows->integer, savedSoft = r_softShadowsPP->integer;
        cg_shadows->integer = c.shadows;
        r_softShadowsPP->integer = c.soft;
        std::vector<float> map = ProjectiveMap();
        cg_shadows->integer = savedShadows;
        r_softShadowsPP->integer = savedSoft;
        for (int row : edge) {
            SCOPED_TRACE(row);
            float texel = map[static_cast<size_t>(row) * size + col];
            if (c.blurred) {
                EXPECT_GT(texel, Sharp(col, size / 2) + 1e-3f);
                EXPECT_LT(texel, Sharp(col, size / 2 - 1) - 1e-3f);
            } else {
                EXPECT_NEAR(texel, Sharp(col, row), 2e-3f);
            }
        }
    }
}

int lightingPasses;
void CountLightingPass(trRefLight_t&) { lightingPasses++; }

TEST_F(ShadowMaps, LightWithoutShadowsKeepsItsMapsAndStillDrawsItsLitSurfaces) {
    const vec3_t origin = {0, 0, 128};
    trRefLight_t light = OmniLight(origin, 200, 2);
    light.l.noShadows = true;
    Interactions(light, {{0, 0, 0, 512}}, {CUBESIDES_ALL}, {IA_LIGHT | IA_SHADOW});
    // Mark face 5 with a value no caster writes.
    const image_t* cube = R_Builtins().shadowCubeFBOImage.at(2);
    R_BindFBO(trFbos.shadowMapFBO[2]);
    R_AttachFBOTexture2D(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, cube->texnum);
    glClearColor(0.25f, 0.25f, 0.25f, 0.25f);
    glClear(GL_COLOR_BUFFER_BIT);
    R_BindNullFBO();

    lightingPasses = 0;
    RB_SetShadowedLightingPass(&CountLightingPass);
    RB_RenderInteractionsShadowMapped(interactions.data(), static_cast<int>(interactions.size()));
    EXPECT_EQ(lightingPasses, 1);
    int size = shadowMapSizes[2];
    std::vector<float> texels = ReadFirstChannel(cube, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, size);
    EXPECT_FLOAT_EQ(texels[static_cast<size_t>(size / 2) * size + size / 2], 0.25f);
    // The view's frame buffer and clear colour are back.
    EXPECT_EQ(glstate.currentFBO, nullptr);
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(clear[0], 0.0f);

    // A level past the table is no shadow map either.
    light.l.noShadows = false;
    light.shadowLOD = 5;
    RB_RenderInteractionsShadowMapped(interactions.data(), static_cast<int>(interactions.size()));
    EXPECT_EQ(lightingPasses, 2);
    texels = ReadFirstChannel(cube, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, size);
    EXPECT_FLOAT_EQ(texels[static_cast<size_t>(size / 2) * size + size / 2], 0.25f);

    // With a shadow level the same light fills face 5 with the floor.
    light.shadowLOD = 2;
    RB_RenderInteractionsShadowMapped(interactions.data(), static_cast<int>(interactions.size()));
    EXPECT_EQ(lightingPasses, 3);
    texels = ReadFirstChannel(cube, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, size);
    EXPECT_NEAR(texels[static_cast<size_t>(size / 2) * size + size / 2], 128.0f / light.sphereRadius, 2e-3f);
}

struct LitBatch {
    const shader_t* material;
    const shader_t* lightMaterial;
    const trRefEntity_t* entity;
    int numVertexes;
    vec3_t origin;
    const trRefLight_t* light;
};
std::vector<LitBatch> litBatches;
int entitySetups;
void RecordLitBatch() {
    LitBatch b{tess.surfaceShader, tess.lightShader, backEnd.currentEntity, static_cast<int>(tess.numVertexes), {},
               rb_currentShadowLight};
    VectorCopy(backEnd.orientation.origin, b.origin);
    litBatches.push_back(b);
}
void CountEntitySetup(trRefLight_t&, const trRefEntity_t*) { entitySetups++; }

TEST_F(ShadowMaps, LitSurfacesAreBatchedByEntityAndMaterial) {
    const vec3_t origin = {0, 0, 128};
    trRefLight_t light = OmniLight(origin, 200, 3);
    const shader_t* lit = caster;
    const shader_t* unlit = R_GetShaderByHandle(re->RegisterShader("textures/plain", RSF_NOMIP));
    ASSERT_FALSE(unlit->interactLight);
    const shader_t* attenuation = R_GetShaderByHandle(re->RegisterShader("textures/plain", RSF_NOMIP));
    light.shader = attenuation;
    Interactions(light, {{0, 0, 0, 512}, {64, 0, 0, 16}, {64, 40, 0, 8}, {64, -40, 0, 8}, {32, 0, 0, 8}},
                 std::vector<int>(5, CUBESIDES_ALL), {IA_LIGHT | IA_SHADOW, IA_LIGHT, IA_SHADOW, IA_LIGHT, IA_LIGHT});
    interactions[3].shader = unlit;
    trRefEntity_t entity{};
    entity.e.reType = RT_MODEL;
    VectorSet(entity.e.origin, 10, 0, 0);
    VectorSet(entity.e.axis[0], 1, 0, 0);
    VectorSet(entity.e.axis[1], 0, 1, 0);
    VectorSet(entity.e.axis[2], 0, 0, 1);
    interactions[4].entity = &entity;

    litBatches.clear();
    entitySetups = 0;
    RB_SetLightingStageIterator(&RecordLitBatch, &CountEntitySetup);
    RB_RenderInteractionsShadowMapped(interactions.data(), static_cast<int>(interactions.size()));
    RB_SetLightingStageIterator(nullptr, nullptr);
    // Floor and first occluder share a batch; the shadow-only and the unlit
    // ones draw nothing lit; the entity's surface is a batch of its own.
    ASSERT_EQ(litBatches.size(), 2u);
    EXPECT_EQ(litBatches[0].material, lit);
    EXPECT_EQ(litBatches[0].lightMaterial, attenuation);
    EXPECT_EQ(litBatches[0].entity, &trWorldEntity);
    EXPECT_EQ(litBatches[0].numVertexes, 8);
    EXPECT_EQ(litBatches[0].light, &light);
    EXPECT_EQ(litBatches[1].entity, &entity);
    EXPECT_EQ(litBatches[1].numVertexes, 4);
    EXPECT_FLOAT_EQ(litBatches[1].origin[0], 10);
    EXPECT_EQ(entitySetups, 2);
    EXPECT_EQ(rb_currentShadowLight, nullptr);
}

// A caster that the light does not light (an entity outside its lit
// surfaces) still has the light set up for it: the light's origin in the
// entity's space is known after the shadow maps are drawn.
TEST_F(ShadowMaps, TheShadowWalkSetsTheLightUpForEachCasterEntity) {
    const vec3_t origin = {0, 0, 128};
    trRefLight_t light = OmniLight(origin, 200, 2);
    Interactions(light, {{0, 0, 0, 64}}, {CUBESIDES_ALL}, {IA_SHADOW});
    trRefEntity_t entity{};
    entity.e.reType = RT_MODEL;
    VectorSet(entity.e.origin, 10, 20, 0);
    // Turned a quarter about z: the entity's x is the world's y.
    VectorSet(entity.e.axis[0], 0, 1, 0);
    VectorSet(entity.e.axis[1], -1, 0, 0);
    VectorSet(entity.e.axis[2], 0, 0, 1);
    interactions[0].entity = &entity;
    lightingPasses = 0;
    RB_SetShadowedLightingPass(&CountLightingPass);
    RB_RenderInteractionsShadowMapped(interactions.data(), static_cast<int>(interactions.size()));
    EXPECT_EQ(lightingPasses, 1);
    // origin - entity origin = (-10, -20, 128), along the entity's axes.
    EXPECT_FLOAT_EQ(light.localOrigin[0], -20);
    EXPECT_FLOAT_EQ(light.localOrigin[1], 10);
    EXPECT_FLOAT_EQ(light.localOrigin[2], 128);
}

// With "r_speeds" 8 the lighting passes, shadowed or not, add the time they
// took to the frame's lighting time; otherwise they add nothing.
std::atomic<int> speedsClock{0};
TEST_F(ShadowMaps, LightingPassesTimeThemselvesWithSpeedsEight) {
    const vec3_t origin = {0, 0, 128};
    trRefLight_t light = OmniLight(origin, 200, 2);
    Interactions(light, {{0, 0, 0, 64}}, {CUBESIDES_ALL}, {IA_LIGHT | IA_SHADOW});
    RB_SetShadowedLightingPass(&CountLightingPass);
    const auto savedClock = ri.Milliseconds;
    ri.Milliseconds = [] { return speedsClock += 7; };
    backEnd.viewParms.interactions = interactions.data();
    backEnd.viewParms.numInteractions = static_cast<int>(interactions.size());
    for (const char* speeds : {"8", "0"}) {
        Cvar_SetString("r_speeds", speeds);
        for (bool shadowed : {true, false}) {
            SCOPED_TRACE(Str::Format("r_speeds %s, %s", speeds, shadowed ? "shadowed" : "unshadowed"));
            const int before = drawCounters.c_forwardLightingTime;
            if (shadowed)
                RB_RenderInteractionsShadowMapped(interactions.data(), static_cast<int>(interactions.size()));
            else
                RB_RenderInteractions();
            const int added = drawCounters.c_forwardLightingTime - before;
            if (speeds[0] == '8')
                EXPECT_GE(added, 7);
            else
                EXPECT_EQ(added, 0);
        }
    }
    backEnd.viewParms.interactions = nullptr;
    backEnd.viewParms.numInteractions = 0;
    ri.Milliseconds = savedClock;
    Cvar_SetString("r_speeds", nullptr);
}

// Each technique's texel for a caster at distance d: ESM d; VSM (d, d^2);
// EVSM the warped moments (p, p^2, n, n^2).
class ShadowTechniques : public ShadowMaps, public testing::WithParamInterface<const char*> {
protected:
    const char* Technique() const override { return GetParam(); }
};

TEST_P(ShadowTechniques, FillWritesTheTechniquesTexel) {
    const vec3_t origin = {0, 0, 128};
    trRefLight_t light = OmniLight(origin, 200, 4);
    Interactions(light, {{0, 0, 0, 512}}, {CUBESIDES_ALL}, {IA_SHADOW});
    RB_RenderLightShadowMaps(light, light.firstInteraction, 1);
    R_BindNullFBO();
    int size = shadowMapSizes[4];
    std::vector<float> rgba =
        ReadTexels(R_Builtins().shadowCubeFBOImage.at(4), GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, size);
    const float* texel = &rgba[(static_cast<size_t>(size / 2) * size + size / 2) * 4];
    // The texel centre next to the straight-down ray.
    float s = (size / 2 + 0.5f) / size;
    vec3_t d;
    CubeTexelDirection(5, s, s, d);
    float distance = 128 * VectorLength(d) / light.sphereRadius;
    ASSERT_TRUE(glConfig2.textureRGAvailable);
    std::string technique = GetParam();
    if (technique == "2" || technique == "3") {
        EXPECT_NEAR(texel[0], distance, 1e-3f);
    } else if (technique == "4" || technique == "5") {
        EXPECT_NEAR(texel[0], distance, 1e-3f);
        EXPECT_NEAR(texel[1], distance * distance, 1e-3f);
    } else {
        float x = 2 * distance - 1;
        float p = std::exp(42 * x), n = -std::exp(-42 * x);
        EXPECT_NEAR(texel[0] / p, 1, 1e-2f);
        EXPECT_NEAR(texel[1] / (p * p), 1, 2e-2f);
        EXPECT_NEAR(texel[2] / n, 1, 1e-2f);
        EXPECT_NEAR(texel[3] / (n * n), 1, 2e-2f);
    }
    // The map's viewer builds for the technique too.
    ASSERT_NE(gl_program_debugShadowMap, nullptr);
    EXPECT_NO_THROW(gl_program_debugShadowMap->BindProgram(0));
    GL_BindNullProgram();
}

INSTANTIATE_TEST_SUITE_P(CgShadows, ShadowTechniques, testing::Values("2", "3", "4", "5", "6"));

// The renderer's cvars without a started renderer.
void RegisterRendererCvars() {
    refImports_t imports = RendererTest::EngineImports();
    ASSERT_NE(GetRefAPI(REF_API_VERSION, &imports), nullptr);
    R_Register();
}

// The sun's split maps, CPU only: a view along +x with a 90-degree field.
class SunSplits : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(RegisterRendererCvars());
        view = viewParms_t{};
        VectorSet(view.orientation.axis[0], 1, 0, 0);
        VectorSet(view.orientation.axis[1], 0, 1, 0);
        VectorSet(view.orientation.axis[2], 0, 0, 1);
        const float c = std::sqrt(0.5f);
        const vec3_t normals[5] = {{c, c, 0}, {c, -c, 0}, {c, 0, c}, {c, 0, -c}, {1, 0, 0}};
        for (int i = 0; i < 5; ++i) {
            VectorCopy(normals[i], view.frustum[i].normal);
            view.frustum[i].dist = i == 4 ? 4.0f : 0.0f;
            view.frustum[i].type = PLANE_NON_AXIAL;
            PlaneSetSignBits(view.frustum[i]);
        }
        view.zNear = 4;
        view.zFar = 1024;
        R_SetupShadowSplits(view, splits);
        light = trRefLight_t{};
        light.l.rlType = RL_DIRECTIONAL;
    }
    // A world point through the light's shadow projection and view.
    void Project(const vec3_t p, vec3_t out) const {
        matrix_t m;
        MatrixMultiply(light.projectionMatrix, light.viewMatrix, m);
        const vec4_t in = {p[0], p[1], p[2], 1};
        vec4_t clip;
        MatrixTransform4(m, in, clip);
        for (int i = 0; i < 3; ++i) out[i] = clip[i] / clip[3];
    }
    // The box of points through the light's projection.
    void ProjectedBounds(const std::vector<std::array<float, 3>>& points, vec3_t mins, vec3_t maxs) const {
        VectorSet(mins, 99999, 99999, 99999);
        VectorSet(maxs, -99999, -99999, -99999);
        for (const auto& point : points) {
            vec3_t p;
            Project(point.data(), p);
            AddPointToBounds(p, mins, maxs);
        }
    }
    static void ExpectFillsTheMap(const vec3_t mins, const vec3_t maxs) {
        EXPECT_NEAR(mins[0], -1, 1e-3f);
        EXPECT_NEAR(maxs[0], 1, 1e-3f);
        EXPECT_NEAR(mins[1], -1, 1e-3f);
        EXPECT_NEAR(maxs[1], 1, 1e-3f);
    }
    viewParms_t view;
    shadowSplits_t splits;
    trRefLight_t light;
};

TEST_F(SunSplits, SplitWithoutCastersIsCroppedToItsOwnCorners) {
    // Two splits by default: distances grow, split 0 ends where split 1 begins.
    EXPECT_GT(splits.distances[0], 4.0f);
    EXPECT_GT(splits.distances[1], splits.distances[0]);
    EXPECT_LT(splits.distances[1], 1024.0f);
    const vec3_t sun = {0.3f, 0.2f, 1.0f};
    R_DirectionalShadowMatrices(light, 0, view, splits, sun, 2, nullptr, 0);
    // The split's far corners (at its far distance, out to 45 degrees) and
    // its near corners 4 along: the crop spans the split exactly.
    std::vector<std::array<float, 3>> corners;
    for (float d : {splits.distances[0], 4.0f})
        for (int i = 0; i < 4; ++i) corners.push_back({d, (i & 1) ? d : -d, (i & 2) ? d : -d});
    vec3_t mins, maxs;
    ProjectedBounds(corners, mins, maxs);
    ExpectFillsTheMap(mins, maxs);
    EXPECT_NEAR(mins[2], 0, 1e-3f);
    EXPECT_NEAR(maxs[2], 1, 1e-3f);
}

// The split distances blend a logarithmic and a linear split of near to far
// by the weight; a little past the logarithmic one so the splits overlap.
// The split count is latched: it takes effect when the cvars are registered.
TEST(SunSplitDistances, BlendTheLogarithmicAndLinearSplitsByTheWeight) {
    const struct {
        const char* splits;
        const char* weight;
        float zNear, zFar;
    } cases[] = {
        {"2", "0.9", 4, 1024}, {"2", "0", 4, 1024}, {"2", "1", 4, 1024},  {"2", "0.5", 8, 4096},
        {"1", "0.9", 4, 1024}, {"3", "0.3", 2, 512}, {"4", "0.75", 4, 8192},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.splits << " splits, weight " << c.weight << ", " << c.zNear << " to "
                                        << c.zFar);
        Cvar_SetString("r_parallelShadowSplits", c.splits);
        Cvar_SetString("r_parallelShadowSplitWeight", c.weight);
        ASSERT_NO_FATAL_FAILURE(RegisterRendererCvars());
        viewParms_t view{};
        VectorSet(view.orientation.axis[0], 1, 0, 0);
        view.zNear = c.zNear;
        view.zFar = c.zFar;
        shadowSplits_t splits;
        R_SetupShadowSplits(view, splits);
        const int n = std::atoi(c.splits);
        const double w = std::atof(c.weight), zNear = c.zNear, zFar = c.zFar;
        for (int k = 1; k <= 4; ++k) {
            SCOPED_TRACE(testing::Message() << "split " << k);
            double t = static_cast<double>(k) / (n + 1);
            double expected = k > n ? 0
                                    : w * zNear * 1.005 * std::pow(zFar / zNear, t) +
                                          (1 - w) * (zNear + (zFar - zNear) * t);
            EXPECT_NEAR(splits.distances[k - 1], expected, 1e-4 * zFar);
            // Split k ends at its distance: the far plane of frustum k faces
            // back through it, the next frustum starts just before it.
            if (k > n) continue;
            EXPECT_NEAR(-splits.frustum[k - 1][5].dist, expected, 1e-4 * zFar);
            EXPECT_NEAR(splits.frustum[k][4].dist, 0.995 * expected, 1e-4 * zFar);
        }
        // The last frustum ends at the far plane.
        EXPECT_NEAR(-splits.frustum[n][5].dist, w * zNear * 1.005 * zFar / zNear + (1 - w) * zFar, 1e-4 * zFar);
    }
    Cvar_SetString("r_parallelShadowSplits", nullptr);
    Cvar_SetString("r_parallelShadowSplitWeight", nullptr);
    ASSERT_NO_FATAL_FAILURE(RegisterRendererCvars());
    EXPECT_EQ(2, r_parallelShadowSplits->integer);
}

TEST_F(SunSplits, CastersInsideTheSplitCropItsMapToThem) {
    // A floor receiving across the whole of split 0 (4 .. about 57 units
    // ahead), a small caster above it inside the split.
    const Square floorSquare{0, 60, 0, 512}, casterSquare{16, 30, 5, 4};
    SquareSurface floorSurface(floorSquare), casterSurface(casterSquare);
    interaction_t ia[2] = {};
    ia[0].type = IA_LIGHT;
    ia[0].surface = floorSurface.Surface();
    ia[0].next = &ia[1];
    ia[1].type = IA_SHADOW;
    ia[1].surface = casterSurface.Surface();
    const vec3_t sun = {0, 0, 1};
    R_DirectionalShadowMatrices(light, 0, view, splits, sun, 2, ia, 2);
    std::vector<std::array<float, 3>> corners;
    for (int i = 0; i < 4; ++i)
        corners.push_back({casterSquare.cx + ((i & 1) ? 4.0f : -4.0f), casterSquare.cy + ((i & 2) ? 4.0f : -4.0f),
                           casterSquare.z});
    vec3_t mins, maxs;
    ProjectedBounds(corners, mins, maxs);
    // Looking straight down, the caster's square fills the map's x and y.
    ExpectFillsTheMap(mins, maxs);
    // Depth keeps the split's top and the receivers' bottom: caster and the
    // floor under it both inside, the caster nearer the sun.
    const vec3_t below = {30, 5, 0};
    vec3_t p;
    Project(below, p);
    EXPECT_GT(mins[2], 0.0f);
    EXPECT_GT(p[2], maxs[2]);
    EXPECT_LE(p[2], 1.0f + 1e-4f);
}

bool Finite(const matrix_t m) {
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(m[i])) return false;
    return true;
}

TEST_F(SunSplits, DegenerateSunsAndCropsStayFinite) {
    // A sun straight behind the eye: the light looks along the view axis.
    const vec3_t behind = {-1, 0, 0};
    R_DirectionalShadowMatrices(light, 0, view, splits, behind, 2, nullptr, 0);
    EXPECT_TRUE(Finite(light.viewMatrix));
    EXPECT_TRUE(Finite(light.projectionMatrix));
    // No direction at all.
    const vec3_t none = {0, 0, 0};
    R_DirectionalShadowMatrices(light, 1, view, splits, none, 2, nullptr, 0);
    EXPECT_TRUE(Finite(light.projectionMatrix));
    // A caster with nothing receiving is cropped to; one wholly beside the
    // split casts nothing into it, and the split's own bounds are the crop.
    const Square casterSquare{16, 30, 5, 4}, besideSquare{16, 30, 500, 4};
    SquareSurface casterSurface(casterSquare), besideSurface(besideSquare);
    const vec3_t sun = {0, 0, 1};
    interaction_t ia{};
    ia.type = IA_SHADOW;
    ia.surface = casterSurface.Surface();
    R_DirectionalShadowMatrices(light, 0, view, splits, sun, 2, &ia, 1);
    ASSERT_TRUE(Finite(light.projectionMatrix));
    const vec3_t casterCorner = {34, 9, 16};
    vec3_t p;
    Project(casterCorner, p);
    EXPECT_NEAR(std::fabs(p[0]), 1, 1e-3f);
    EXPECT_NEAR(std::fabs(p[1]), 1, 1e-3f);

    ia.surface = besideSurface.Surface();
    R_DirectionalShadowMatrices(light, 0, view, splits, sun, 2, &ia, 1);
    ASSERT_TRUE(Finite(light.projectionMatrix));
    const float far = splits.distances[0];
    const vec3_t farCorner = {far, far, far};
    Project(farCorner, p);
    EXPECT_NEAR(std::fabs(p[0]), 1, 1e-3f);
    EXPECT_NEAR(std::fabs(p[1]), 1, 1e-3f);
}

struct LodCase {
    int rlType;
    bool noShadows;
    float projectedRadius;
    const char* scale;
    const char* bias;
    int expected;
};
void PrintTo(const LodCase& c, std::ostream* os) {
    *os << "type " << c.rlType << (c.noShadows ? " no shadows" : "") << " p " << c.projectedRadius << " scale "
        << c.scale << " bias " << c.bias;
}

class ShadowLevels : public testing::TestWithParam<LodCase> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(RegisterRendererCvars());
    }
    void TearDown() override {
        Cvar_SetString("r_shadowLodScale", nullptr);
        Cvar_SetString("r_shadowLodBias", nullptr);
    }
};

TEST_P(ShadowLevels, FollowTheProjectedRadiusScaleAndBias) {
    const LodCase& c = GetParam();
    Cvar_SetString("r_shadowLodScale", c.scale);
    Cvar_SetString("r_shadowLodBias", c.bias);
    EXPECT_EQ(c.expected, R_ShadowLOD(c.rlType, c.noShadows, c.projectedRadius));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShadowLevels,
    testing::Values(LodCase{RL_OMNI, true, 0.5f, "0.8", "0", -1},
                    // Behind the eye: the largest level, one down for cubes.
                    LodCase{RL_OMNI, false, 0.0f, "0.8", "0", 1}, LodCase{RL_PROJ, false, 0.0f, "0.8", "0", 0},
                    // 5 x (1 - p x 0.8), truncated.
                    LodCase{RL_PROJ, false, 0.1f, "0.8", "0", 4}, LodCase{RL_PROJ, false, 0.5f, "0.8", "0", 3},
                    LodCase{RL_OMNI, false, 1.0f, "0.8", "0", 1}, LodCase{RL_DIRECTIONAL, false, 0.6f, "0.8", "0", 2},
                    // Past the smallest level: no shadow map.
                    LodCase{RL_PROJ, false, 0.5f, "0.8", "2", -1}, LodCase{RL_OMNI, false, 0.5f, "0.8", "-3", 1},
                    LodCase{RL_DIRECTIONAL, false, 0.5f, "0.8", "-3", 0},
                    // The scale is capped at 20.
                    LodCase{RL_PROJ, false, 0.01f, "30", "0", 4}, LodCase{RL_PROJ, false, 0.1f, "30", "0", 0}));

class ShadowMapSizes : public StartedRenderer {
protected:
    std::vector<std::pair<std::string, std::string>> StartCvars() const override {
        return {{"cg_shadows", "2"},
                {"r_shadowMapSizeMedium", "96"},
                {"r_shadowMapSizeLow", "8"},
                {"r_shadowMapSizeSunHigh", "600"}};
    }
    void TearDown() override {
        StartedRenderer::TearDown();
        for (const auto& setting : StartCvars()) Cvar_SetString(setting.first.c_str(), nullptr);
    }
};

TEST_F(ShadowMapSizes, LevelsTakeTheirSizesFromTheCvarsAtStart) {
    ASSERT_TRUE(RB_ShadowMappingActive());
    const int expected[5] = {1024, 512, 256, 96, 32};
    trRefLight_t omni{}, sun{};
    omni.l.rlType = RL_OMNI;
    sun.l.rlType = RL_DIRECTIONAL;
    for (int level = 0; level < 5; ++level) {
        SCOPED_TRACE(level);
        omni.shadowLOD = static_cast<int8_t>(level);
        EXPECT_EQ(expected[level], RB_ShadowMapSize(omni, 0));
        EXPECT_EQ(expected[level], trFbos.shadowMapFBO[level]->width);
        EXPECT_EQ(expected[level], R_Builtins().shadowCubeFBOImage.at(level)->width);
        EXPECT_EQ(expected[level], R_Builtins().shadowMapFBOImage.at(level)->width);
    }
    EXPECT_EQ(600, RB_ShadowMapSize(sun, 2));
    EXPECT_EQ(1024, RB_ShadowMapSize(sun, 1));
    EXPECT_EQ(600, trFbos.sunShadowMapFBO[2]->width);
    // Default splits: two, so three views.
    EXPECT_EQ(3, RB_NumShadowViews(sun));
    EXPECT_EQ(6, RB_NumShadowViews(omni));
}

} // namespace
