/*
 * Moves doors and platforms between two end positions, started by the players near or on them, and
 * takes along the players they carry or push. An entity's keys become a mover with its ends, speed
 * and wait; adding it places its brush model in the collision map, which from then on must agree
 * with the mover's own origin. Each frame first triggers the touched movers, then sends back those
 * whose wait is over, then steps the moving ones. A step that would press a player into something
 * solid is undone and turns the whole team round.
 */
#include "Movers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "PlayerMove.h"
#include "SpawnPoints.h"

namespace TestGame {

namespace {

constexpr float DOOR_SPEED = 400, DOOR_LIP = 8, PLATFORM_SPEED = 200, PLATFORM_LIP = 8;
constexpr int DOOR_WAIT_MSEC = 2000, PLATFORM_WAIT_MSEC = 1000;
constexpr int START_OPEN = 1;
// How far in front of and behind a door a player opens it.
constexpr float DOOR_REACH = 120;
// Caps the time one frame may move a mover: at speed 400 it travels at most 80 units, however late
// the frame comes.
constexpr int MAX_FRAME_MSEC = 200;

float Number(const std::map<std::string, std::string>& keys, const char* key, float fallback) {
    auto found = keys.find(key);
    float value;
    if (found == keys.end() || !ReadFloats(found->second, &value, 1)) return fallback;
    return value;
}

std::string Text(const std::map<std::string, std::string>& keys, const char* key) {
    auto found = keys.find(key);
    return found == keys.end() ? std::string() : found->second;
}

// The direction of an "angle": -1 up, -2 down, else degrees about the vertical.
void Direction(float angle, float dir[3]) {
    dir[0] = dir[1] = dir[2] = 0;
    if (angle == -1) {
        dir[2] = 1;
    } else if (angle == -2) {
        dir[2] = -1;
    } else {
        const double radians = angle * 3.14159265358979 / 180;
        dir[0] = static_cast<float>(std::cos(radians));
        dir[1] = static_cast<float>(std::sin(radians));
        // A multiple of 90 degrees moves along one axis only.
        for (int k = 0; k < 2; k++)
            if (std::fabs(dir[k]) < 1e-6f) dir[k] = 0;
    }
}

// Boxes that only share a face do not overlap, because equal bounds already separate them.
bool BoxesOverlap(const float amins[3], const float amaxs[3], const float bmins[3], const float bmaxs[3]) {
    for (int k = 0; k < 3; k++)
        if (amaxs[k] <= bmins[k] || bmaxs[k] <= amins[k]) return false;
    return true;
}

void PlayerBounds(const PlayerState& ps, float mins[3], float maxs[3]) {
    PlayerBox(ps, mins, maxs);
    for (int k = 0; k < 3; k++) {
        mins[k] += ps.origin[k];
        maxs[k] += ps.origin[k];
    }
}

} // namespace

// Builds into a local mover and writes out only at the end, so a refused entity leaves out
// untouched.
bool Mover::FromEntity(const std::map<std::string, std::string>& keys, int model, const MapCollision& map,
                       Mover& out) {
    const std::string classname = Text(keys, "classname");
    Mover m;
    if (classname == "func_door") m.kind_ = Kind::DOOR;
    else if (classname == "func_plat") m.kind_ = Kind::PLATFORM;
    else return false;
    if (model < 1 || !map.ModelBounds(model, m.mins_, m.maxs_)) return false;
    for (int k = 0; k < 3; k++)
        if (!std::isfinite(m.mins_[k]) || !std::isfinite(m.maxs_[k]) || m.mins_[k] > m.maxs_[k]) return false;
    m.model_ = model;
    m.solid_ = map.ModelHasContents(model, MASK_PLAYERSOLID);
    float base[3] = {0, 0, 0};
    auto origin = keys.find("origin");
    if (origin != keys.end()) ReadFloats(origin->second, base, 3);
    float size[3];
    for (int k = 0; k < 3; k++) size[k] = m.maxs_[k] - m.mins_[k];
    const bool door = m.kind_ == Kind::DOOR;
    const float lip = Number(keys, "lip", door ? DOOR_LIP : PLATFORM_LIP);
    const float speed = Number(keys, "speed", 0);
    m.speed_ = speed > 0 ? speed : door ? DOOR_SPEED : PLATFORM_SPEED;
    const float wait = Number(keys, "wait", door ? DOOR_WAIT_MSEC / 1000.0f : PLATFORM_WAIT_MSEC / 1000.0f);
    // Any negative wait becomes -1, which Run takes as staying at the far end; the cap of an hour
    // keeps the milliseconds within an int.
    m.waitMsec_ = wait < 0 ? -1 : static_cast<int>(std::min(wait, 3600.0f) * 1000);
    float dir[3];
    float distance;
    if (door) {
        Direction(Number(keys, "angle", 0), dir);
        // A door travels its own size along its direction, less the lip that stays showing: 64
        // units wide at angle 0 with lip 8 gives 56.
        distance = std::fabs(dir[0]) * size[0] + std::fabs(dir[1]) * size[1] + std::fabs(dir[2]) * size[2] - lip;
    } else {
        // A platform is built at its top and waits at the bottom.
        dir[0] = dir[1] = 0;
        dir[2] = -1;
        const float height = Number(keys, "height", 0);
        distance = height > 0 ? height : size[2] - lip;
    }
    // A lip larger than the door would give a negative distance; it becomes 0 and both ends
    // coincide.
    distance = std::clamp(distance, 0.0f, 65536.0f);
    for (int k = 0; k < 3; k++) {
        m.ends_[0][k] = base[k];
        m.ends_[1][k] = base[k] + dir[k] * distance;
    }
    if (!door) {
        // Its rest is at the bottom, the end it rises to where it was built.
        for (int k = 0; k < 3; k++) std::swap(m.ends_[0][k], m.ends_[1][k]);
    }
    auto flags = keys.find("spawnflags");
    if (door && flags != keys.end() && (std::atoi(flags->second.c_str()) & START_OPEN)) {
        // After the swap the door rests at the far end, so AT_START is its open position and
        // AT_END its closed one; Open relies on this.
        m.startsOpen_ = true;
        for (int k = 0; k < 3; k++) std::swap(m.ends_[0][k], m.ends_[1][k]);
    }
    // Taken after the swaps, so the mover begins at whichever end turned out to be its rest.
    std::memcpy(m.origin_, m.ends_[0], sizeof(m.origin_));
    m.team_ = door ? Text(keys, "team") : std::string();
    out = m;
    return true;
}

// The two ends are enough to bound the whole path, since the mover travels in a straight line
// between them.
void Mover::SweptBounds(float mins[3], float maxs[3]) const {
    for (int k = 0; k < 3; k++) {
        mins[k] = mins_[k] + std::min(ends_[0][k], ends_[1][k]);
        maxs[k] = maxs_[k] + std::max(ends_[0][k], ends_[1][k]);
    }
}

// A door counts as open as soon as it leaves its closed end, even while still moving; platforms
// and movers that block no player count as open throughout.
bool Mover::Open() const {
    if (!solid_) return true;
    const State closed = startsOpen_ ? State::AT_END : State::AT_START;
    return kind_ != Kind::DOOR || state_ != closed;
}

void Movers::Add(const Mover& mover, MapCollision& map) {
    movers_.push_back(mover);
    map.PlaceModel(mover.model_, mover.origin_);
}

// A platform is touched by a player standing on it, a door by one inside a box around its resting
// place, which does not move with the door.
bool Movers::Touched(const Mover& mover, const std::vector<PlayerState*>& players,
                     const std::vector<int>& grounds) const {
    if (mover.kind_ == Mover::Kind::PLATFORM) return std::find(grounds.begin(), grounds.end(), mover.model_) != grounds.end();
    // Around the door where it rests, reaching out across its thinnest side.
    float mins[3], maxs[3];
    int thinnest = 0;
    for (int k = 0; k < 3; k++) {
        mins[k] = mover.mins_[k] + mover.ends_[0][k];
        maxs[k] = mover.maxs_[k] + mover.ends_[0][k];
        // A door measuring 128 by 8 by 96 is thinnest along axis 1, so the box grows 120 units to
        // both sides there; on a tie the earlier axis wins.
        if (maxs[k] - mins[k] < maxs[thinnest] - mins[thinnest]) thinnest = k;
    }
    mins[thinnest] -= DOOR_REACH;
    maxs[thinnest] += DOOR_REACH;
    for (const PlayerState* ps : players) {
        float pmins[3], pmaxs[3];
        PlayerBounds(*ps, pmins, pmaxs);
        if (BoxesOverlap(mins, maxs, pmins, pmaxs)) return true;
    }
    return false;
}

// May run several times in a frame for one mover, once for each touched team mate; the repeats
// change nothing more.
void Movers::Trigger(Mover& mover, int levelTime) {
    switch (mover.state_) {
    case Mover::State::AT_START:
        mover.state_ = Mover::State::LEAVING;
        break;
    case Mover::State::AT_END:
        // Each touch restarts the wait, so the mover stays at its far end while somebody keeps
        // touching it.
        mover.leaveAt_ = levelTime + mover.waitMsec_;
        break;
    case Mover::State::RETURNING:
        // A door turns back for a player; a platform goes down first.
        if (mover.kind_ == Mover::Kind::DOOR) mover.state_ = Mover::State::LEAVING;
        break;
    case Mover::State::LEAVING:
        break;
    }
}

// Moves the mover by at most step units towards its target, or returns false with the mover and
// all players where they were.
bool Movers::Step(Mover& mover, float step, const std::vector<PlayerState*>& players, MapCollision& map) {
    const float* target = mover.state_ == Mover::State::LEAVING ? mover.ends_[1] : mover.ends_[0];
    float delta[3];
    for (int k = 0; k < 3; k++) delta[k] = target[k] - mover.origin_[k];
    const float distance = std::sqrt(delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2]);
    // Scaled down to the length of the step: with 56 units left and a step of 20, each part is
    // multiplied by 20/56.
    if (distance > step)
        for (float& d : delta) d *= step / distance;
    float to[3];
    for (int k = 0; k < 3; k++) to[k] = mover.origin_[k] + delta[k];

    // The players it carries, and those in its way at its new place.
    std::vector<PlayerState*> moved;
    // Riders must be found while the model is still at its old place; once it has moved, they may
    // no longer be standing on it.
    for (PlayerState* ps : players)
        if (GroundModel(*ps, map) == mover.model_) moved.push_back(ps);
    map.PlaceModel(mover.model_, to);
    for (PlayerState* ps : players) {
        if (std::find(moved.begin(), moved.end(), ps) != moved.end()) continue;
        float mins[3], maxs[3];
        PlayerBox(*ps, mins, maxs);
        if (map.TraceModel(mover.model_, ps->origin, ps->origin, mins, maxs, MASK_PLAYERSOLID).startSolid)
            moved.push_back(ps);
    }
    // Every player is tested at the shifted place before any is moved, against the world and the
    // mover at its new position, so one blocked player cancels the step for all.
    for (PlayerState* ps : moved) {
        float mins[3], maxs[3], pushed[3];
        PlayerBox(*ps, mins, maxs);
        for (int k = 0; k < 3; k++) pushed[k] = ps->origin[k] + delta[k];
        if (map.Trace(pushed, pushed, mins, maxs, MASK_PLAYERSOLID).startSolid) {
            map.PlaceModel(mover.model_, mover.origin_);
            return false;
        }
    }
    for (PlayerState* ps : moved)
        for (int k = 0; k < 3; k++) ps->origin[k] += delta[k];
    std::memcpy(mover.origin_, to, sizeof(to));
    return true;
}

void Movers::Arrive(Mover& mover, int levelTime) {
    const bool leaving = mover.state_ == Mover::State::LEAVING;
    const float* target = leaving ? mover.ends_[1] : mover.ends_[0];
    // Until the origin equals the target exactly, the state stays as it is and the next frame
    // steps again.
    if (std::memcmp(mover.origin_, target, sizeof(mover.origin_)) != 0) return;
    mover.state_ = leaving ? Mover::State::AT_END : Mover::State::AT_START;
    if (leaving) mover.leaveAt_ = levelTime + mover.waitMsec_;
}

void Movers::Run(int levelTime, const std::vector<PlayerState*>& players, MapCollision& map) {
    if (!started_) {
        lastTime_ = levelTime;
        started_ = true;
    }
    // The first call moves nothing, as its elapsed time is 0; a clock that runs backwards also
    // counts as 0.
    const int msec = std::clamp(levelTime - lastTime_, 0, MAX_FRAME_MSEC);
    lastTime_ = levelTime;
    auto sameTeam = [](const Mover& a, const Mover& b) { return &a == &b || (!a.team_.empty() && a.team_ == b.team_); };

    // What each player stands on, before anything moves.
    std::vector<int> grounds;
    for (const PlayerState* ps : players) grounds.push_back(GroundModel(*ps, map));
    for (Mover& mover : movers_) {
        if (!mover.solid_ || !Touched(mover, players, grounds)) continue;
        // The touch passes to the whole team, including members that are not solid and so are not
        // tested themselves.
        for (Mover& other : movers_)
            if (sameTeam(mover, other)) Trigger(other, levelTime);
    }
    for (Mover& mover : movers_) {
        // Runs after the triggers, so a touch in this frame has already put leaveAt_ off: touched
        // at 10000 with a wait of 2000, it leaves at 12000.
        if (mover.state_ == Mover::State::AT_END && mover.waitMsec_ >= 0 && levelTime >= mover.leaveAt_)
            mover.state_ = Mover::State::RETURNING;
    }
    for (Mover& mover : movers_) {
        if (mover.state_ != Mover::State::LEAVING && mover.state_ != Mover::State::RETURNING) continue;
        if (Step(mover, mover.speed_ * static_cast<float>(msec) / 1000.0f, players, map)) {
            Arrive(mover, levelTime);
            continue;
        }
        // Blocked by a player: the mover, and its team, go back the way
        // they came.
        const Mover::State back =
            mover.state_ == Mover::State::LEAVING ? Mover::State::RETURNING : Mover::State::LEAVING;
        // Team mates resting at an end keep their state. Those later in the list already move the
        // new way this frame, the earlier ones from the next.
        for (Mover& other : movers_)
            if (sameTeam(mover, other) && (other.state_ == Mover::State::LEAVING || other.state_ == Mover::State::RETURNING))
                other.state_ = back;
    }
}

} // namespace TestGame
