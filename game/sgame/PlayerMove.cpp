#include "PlayerMove.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>

namespace TestGame {

namespace {

// A floor is a plane whose normal points at least this much up.
constexpr float MIN_FLOOR_NORMAL = 0.7f;
// Velocity clipped against a plane keeps a little away from it.
constexpr float OVERCLIP = 1.001f;
constexpr int MAX_CLIP_PLANES = 5;
constexpr float CROUCH_SPEED_SCALE = 0.5f;
constexpr float AIR_CONTROL = 2; // per second, toward the wished velocity

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

TraceResult TraceBox(const PlayerState& ps, const MapCollision& map, const float from[3], const float to[3]) {
    float mins[3], maxs[3];
    PlayerBox(ps, mins, maxs);
    return map.Trace(from, to, mins, maxs, MASK_PLAYERSOLID);
}

bool OnGround(const PlayerState& ps, const MapCollision& map) {
    float down[3] = {ps.origin[0], ps.origin[1], ps.origin[2] - 0.25f};
    TraceResult tr = TraceBox(ps, map, ps.origin, down);
    return !tr.allSolid && tr.fraction < 1 && tr.normal[2] >= MIN_FLOOR_NORMAL;
}

void ClipVelocity(float v[3], const float normal[3]) {
    float into = Dot(v, normal) * OVERCLIP;
    for (int k = 0; k < 3; k++) v[k] -= normal[k] * into;
}

// Moves along the velocity for dt seconds; every plane hit takes away the
// part of the velocity that goes into it, so the player slides along walls
// and stops in corners. True when something was in the way.
bool SlideMove(PlayerState& ps, const MapCollision& map, float dt) {
    float planes[MAX_CLIP_PLANES][3];
    int numPlanes = 0;
    float timeLeft = dt;
    for (int bump = 0; bump < 4 && timeLeft > 0; bump++) {
        float end[3];
        for (int k = 0; k < 3; k++) end[k] = ps.origin[k] + ps.velocity[k] * timeLeft;
        TraceResult tr = TraceBox(ps, map, ps.origin, end);
        if (tr.allSolid) {
            // Stuck in a brush: stay put rather than fall through.
            std::memset(ps.velocity, 0, sizeof(ps.velocity));
            return true;
        }
        if (tr.fraction > 0) std::memcpy(ps.origin, tr.end, sizeof(ps.origin));
        if (tr.fraction == 1) return bump > 0;
        timeLeft -= timeLeft * tr.fraction;
        if (numPlanes == MAX_CLIP_PLANES) {
            std::memset(ps.velocity, 0, sizeof(ps.velocity));
            return true;
        }
        std::memcpy(planes[numPlanes++], tr.normal, sizeof(tr.normal));
        const float* newest = planes[numPlanes - 1];
        ClipVelocity(ps.velocity, newest);
        for (int i = 0; i < numPlanes - 1; i++) {
            if (Dot(ps.velocity, planes[i]) >= 0) continue;
            // Into an earlier plane again: run along the crease of the two.
            const float* a = planes[i];
            float dir[3] = {a[1] * newest[2] - a[2] * newest[1], a[2] * newest[0] - a[0] * newest[2],
                            a[0] * newest[1] - a[1] * newest[0]};
            float len = std::sqrt(Dot(dir, dir));
            if (len < 1e-6f) {
                std::memset(ps.velocity, 0, sizeof(ps.velocity));
                return true;
            }
            for (float& d : dir) d /= len;
            float along = Dot(dir, ps.velocity);
            for (int k = 0; k < 3; k++) ps.velocity[k] = dir[k] * along;
            for (int j = 0; j < numPlanes; j++) {
                if (j != i && j != numPlanes - 1 && Dot(ps.velocity, planes[j]) < 0) {
                    std::memset(ps.velocity, 0, sizeof(ps.velocity));
                    return true;
                }
            }
            break;
        }
    }
    return numPlanes > 0;
}

// The ground distance a move covered.
float Across(const float from[3], const float to[3]) {
    return std::hypot(to[0] - from[0], to[1] - from[1]);
}

// The slide move of a player on the ground, and where something stopped
// it, the same move a step higher and down again onto a floor: the player
// walks up stairs and onto ledges up to STEP_HEIGHT high, and takes the
// step only when it gets further than sliding along.
void StepSlideMove(PlayerState& ps, const MapCollision& map, float dt, bool onGround) {
    PlayerState flat = ps;
    if (!SlideMove(flat, map, dt) || !onGround) {
        ps = flat;
        return;
    }
    // A hair over the step's height, so that a box that lands exactly on a
    // step's top does not touch it.
    PlayerState stepped = ps;
    const float up[3] = {ps.origin[0], ps.origin[1], ps.origin[2] + STEP_HEIGHT + 0.125f};
    TraceResult rise = TraceBox(ps, map, ps.origin, up);
    if (rise.allSolid) {
        ps = flat;
        return;
    }
    std::memcpy(stepped.origin, rise.end, sizeof(stepped.origin));
    SlideMove(stepped, map, dt);
    const float down[3] = {stepped.origin[0], stepped.origin[1], stepped.origin[2] - (rise.end[2] - ps.origin[2])};
    TraceResult land = TraceBox(stepped, map, stepped.origin, down);
    if (land.allSolid || land.fraction == 1 || land.normal[2] < MIN_FLOOR_NORMAL ||
        Across(ps.origin, land.end) <= Across(ps.origin, flat.origin) + 0.01f) {
        ps = flat;
        return;
    }
    std::memcpy(stepped.origin, land.end, sizeof(stepped.origin));
    ps = stepped;
}

// A player that starts inside a brush (a spawn point right on the floor's
// surface) is lifted out, by a hair first, then by up to a step's height.
void Unstick(PlayerState& ps, const MapCollision& map) {
    for (int step = 0; step <= 19; step++) {
        float lift = step == 0 ? 0 : step == 1 ? 0.0625f : static_cast<float>(step - 1);
        float at[3] = {ps.origin[0], ps.origin[1], ps.origin[2] + lift};
        if (!TraceBox(ps, map, at, at).startSolid) {
            ps.origin[2] = at[2];
            return;
        }
    }
}

} // namespace

int32_t CommandTimeAtLevel(int32_t commandTime, int levelTime) {
    constexpr int64_t MAX_LEAD_MSEC = 200, MAX_LAG_MSEC = 1000;
    int64_t time = std::min<int64_t>(commandTime, int64_t{levelTime} + MAX_LEAD_MSEC);
    time = std::max<int64_t>(time, int64_t{levelTime} - MAX_LAG_MSEC);
    return static_cast<int32_t>(std::clamp<int64_t>(time, INT32_MIN, INT32_MAX));
}

void PlayerBox(const PlayerState& ps, float mins[3], float maxs[3]) {
    for (int k = 0; k < 3; k++) {
        mins[k] = PLAYER_MINS[k];
        maxs[k] = PLAYER_MAXS[k];
    }
    if (ps.pmFlags & PMF_DUCKED) maxs[2] = CROUCH_MAXS_Z;
}

int GroundModel(const PlayerState& ps, const MapCollision& map) {
    float down[3] = {ps.origin[0], ps.origin[1], ps.origin[2] - 0.25f};
    TraceResult tr = TraceBox(ps, map, ps.origin, down);
    if (tr.allSolid || tr.fraction == 1 || tr.normal[2] < MIN_FLOOR_NORMAL) return -1;
    return tr.model;
}

int LiquidLevel(const PlayerState& ps, const MapCollision& map, int32_t& liquid) {
    constexpr int32_t LIQUIDS = CONTENTS_LAVA | CONTENTS_SLIME | CONTENTS_WATER;
    float mins[3], maxs[3];
    PlayerBox(ps, mins, maxs);
    const float eyes = static_cast<float>(ps.viewheight);
    // The feet, the waist (half way to the eyes) and the eyes.
    const float heights[3] = {mins[2] + 1, (mins[2] + eyes) / 2, eyes};
    int level = 0;
    liquid = 0;
    for (float height : heights) {
        const float at[3] = {ps.origin[0], ps.origin[1], ps.origin[2] + height};
        int32_t contents = map.PointContents(at) & LIQUIDS;
        if (!contents) break;
        liquid = contents;
        level++;
    }
    return level;
}

void PlayerMove(PlayerState& ps, const usercmd_t& cmd, const MapCollision& map, float gravity) {
    UpdateViewAngles(ps, cmd.angles);
    int msec = cmd.serverTime - ps.commandTime;
    if (msec <= 0) return;
    msec = std::min(msec, 200);
    ps.commandTime = cmd.serverTime;
    float dt = msec * 0.001f;

    Unstick(ps, map);
    if (cmd.upmove < 0) {
        ps.pmFlags |= PMF_DUCKED;
    } else if (ps.pmFlags & PMF_DUCKED) {
        // Stand up only where there is room for the standing box.
        PlayerState standing = ps;
        standing.pmFlags &= ~PMF_DUCKED;
        if (!TraceBox(standing, map, ps.origin, ps.origin).startSolid) ps.pmFlags &= ~PMF_DUCKED;
    }
    bool ducked = (ps.pmFlags & PMF_DUCKED) != 0;
    ps.viewheight = ducked ? CROUCH_VIEWHEIGHT : PLAYER_VIEWHEIGHT;

    // The wished velocity: the move along the view's yaw, as fast along a
    // diagonal as straight on.
    float yaw = ps.viewangles[1] * 3.14159265f / 180.0f;
    float forward[2] = {std::cos(yaw), std::sin(yaw)};
    float right[2] = {std::sin(yaw), -std::cos(yaw)};
    float f = cmd.forwardmove, s = cmd.rightmove;
    float wish[2] = {forward[0] * f + right[0] * s, forward[1] * f + right[1] * s};
    float len = std::sqrt(wish[0] * wish[0] + wish[1] * wish[1]);
    if (len > 0) {
        float speed = WALK_SPEED * std::max(std::fabs(f), std::fabs(s)) / 127.0f;
        if (ducked) speed *= CROUCH_SPEED_SCALE;
        wish[0] *= speed / len;
        wish[1] *= speed / len;
    }

    bool ground = OnGround(ps, map);
    if (cmd.upmove <= 0) ps.pmFlags &= ~PMF_JUMP_HELD;
    if (ground) {
        ps.velocity[0] = wish[0];
        ps.velocity[1] = wish[1];
        ps.velocity[2] = std::max(ps.velocity[2], 0.0f);
        if (cmd.upmove > 0 && !(ps.pmFlags & PMF_JUMP_HELD)) {
            ps.velocity[2] = JUMP_VELOCITY;
            ps.pmFlags |= PMF_JUMP_HELD;
            ground = false;
        }
    } else if (len > 0) {
        float blend = std::min(1.0f, AIR_CONTROL * dt);
        for (int k = 0; k < 2; k++) ps.velocity[k] += (wish[k] - ps.velocity[k]) * blend;
    }

    float fallEnd = ps.velocity[2];
    if (!ground) {
        // Half the change before the move and half after: a jump's height
        // does not depend on the command rate.
        fallEnd -= gravity * dt;
        ps.velocity[2] = (ps.velocity[2] + fallEnd) * 0.5f;
    }
    StepSlideMove(ps, map, dt, ground);
    if (!ground) ps.velocity[2] = std::min(ps.velocity[2], fallEnd);

    if (OnGround(ps, map)) {
        ps.pmFlags |= PMF_ON_GROUND;
        ps.velocity[2] = std::max(ps.velocity[2], 0.0f);
        // Down onto the ground: a fall that ended a hair above it would
        // otherwise leave the player standing on air that high.
        const float down[3] = {ps.origin[0], ps.origin[1], ps.origin[2] - 0.25f};
        TraceResult settle = TraceBox(ps, map, ps.origin, down);
        if (!settle.startSolid) std::memcpy(ps.origin, settle.end, sizeof(ps.origin));
    } else {
        ps.pmFlags &= ~PMF_ON_GROUND;
    }
}

} // namespace TestGame
