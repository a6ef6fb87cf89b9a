// The view angles both our game modules compute from user commands: the
// pitch stops at the clamp and turns back at once, a spawn's facing turns
// whatever the client's own angles are.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "PlayerState.h"

namespace {

using TestGame::PlayerState;

int32_t Short(float degrees) { return static_cast<int32_t>(std::lround(degrees * 65536.0 / 360.0)) & 0xFFFF; }

TEST(ViewAngles, PitchStopsAtTheClampAndTurnsBackAtOnce) {
    const float limit = TestGame::PITCH_LIMIT * 360.0f / 65536.0f;
    struct Step {
        float commandPitch; // degrees the client's mouse has put the pitch at
        float viewPitch;
    };
    // Down past the clamp and round over the top, then back up: the view
    // follows the mouse from the clamp, not from where the mouse went.
    const std::vector<Step> down = {{10, 10}, {80, 80}, {100, limit}, {178, limit}, {-171, limit}, {-160, limit}};
    PlayerState ps{};
    for (const Step& step : down) {
        SCOPED_TRACE(step.commandPitch);
        int32_t angles[3] = {Short(step.commandPitch), 0, 0};
        TestGame::UpdateViewAngles(ps, angles);
        EXPECT_NEAR(ps.viewangles[0], step.viewPitch, 0.01);
    }
    int32_t back[3] = {Short(-170), 0, 0};
    TestGame::UpdateViewAngles(ps, back);
    EXPECT_NEAR(ps.viewangles[0], limit - 10, 0.01);

    // Up is clamped the same way.
    PlayerState up{};
    const std::vector<Step> upwards = {{-50, -50}, {-120, -limit}, {150, -limit}};
    for (const Step& step : upwards) {
        int32_t angles[3] = {Short(step.commandPitch), 0, 0};
        TestGame::UpdateViewAngles(up, angles);
        EXPECT_NEAR(up.viewangles[0], step.viewPitch, 0.01) << step.commandPitch;
    }
    int32_t down10[3] = {Short(160), 0, 0};
    TestGame::UpdateViewAngles(up, down10);
    EXPECT_NEAR(up.viewangles[0], -limit + 10, 0.01);
}

TEST(ViewAngles, YawAndRollAreNeverClamped) {
    PlayerState ps{};
    for (float yaw : {0.0f, 90.0f, 179.0f, -179.0f, -90.0f}) {
        int32_t angles[3] = {0, Short(yaw), Short(yaw)};
        TestGame::UpdateViewAngles(ps, angles);
        EXPECT_NEAR(ps.viewangles[1], yaw, 0.01);
        EXPECT_NEAR(ps.viewangles[2], yaw, 0.01);
    }
    EXPECT_EQ(ps.deltaAngles[1], 0);
}

TEST(ViewAngles, ASpawnFacingTurnsTheClientsOwnAngles) {
    const float facing[3] = {0, 90, 0};
    for (float clientYaw : {0.0f, 37.5f, -120.0f}) {
        SCOPED_TRACE(clientYaw);
        PlayerState ps{};
        int32_t angles[3] = {0, Short(clientYaw), 0};
        TestGame::SetViewAngles(ps, facing, angles);
        EXPECT_NEAR(ps.viewangles[1], 90, 0.01);
        // Turning the mouse later turns from the spawn's facing.
        int32_t turned[3] = {0, Short(clientYaw + 10), 0};
        TestGame::UpdateViewAngles(ps, turned);
        EXPECT_NEAR(ps.viewangles[1], 100, 0.01);
    }
}

} // namespace
