#include "SpawnPoints.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "PlayerState.h"

namespace TestGame {

namespace {

// A floor is a plane whose normal points at least this much up.
constexpr float MIN_FLOOR_NORMAL = 0.7f;
// The fallback search: rings of this spacing around the middle, this many.
constexpr float SEARCH_STEP = 32;
constexpr int SEARCH_RINGS = 32;

// The box standing on the floor below (x, y, top), when the box is free at
// the top and lands on a floor inside the bounds.
bool StandAt(const MapCollision& map, float x, float y, float top, float bottom, float out[3]) {
    const float start[3] = {x, y, top}, end[3] = {x, y, bottom};
    TraceResult tr = map.Trace(start, end, PLAYER_MINS, PLAYER_MAXS, MASK_PLAYERSOLID);
    if (tr.startSolid || tr.fraction >= 1 || tr.normal[2] < MIN_FLOOR_NORMAL) return false;
    for (int k = 0; k < 3; k++) out[k] = tr.end[k];
    return true;
}

// The first column, ring by ring outwards from the middle, in which the box
// dropped from top lands on a floor.
bool SearchAround(const MapCollision& map, const float mins[3], const float maxs[3], const float middle[3], float top,
                  SpawnPoint& out) {
    for (int ring = 0; ring <= SEARCH_RINGS; ring++) {
        for (int i = -ring; i <= ring; i++) {
            for (int j = -ring; j <= ring; j++) {
                if (std::abs(i) != ring && std::abs(j) != ring) continue;
                float x = middle[0] + i * SEARCH_STEP, y = middle[1] + j * SEARCH_STEP;
                if (x < mins[0] || x > maxs[0] || y < mins[1] || y > maxs[1]) continue;
                SpawnPoint spot;
                if (!StandAt(map, x, y, top, mins[2], spot.origin)) continue;
                out = spot;
                return true;
            }
        }
    }
    return false;
}

// Whether a player's box at a would meet one at b.
bool Overlaps(const float a[3], const std::array<float, 3>& b) {
    for (int k = 0; k < 3; k++)
        if (std::fabs(a[k] - b[k]) >= PLAYER_MAXS[k] - PLAYER_MINS[k]) return false;
    return true;
}

bool Taken(const float at[3], const std::vector<std::array<float, 3>>& others) {
    for (const std::array<float, 3>& other : others)
        if (Overlaps(at, other)) return true;
    return false;
}

// The free spot around the start nearest to it: rings a box and a half
// apart (so a spot on a diagonal clears the start too), eight directions
// each, beginning to the start's right. A spot counts when the box gets
// there from the start (lifted off the floor by a step's height) without
// touching anything, lands on a floor within two steps below, and stands in
// no liquid and on nobody.
bool FreeSpotAround(const SpawnPoint& start, const std::vector<std::array<float, 3>>& others, const MapCollision& map,
                    SpawnPoint& out) {
    constexpr float RING = (PLAYER_MAXS[0] - PLAYER_MINS[0]) * 1.5f, LIFT = 18;
    constexpr int RINGS = 4, DIRECTIONS = 8;
    constexpr int32_t LIQUIDS = CONTENTS_LAVA | CONTENTS_SLIME;
    const float lifted[3] = {start.origin[0], start.origin[1], start.origin[2] + LIFT};
    if (map.Trace(lifted, lifted, PLAYER_MINS, PLAYER_MAXS, MASK_PLAYERSOLID).startSolid) return false;
    const double yaw = (start.angles[1] - 90) * 3.14159265358979 / 180;
    for (int ring = 1; ring <= RINGS; ring++) {
        for (int d = 0; d < DIRECTIONS; d++) {
            const double a = yaw + d * 2 * 3.14159265358979 / DIRECTIONS;
            const float to[3] = {lifted[0] + static_cast<float>(std::cos(a) * RING * ring),
                                 lifted[1] + static_cast<float>(std::sin(a) * RING * ring), lifted[2]};
            if (map.Trace(lifted, to, PLAYER_MINS, PLAYER_MAXS, MASK_PLAYERSOLID).fraction < 1) continue;
            SpawnPoint spot = start;
            if (!StandAt(map, to[0], to[1], to[2], to[2] - 3 * LIFT, spot.origin)) continue;
            const float feet[3] = {spot.origin[0], spot.origin[1], spot.origin[2] + PLAYER_MINS[2] + 1};
            if ((map.PointContents(feet) & LIQUIDS) || Taken(spot.origin, others)) continue;
            out = spot;
            return true;
        }
    }
    return false;
}

} // namespace

bool ChooseSpawnPoint(const std::vector<SpawnPoint>& starts, size_t next,
                      const std::vector<std::array<float, 3>>& others, const MapCollision& map, SpawnPoint& out,
                      size_t& chosen) {
    if (starts.empty()) return false;
    for (size_t i = 0; i < starts.size(); i++) {
        chosen = (next + i) % starts.size();
        if (Taken(starts[chosen].origin, others)) continue;
        out = starts[chosen];
        return true;
    }
    for (size_t i = 0; i < starts.size(); i++) {
        chosen = (next + i) % starts.size();
        if (FreeSpotAround(starts[chosen], others, map, out)) return true;
    }
    chosen = next % starts.size();
    out = starts[chosen];
    return false;
}

bool ReadFloats(const std::string& text, float* out, int count) {
    float v[3];
    int got = std::sscanf(text.c_str(), "%f %f %f", &v[0], &v[1], &v[2]);
    if (got < count) return false;
    for (int k = 0; k < count; k++) {
        if (!std::isfinite(v[k])) return false;
        out[k] = v[k];
    }
    return true;
}

bool IsPlayerStart(const std::string& classname) {
    static const char* const starts[] = {"info_player_start",  "info_player_deathmatch", "team_human_spawn",
                                         "team_alien_spawn",   "team_CTF_redspawn",      "team_CTF_bluespawn",
                                         "team_CTF_redplayer", "team_CTF_blueplayer"};
    for (const char* start : starts)
        if (classname == start) return true;
    return false;
}

bool SpawnPointOfEntity(const std::map<std::string, std::string>& keys, SpawnPoint& out) {
    auto find = [&keys](const char* key) {
        auto it = keys.find(key);
        return it == keys.end() ? nullptr : &it->second;
    };
    const std::string* classname = find("classname");
    const std::string* origin = find("origin");
    if (!classname || !IsPlayerStart(*classname) || !origin) return false;
    SpawnPoint spot;
    if (!ReadFloats(*origin, spot.origin, 3)) return false;
    if (const std::string* angles = find("angles")) {
        ReadFloats(*angles, spot.angles, 3);
    } else if (const std::string* angle = find("angle")) {
        ReadFloats(*angle, &spot.angles[1], 1);
    }
    out = spot;
    return true;
}

bool FallbackSpawnPoint(const MapCollision& map, SpawnPoint& out) {
    float mins[3], maxs[3];
    if (!map.WorldBounds(mins, maxs)) return false;
    float middle[3];
    for (int k = 0; k < 3; k++) middle[k] = (mins[k] + maxs[k]) * 0.5f;
    // Down from the middle height first; where that is inside brushes
    // everywhere, from higher up.
    const float tops[] = {middle[2], (middle[2] + maxs[2]) * 0.5f, maxs[2] - PLAYER_MAXS[2] - 1};
    for (float top : tops)
        if (SearchAround(map, mins, maxs, middle, top, out)) return true;
    return false;
}

} // namespace TestGame
