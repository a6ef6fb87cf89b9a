// Mark fragments: a polygon swept along a projection cut out of the world's
// surfaces, with the limits of the answer and the materials that take none.
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/world/WorldTestHelpers.h"

namespace {

class WorldMarks : public WorldTest::WorldFixture {
protected:
    // A 32-unit square 6 units above the floor of the lit room, away from
    // its patch, projected 64 units down; wound clockwise seen from above, so
    // that the edge planes face inwards.
    int Mark(int maxPoints, int maxFragments, int numPoints = 4) {
        const vec3_t square[4] = {{134, 134, -250}, {134, 166, -250}, {166, 166, -250}, {166, 134, -250}};
        const vec3_t down = {0, 0, -64};
        points.assign(maxPoints > 0 ? maxPoints : 1, {});
        fragments.assign(maxFragments > 0 ? maxFragments : 1, {});
        return R_MarkFragments(numPoints, square, down, maxPoints, reinterpret_cast<vec3_t*>(points.data()),
                               maxFragments, fragments.data());
    }
    std::vector<std::array<float, 3>> points;
    std::vector<markFragment_t> fragments;
};

TEST_F(WorldMarks, TheFloorUnderASquareGivesItsPieces) {
    Load(TestSupport::LitRoomMap().Bytes());
    int n = Mark(64, 8);
    // The floor's triangles under the square, each cut to it.
    ASSERT_GE(n, 1);
    float area = 0;
    for (int f = 0; f < n; f++) {
        const markFragment_t& frag = fragments[f];
        ASSERT_GE(frag.numPoints, 3);
        for (int i = 0; i < frag.numPoints; i++) {
            const auto& p = points[frag.firstPoint + i];
            EXPECT_FLOAT_EQ(-256, p[2]);
            EXPECT_GE(p[0], 134 - 0.01f);
            EXPECT_LE(p[0], 166 + 0.01f);
            EXPECT_GE(p[1], 134 - 0.01f);
            EXPECT_LE(p[1], 166 + 0.01f);
        }
        for (int i = 1; i + 1 < frag.numPoints; i++) {
            const auto &a = points[frag.firstPoint], &b = points[frag.firstPoint + i],
                       &c = points[frag.firstPoint + i + 1];
            area += std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])) / 2;
        }
    }
    // Together they cover the square.
    EXPECT_NEAR(32 * 32, area, 0.5f);
}

TEST_F(WorldMarks, FullAnswersAndRefusals) {
    Load(TestSupport::LitRoomMap().Bytes());
    EXPECT_EQ(1, Mark(64, 1));
    // No room for any fragment's points: every one is dropped.
    EXPECT_EQ(0, Mark(2, 8));
    EXPECT_EQ(0, Mark(64, 8, 2));
}

TEST_F(WorldMarks, MaterialsWithoutMarksTakeNone) {
    R_SetWorldMaterialFinder([](const char* name, shaderType_t kind, int) -> const worldMaterial_t* {
        static std::vector<std::unique_ptr<worldMaterial_t>> made;
        made.push_back(std::make_unique<worldMaterial_t>());
        worldMaterial_t* m = made.back().get();
        strncpy(m->name, name, sizeof(m->name) - 1);
        m->kind = kind;
        m->surfaceFlags = 0x20; // nomarks
        return m;
    });
    Load(TestSupport::LitRoomMap().Bytes());
    EXPECT_EQ(0, Mark(64, 8));
}

} // namespace
