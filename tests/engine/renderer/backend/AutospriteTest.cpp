// Autosprite quads prepared on the CPU: every vertex moved to the sprite's
// centre (autosprite) or to the middle of its nearer short edge
// (autosprite2), the orientation attribute holding size and axis, and the
// corner values signed by the corner each vertex sits at.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/renderer/backend/tr_shade_calc.h"
#include "engine/renderer/backend/tr_surface.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/tr_local.h"
#include "support/LogCapture.h"

namespace {

// The tessellator's vertexes in a buffer of the test's own.
class AutospriteTest : public testing::Test {
protected:
    void SetUp() override {
        savedVerts_ = tess.verts;
        savedShader_ = tess.surfaceShader;
        verts_.assign(8, shaderVertex_t{});
        tess.verts = verts_.data();
        std::memset(&shader_, 0, sizeof(shader_));
        std::strcpy(shader_.name, "textures/sprite");
        tess.surfaceShader = &shader_;
    }
    void TearDown() override {
        tess.verts = savedVerts_;
        tess.surfaceShader = savedShader_;
    }
    // A quad of corners p[0..3] with s, t and corner magnitudes (1, 1), and
    // the tangent frame of the normal +z.
    void SetQuad(int first, const float (&p)[4][3], const float (&st)[4][2]) {
        for (int i = 0; i < 4; ++i) {
            shaderVertex_t& v = verts_[first + i];
            std::memcpy(v.xyz, p[i], sizeof(v.xyz));
            v.texCoords[0] = R_HalfTruncate(st[i][0]);
            v.texCoords[1] = R_HalfTruncate(st[i][1]);
            v.texCoords[2] = v.texCoords[3] = R_HalfTruncate(1);
            // The identity rotation: its normal is +z.
            v.qtangents[0] = v.qtangents[1] = v.qtangents[2] = 0;
            v.qtangents[3] = 32767;
        }
    }
    static float Half(uint16_t h) { return R_HalfToFloatFast(h); }

    std::vector<shaderVertex_t> verts_;
    shader_t shader_;
    shaderVertex_t* savedVerts_ = nullptr;
    const shader_t* savedShader_ = nullptr;
};

const float unitSquare[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
const float squareST[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

TEST_F(AutospriteTest, QuadsMoveToTheirCentreOrShortEdgeMiddles) {
    // A 1 x 4 rectangle along x: short edges (0, 3) at x = 0 and (1, 2) at x = 4.
    const float rectangle[4][3] = {{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {0, 1, 0}};
    const struct {
        const char* name;
        int mode;
        const float (*corners)[3];
        float position[4][3];
        float orientation[4][4];
    } cases[] = {
        {"autosprite unit square",
         1,
         unitSquare,
         {{0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}},
         {{0, 0, 0, 0.5f}, {0, 0, 0, 0.5f}, {0, 0, 0, 0.5f}, {0, 0, 0, 0.5f}}},
        {"autosprite 1 x 4",
         1,
         rectangle,
         {{2, 0.5f, 0}, {2, 0.5f, 0}, {2, 0.5f, 0}, {2, 0.5f, 0}},
         // |P0 - c| = sqrt(4.25), times sqrt(2) / 2.
         {{0, 0, 0, 1.4577f}, {0, 0, 0, 1.4577f}, {0, 0, 0, 1.4577f}, {0, 0, 0, 1.4577f}}},
        // The shortest pair is (0, 3), the second (1, 2): m0 = (0, 0.5, 0),
        // m1 = (4, 0.5, 0), axis a = (4, 0, 0), side axis b = a x n =
        // (0, -4, 0). Each vertex's (v - m) . b has the opposite sign of its t
        // corner, so every vertex takes -a.
        {"autosprite2 1 x 4",
         2,
         rectangle,
         {{0, 0.5f, 0}, {4, 0.5f, 0}, {4, 0.5f, 0}, {0, 0.5f, 0}},
         {{-4, 0, 0, -0.5f}, {-4, 0, 0, -0.5f}, {-4, 0, 0, -0.5f}, {-4, 0, 0, -0.5f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        float corners[4][3];
        std::memcpy(corners, c.corners, sizeof(corners));
        SetQuad(0, corners, squareST);
        Tess_AutospriteDeform(c.mode, 0, 4, 6);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            const shaderVertex_t& v = verts_[i];
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(c.position[i][k], v.xyz[k], 1e-5f);
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(c.orientation[i][k], Half(v.spriteOrientation[k]), 2e-3f);
        }
        // s and t stay; the corner values take the corner's signs.
        const float signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(squareST[i][0], Half(verts_[i].texCoords[0]));
            EXPECT_EQ(squareST[i][1], Half(verts_[i].texCoords[1]));
            EXPECT_EQ(signs[i][0], Half(verts_[i].texCoords[2]));
            EXPECT_EQ(signs[i][1], Half(verts_[i].texCoords[3]));
        }
    }
}

TEST_F(AutospriteTest, Autosprite2AxisFollowsEachVertexsCornerSide) {
    // The 1 x 4 rectangle of the table above (b = (0, -4, 0)); the t values
    // decide the signs of the t corners and so which vertexes flip the axis.
    const float rectangle[4][3] = {{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {0, 1, 0}};
    const struct {
        const char* name;
        float st[4][2];
        float axisX[4];
    } cases[] = {
        {"t rising with y", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {-4, -4, -4, -4}},
        {"t falling with y", {{0, 1}, {1, 1}, {1, 0}, {0, 0}}, {4, 4, 4, 4}},
        // Mean t 0.75: only vertex 1 has a negative corner.
        {"one vertex against the others", {{0, 1}, {1, 0}, {1, 1}, {0, 1}}, {4, -4, -4, -4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        float st[4][2];
        std::memcpy(st, c.st, sizeof(st));
        SetQuad(0, rectangle, st);
        Tess_AutospriteDeform(2, 0, 4, 6);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(c.axisX[i], Half(verts_[i].spriteOrientation[0]), 1e-3f);
            EXPECT_NEAR(0.0f, Half(verts_[i].spriteOrientation[1]), 1e-3f);
            EXPECT_NEAR(-0.5f, Half(verts_[i].spriteOrientation[3]), 1e-3f);
        }
    }
}

TEST_F(AutospriteTest, OddCountsWarnAndOnlyWholeQuadsChange) {
    const float far[4][3] = {{10, 0, 0}, {12, 0, 0}, {12, 2, 0}, {10, 2, 0}};
    SetQuad(0, unitSquare, squareST);
    SetQuad(4, far, squareST);
    {
        LogCapture log;
        Tess_AutospriteDeform(1, 0, 5, 6);
        EXPECT_TRUE(log.Has("Autosprite shader textures/sprite had odd vertex count")) << log.Text();
        EXPECT_FALSE(log.Has("odd index count")) << log.Text();
    }
    EXPECT_EQ(0.5f, verts_[0].xyz[0]);
    EXPECT_EQ(10.0f, verts_[4].xyz[0]) << "the fifth vertex is no quad's";
    SetQuad(0, unitSquare, squareST);
    {
        LogCapture log;
        Tess_AutospriteDeform(2, 0, 4, 5);
        EXPECT_TRUE(log.Has("Autosprite2 shader textures/sprite had odd index count")) << log.Text();
    }
    EXPECT_NE(0.0f, Half(verts_[0].spriteOrientation[3])) << "the quad is still deformed";
}

TEST_F(AutospriteTest, OtherModesLeaveTheVertexesAlone) {
    for (int mode : {0, 3}) {
        SCOPED_TRACE(mode);
        SetQuad(0, unitSquare, squareST);
        std::vector<shaderVertex_t> before(verts_.begin(), verts_.begin() + 4);
        Tess_AutospriteDeform(mode, 0, 4, 6);
        EXPECT_EQ(0, std::memcmp(before.data(), verts_.data(), 4 * sizeof(shaderVertex_t)));
    }
}

} // namespace
