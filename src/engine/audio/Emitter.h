// Emitters place sounds: at the listener, on a game entity, or at a fixed
// point. Also the per-entity positions and velocities the game module sends
// and the listener it places. Main thread only, with the context current.
#pragma once

#include <memory>

#include "common/Math.h"

namespace Audio {

namespace AL {
class Source;
}
class Sound;

constexpr int MAX_GENTITIES = 1024;

class Emitter {
public:
    virtual ~Emitter() = default;
    // Nothing for every kind of emitter; the per-frame pass only drops
    // emitters no sound uses.
    virtual void Update() {}
    // Every frame while the sound plays.
    virtual void UpdateSound(Sound& sound) = 0;
    // Once, when the sound gets its source.
    virtual void SetupSound(Sound& sound) = 0;

protected:
    // Listener-relative at the listener, no reverb sends.
    static void MakeLocal(AL::Source& source);
    // In the world, sending to the three reverb slots.
    static void Make3D(AL::Source& source, const vec3_t position, const vec3_t velocity);
};

class LocalEmitter : public Emitter {
public:
    void UpdateSound(Sound&) override {}
    void SetupSound(Sound& sound) override;
};

class EntityEmitter : public Emitter {
public:
    explicit EntityEmitter(int entityNum) : entityNum_(entityNum) {}
    void UpdateSound(Sound& sound) override;
    void SetupSound(Sound& sound) override;
    int GetEntityNum() const { return entityNum_; }

private:
    int entityNum_;
};

class PositionEmitter : public Emitter {
public:
    explicit PositionEmitter(const vec3_t position) { VectorCopy(position, position_); }
    void UpdateSound(Sound& sound) override { SetupSound(sound); }
    void SetupSound(Sound& sound) override;
    const float* GetPosition() const { return position_; }

private:
    vec3_t position_;
};

// Made by InitEmitters; null while audio is not running.
const std::shared_ptr<LocalEmitter>& GetLocalEmitter();
void InitEmitters();
// Releases the local emitter and empties the entity and position tables.
void ShutdownEmitters();

// entityNum must be in 0..1023.
std::shared_ptr<EntityEmitter> GetEmitterForEntity(int entityNum);
// An emitter within distance 1 of the origin, else a new one.
std::shared_ptr<PositionEmitter> GetEmitterForPosition(const vec3_t origin);

// The game module's entity and listener updates; ignored while audio is not
// running or for entity numbers outside 0..1023.
void UpdateEntityPosition(int entityNum, const vec3_t position);
void UpdateEntityVelocity(int entityNum, const vec3_t velocity);
// axis: forward, left (unused), up.
void UpdateListener(int entityNum, const vec3_t axis[3]);
int GetListenerEntity();
// Where the listener is and its axis (forward, left, up) as the game module
// last placed it; false while audio is not running or before that.
bool GetListenerPlacement(vec3_t position, vec3_t axis[3]);

// Drops the emitters no sound uses any more; once per frame.
void UpdateEmitters();

} // namespace Audio
