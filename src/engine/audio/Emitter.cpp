// The emitter kinds, their tables and the listener.
#include "engine/audio/Emitter.h"

#include <AL/efx.h>

#include <vector>

#include "engine/audio/Audio.h"
#include "engine/audio/Reverb.h"
#include "engine/audio/Sound.h"

namespace Audio {

namespace {

// What the game module last reported for one entity. The update functions only store it here;
// emitters and the listener read it when they next set OpenAL state.
struct EntityData {
    vec3_t position;
    vec3_t velocity;
};

// Kept across audio restarts: only the game module writes them.
EntityData entityData[MAX_GENTITIES];
// -1 until the first UpdateListener. It is not a valid entity number, so no entity emitter matches
// it and GetListenerPlacement returns false.
int listenerEntity = -1;
vec3_t listenerAxis[3] = {};

std::shared_ptr<LocalEmitter> localEmitter;
// Each table holds one reference per emitter; UpdateEmitters relies on that to tell which are
// unused.
std::shared_ptr<EntityEmitter> entityEmitters[MAX_GENTITIES];
std::vector<std::shared_ptr<PositionEmitter>> positionEmitters;

// Serves as both the zero position and the zero velocity.
const vec3_t origin = {0.0f, 0.0f, 0.0f};

bool IsEntityNum(int entityNum) { return entityNum >= 0 && entityNum < MAX_GENTITIES; }

// Every slot starts as null, so a source that last played in the world loses its old reverb sends
// when it becomes local. A reverb slot without an OpenAL object also leaves its send at null.
void SetSends(AL::Source& source, bool toReverb) {
    ALuint slots[NUM_REVERB_SLOTS] = {AL_EFFECTSLOT_NULL, AL_EFFECTSLOT_NULL, AL_EFFECTSLOT_NULL};
    for (int i = 0; toReverb && i < NUM_REVERB_SLOTS; i++) {
        if (GetReverbSlot(i).effectSlot) slots[i] = GetReverbSlot(i).effectSlot->Name();
    }
    source.SetAuxiliarySends(slots);
}

} // namespace

// With relative positioning, the zero position stays at the listener however the listener moves.
void Emitter::MakeLocal(AL::Source& source) {
    source.SetRelative(true);
    source.SetPosition(origin);
    source.SetVelocity(origin);
    SetSends(source, false);
}

void Emitter::Make3D(AL::Source& source, const vec3_t position, const vec3_t velocity) {
    source.SetRelative(false);
    source.SetPosition(position);
    source.SetVelocity(velocity);
    SetSends(source, true);
}

void LocalEmitter::SetupSound(Sound& sound) { MakeLocal(sound.GetSource()); }

void EntityEmitter::SetupSound(Sound& sound) {
    const EntityData& data = entityData[entityNum_];
    Make3D(sound.GetSource(), data.position, data.velocity);
}

// Decided anew each frame, so a sound turns local when the listener moves onto its entity and
// returns to the world when it leaves.
void EntityEmitter::UpdateSound(Sound& sound) {
    if (entityNum_ == listenerEntity) {
        MakeLocal(sound.GetSource());
        return;
    }
    SetupSound(sound);
}

// The source itself never moves, so any Doppler shift comes from the listener's velocity.
void PositionEmitter::SetupSound(Sound& sound) { Make3D(sound.GetSource(), position_, origin); }

const std::shared_ptr<LocalEmitter>& GetLocalEmitter() { return localEmitter; }

void InitEmitters() {
    if (!localEmitter) localEmitter = std::make_shared<LocalEmitter>();
}

// Drops only the tables' references; an emitter that a sound still holds lives until that sound
// lets go.
void ShutdownEmitters() {
    localEmitter.reset();
    for (auto& emitter : entityEmitters) emitter.reset();
    positionEmitters.clear();
}

// Returned by value, so the caller's copy raises the count above 1 and UpdateEmitters keeps the
// emitter.
std::shared_ptr<EntityEmitter> GetEmitterForEntity(int entityNum) {
    std::shared_ptr<EntityEmitter>& entry = entityEmitters[entityNum];
    if (!entry) entry = std::make_shared<EntityEmitter>(entityNum);
    return entry;
}

std::shared_ptr<PositionEmitter> GetEmitterForPosition(const vec3_t position) {
    for (const auto& emitter : positionEmitters) {
        const float* p = emitter->GetPosition();
        float dx = p[0] - position[0], dy = p[1] - position[1], dz = p[2] - position[2];
        // Compares squared distances, sparing a root: an offset of (0.6, 0.6, 0.5) gives 0.97 and
        // shares the emitter, (1, 0.5, 0) gives 1.25 and does not. The first match wins, not the
        // nearest, and it keeps its own position.
        if (dx * dx + dy * dy + dz * dz <= 1.0f) return emitter;
    }
    positionEmitters.push_back(std::make_shared<PositionEmitter>(position));
    return positionEmitters.back();
}

void UpdateEntityPosition(int entityNum, const vec3_t position) {
    if (!IsInitialized() || !IsEntityNum(entityNum)) return;
    VectorCopy(position, entityData[entityNum].position);
}

void UpdateEntityVelocity(int entityNum, const vec3_t velocity) {
    if (!IsInitialized() || !IsEntityNum(entityNum)) return;
    VectorCopy(velocity, entityData[entityNum].velocity);
}

// Takes position and velocity from the entity table, so the entity's own updates must come first
// to count in this call.
void UpdateListener(int entityNum, const vec3_t axis[3]) {
    if (!IsInitialized() || !IsEntityNum(entityNum)) return;
    listenerEntity = entityNum;
    for (int i = 0; i < 3; i++) VectorCopy(axis[i], listenerAxis[i]);
    alListenerfv(AL_POSITION, entityData[entityNum].position);
    AL::CheckCall(__LINE__);
    alListenerfv(AL_VELOCITY, entityData[entityNum].velocity);
    AL::CheckCall(__LINE__);
    // OpenAL wants the forward vector followed by the up vector: forward (1, 0, 0) and up (0, 0,
    // 1) become {1, 0, 0, 0, 0, 1}.
    const ALfloat orientation[6] = {axis[0][0], axis[0][1], axis[0][2], axis[2][0], axis[2][1], axis[2][2]};
    alListenerfv(AL_ORIENTATION, orientation);
    AL::CheckCall(__LINE__);
}

int GetListenerEntity() { return listenerEntity; }

// On false, both outputs are left untouched.
bool GetListenerPlacement(vec3_t position, vec3_t axis[3]) {
    if (!IsInitialized() || !IsEntityNum(listenerEntity)) return false;
    VectorCopy(entityData[listenerEntity].position, position);
    for (int i = 0; i < 3; i++) VectorCopy(listenerAxis[i], axis[i]);
    return true;
}

void UpdateEmitters() {
    if (localEmitter) localEmitter->Update();
    for (auto& emitter : entityEmitters) {
        if (!emitter) continue;
        emitter->Update();
        // A count of 1 means that only the table still holds the emitter.
        if (emitter.use_count() == 1) emitter.reset();
    }
    for (auto it = positionEmitters.begin(); it != positionEmitters.end();) {
        (*it)->Update();
        if (it->use_count() == 1) {
            // erase returns the element after the removed one, so the iterator must not be
            // advanced as well.
            it = positionEmitters.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace Audio
