// Flare records: a sighting facing the viewer is kept with its window
// position and intensity in the pool of 128 records; sightings from behind
// or behind the eye are not; a full pool still counts; records not seen for
// a frame go back to the free list.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/renderer/backend/tr_backend.h"
#include "engine/renderer/backend/tr_flares.h"
#include "engine/renderer/tr_local.h"

namespace {

class FlareTest : public testing::Test {
protected:
    void SetUp() override {
        savedView_ = backEnd.viewParms;
        savedCounters_ = drawCounters;
        std::memset(&backEnd.viewParms, 0, sizeof(backEnd.viewParms));
        drawCounters = backEndCounters_t{};
        viewParms_t& v = backEnd.viewParms;
        // The eye at the origin looking along +x, +z up: eye x = -world y,
        // eye y = world z, eye z = -world x.
        float* m = v.world.modelViewMatrix;
        std::memset(m, 0, sizeof(v.world.modelViewMatrix));
        m[4] = -1;
        m[9] = 1;
        m[2] = -1;
        m[15] = 1;
        MatrixPerspectiveProjectionFovXY(v.projectionMatrix, 90, 90, 3, 1000);
        v.viewportWidth = 640;
        v.viewportHeight = 480;
        v.frameCount = 1;
        R_InitFlares();
    }
    void TearDown() override {
        backEnd.viewParms = savedView_;
        drawCounters = savedCounters_;
        R_InitFlares();
    }
    static int Count(const flare_t* list) {
        int n = 0;
        for (; list; list = list->next) ++n;
        return n;
    }
    viewParms_t savedView_;
    backEndCounters_t savedCounters_;
    const vec3_t red = {1, 0, 0};
    const vec3_t towardEye = {-1, 0, 0};
};

TEST_F(FlareTest, FacingFlaresAreKeptWithTheirWindowPlace) {
    const struct {
        const char* name;
        vec3_t point, normal;
        bool counted;
        float x, y, intensity;
    } cases[] = {
        {"ahead, facing", {100, 0, 0}, {-1, 0, 0}, true, 320, 240, 1},
        {"to the left", {100, 50, 0}, {-1, 0, 0}, true, 160, 240, 0.8944f},
        {"above", {100, 0, 25}, {-1, 0, 0}, true, 320, 300, 0.9701f},
        {"seen from behind", {100, 0, 0}, {1, 0, 0}, false, 0, 0, 0},
        {"behind the eye", {-100, 0, 0}, {1, 0, 0}, false, 0, 0, 0},
    };
    int surface = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        R_InitFlares();
        drawCounters.c_flareAdds = 0;
        EXPECT_EQ(c.counted, RB_AddFlare(&surface, c.point, red, c.normal));
        EXPECT_EQ(c.counted ? 1 : 0, drawCounters.c_flareAdds);
        const flare_t* f = R_Flares().active;
        ASSERT_EQ(c.counted ? 1 : 0, Count(f));
        if (!f) continue;
        EXPECT_NEAR(c.x, f->windowX, 0.01f);
        EXPECT_NEAR(c.y, f->windowY, 0.01f);
        EXPECT_NEAR(c.intensity, f->intensity, 1e-3f);
        EXPECT_EQ(1.0f, f->color[0]);
        EXPECT_EQ(&surface, f->surface);
    }
}

TEST_F(FlareTest, PoolHoldsOneRecordPerSurfaceAndRecyclesStaleOnes) {
    const vec3_t point = {100, 0, 0};
    int surfaces[MAX_FLARES + 2];
    for (int& s : surfaces) EXPECT_TRUE(RB_AddFlare(&s, point, red, towardEye));
    // The same surface again in the same view updates its record.
    EXPECT_TRUE(RB_AddFlare(&surfaces[0], point, red, towardEye));
    EXPECT_EQ(MAX_FLARES + 3, drawCounters.c_flareAdds) << "a full pool still counts";
    EXPECT_EQ(MAX_FLARES, Count(R_Flares().active));
    EXPECT_EQ(0, Count(R_Flares().free));

    // The next frame keeps the previous frame's records; one frame later
    // the unseen ones are free again.
    backEnd.viewParms.frameCount = 2;
    EXPECT_TRUE(RB_AddFlare(&surfaces[0], point, red, towardEye));
    EXPECT_EQ(MAX_FLARES, Count(R_Flares().active));
    backEnd.viewParms.frameCount = 3;
    EXPECT_TRUE(RB_AddFlare(&surfaces[1], point, red, towardEye));
    EXPECT_EQ(2, Count(R_Flares().active));
    EXPECT_EQ(MAX_FLARES - 2, Count(R_Flares().free));
}

} // namespace
