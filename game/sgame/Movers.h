// The map's doors and platforms as our test game moves them: a door
// ("func_door") opens when a player comes near and closes again a while
// after the last one left, a platform ("func_plat") rises while a player
// stands on it and goes back down once left; both carry the players
// standing on them, push those in their way and turn back where a player
// cannot be pushed. Each one is a brush model that the collision map places
// where the mover is.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "MapCollision.h"
#include "PlayerState.h"

namespace TestGame {

class Mover {
public:
    enum class Kind { DOOR, PLATFORM };
    // At rest where it started, on its way to the other end, at rest there,
    // on its way back.
    enum class State { AT_START, LEAVING, AT_END, RETURNING };

    // The mover of a map entity: a "func_door" or "func_plat" whose "model"
    // is the brush model given, which the map has. A door moves along its
    // "angle" (degrees about the vertical; -1 up, -2 down) by its size along
    // that direction less its "lip" (8), at "speed" (400) units a second,
    // and stays open "wait" (2) seconds, or for good at -1; spawnflags 1
    // starts it open. A platform stands lowered by its "height" (else its
    // height less its lip) below where the map builds it, rises at "speed"
    // (200) and waits a second at the top. "team" makes doors of one name
    // open and close together. False for any other entity.
    static bool FromEntity(const std::map<std::string, std::string>& keys, int model, const MapCollision& map,
                           Mover& out);

    Kind GetKind() const { return kind_; }
    State GetState() const { return state_; }
    const float* Origin() const { return origin_; }
    // The origins at the two ends.
    const float* Start() const { return ends_[0]; }
    const float* End() const { return ends_[1]; }
    // The box around the mover at both ends, in world units.
    void SweptBounds(float mins[3], float maxs[3]) const;
    // Whether anything of it is solid to players; a door that is only an
    // area portal stands open for ever.
    bool Solid() const { return solid_; }
    // Whether the opening it closes stands open: anywhere but at rest where
    // a solid door was built closed.
    bool Open() const;

private:
    friend class Movers;

    Kind kind_ = Kind::DOOR;
    State state_ = State::AT_START;
    int model_ = 0;
    // The model's box at its own origin.
    float mins_[3] = {0, 0, 0}, maxs_[3] = {0, 0, 0};
    float ends_[2][3] = {{0, 0, 0}, {0, 0, 0}};
    float origin_[3] = {0, 0, 0};
    float speed_ = 0;
    int waitMsec_ = 0; // -1: stays at the end
    int leaveAt_ = 0;  // when a mover at the end starts back
    bool solid_ = true;
    bool startsOpen_ = false;
    std::string team_;
};

class Movers {
public:
    // Takes the mover and places its model at its start.
    void Add(const Mover& mover, MapCollision& map);
    void Clear() { movers_.clear(); }
    const std::vector<Mover>& All() const { return movers_; }

    // One frame at levelTime: starts the doors players are near and the
    // platforms they stand on, moves every mover on by the time since the
    // last frame (at most 200 ms), carrying and pushing the players given,
    // and places the models where the movers are.
    void Run(int levelTime, const std::vector<PlayerState*>& players, MapCollision& map);

private:
    // Whether a player touches what starts the mover: near a door, on a
    // platform (grounds: the model each player stands on).
    bool Touched(const Mover& mover, const std::vector<PlayerState*>& players, const std::vector<int>& grounds) const;
    void Trigger(Mover& mover, int levelTime);
    // Moves the mover by up to step units towards its target, with the
    // players on it or in its way; false, with nothing moved, when one of
    // them cannot be pushed.
    bool Step(Mover& mover, float step, const std::vector<PlayerState*>& players, MapCollision& map);
    void Arrive(Mover& mover, int levelTime);

    std::vector<Mover> movers_;
    int lastTime_ = 0;
    bool started_ = false;
};

} // namespace TestGame
