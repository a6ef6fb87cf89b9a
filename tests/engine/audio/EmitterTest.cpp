// Emitters and the listener: local, entity and position sources, shared
// position emitters, the listener's own entity, and emitters dropped once no
// sound uses them.
#include "engine/audio/Emitter.h"

#include <gtest/gtest.h>

#include "engine/audio/AudioTestHelpers.h"
#include "engine/audio/Sample.h"
#include "engine/audio/Sound.h"

namespace {

using AudioTest::SourceInt;

struct Placement {
    bool relative;
    float x, y, z;
};

Placement PlacementOf(const Audio::Sound& sound) {
    ALuint name = sound.GetSource().Name();
    ALfloat p[3] = {-1, -1, -1};
    alGetSourcefv(name, AL_POSITION, p);
    return {SourceInt(name, AL_SOURCE_RELATIVE) == AL_TRUE, p[0], p[1], p[2]};
}

class Emitters : public AudioTest::RunningAudio {
protected:
    std::shared_ptr<Audio::Sound> Play(std::shared_ptr<Audio::Emitter> emitter, const char* name = "sound/long") {
        auto sound = std::make_shared<Audio::OneShotSound>(Audio::GetSample(name));
        Audio::AttachSourceAndPlay(std::move(emitter), sound);
        return sound;
    }
    void TearDown() override {
        const vec3_t zero = {0, 0, 0};
        for (int n : {3, 4}) {
            Audio::UpdateEntityPosition(n, zero);
            Audio::UpdateEntityVelocity(n, zero);
        }
        AudioTest::RunningAudio::TearDown();
    }
};

TEST_F(Emitters, EachKindPlacesItsSource) {
    const vec3_t position = {10, 20, 30};
    const vec3_t velocity = {1, 2, 3};
    Audio::UpdateEntityPosition(3, position);
    Audio::UpdateEntityVelocity(3, velocity);
    auto onEntity = Play(Audio::GetEmitterForEntity(3));
    const vec3_t point = {-5, 6, 7};
    auto atPoint = Play(Audio::GetEmitterForPosition(point));
    auto local = Play(Audio::GetLocalEmitter());

    Placement e = PlacementOf(*onEntity), p = PlacementOf(*atPoint), l = PlacementOf(*local);
    EXPECT_FALSE(e.relative);
    EXPECT_EQ(e.x, 10.0f);
    EXPECT_EQ(e.z, 30.0f);
    ALfloat v[3] = {};
    alGetSourcefv(onEntity->GetSource().Name(), AL_VELOCITY, v);
    EXPECT_EQ(v[1], 2.0f);
    EXPECT_FALSE(p.relative);
    EXPECT_EQ(p.x, -5.0f);
    EXPECT_EQ(p.y, 6.0f);
    EXPECT_TRUE(l.relative);
    EXPECT_EQ(l.x, 0.0f);

    // The entity moves: its sound follows in the next update.
    const vec3_t moved = {50, 0, 0};
    Audio::UpdateEntityPosition(3, moved);
    Audio::UpdateSources();
    EXPECT_EQ(PlacementOf(*onEntity).x, 50.0f);
    // Numbers outside the table change nothing.
    Audio::UpdateEntityPosition(Audio::MAX_GENTITIES, position);
    Audio::UpdateEntityPosition(-1, position);
}

TEST_F(Emitters, NearbyPointsShareAnEmitter) {
    const vec3_t origin = {100, 100, 100};
    auto first = Audio::GetEmitterForPosition(origin);
    auto sound = Play(first);
    const struct {
        float dx;
        bool shared;
    } cases[] = {{0.0f, true}, {0.9f, true}, {1.0f, true}, {1.1f, false}, {-0.9f, true}};
    for (const auto& c : cases) {
        const vec3_t at = {100 + c.dx, 100, 100};
        EXPECT_EQ(Audio::GetEmitterForPosition(at) == first, c.shared) << c.dx;
    }
    // Unused emitters go in the next pass; the one a sound holds stays.
    Audio::UpdateEmitters();
    const vec3_t farther = {101.1f, 100, 100};
    auto fresh = Audio::GetEmitterForPosition(farther);
    EXPECT_EQ(fresh.use_count(), 2);
    EXPECT_EQ(Audio::GetEmitterForPosition(origin), first);
}

TEST_F(Emitters, TheListenersOwnEntitySoundsAtTheListener) {
    const vec3_t position = {40, 0, 0};
    const vec3_t axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Audio::UpdateEntityPosition(4, position);
    Audio::UpdateListener(4, axis);
    EXPECT_EQ(Audio::GetListenerEntity(), 4);
    ALfloat listener[3] = {};
    alGetListenerfv(AL_POSITION, listener);
    EXPECT_EQ(listener[0], 40.0f);
    ALfloat orientation[6] = {};
    alGetListenerfv(AL_ORIENTATION, orientation);
    EXPECT_EQ(orientation[0], 1.0f);
    EXPECT_EQ(orientation[5], 1.0f);

    auto sound = Play(Audio::GetEmitterForEntity(4));
    Placement own = PlacementOf(*sound);
    EXPECT_TRUE(own.relative);
    EXPECT_EQ(own.x, 0.0f);
    // The listener moves to another entity: the sound is positional again.
    Audio::UpdateListener(3, axis);
    Audio::UpdateSources();
    Placement other = PlacementOf(*sound);
    EXPECT_FALSE(other.relative);
    EXPECT_EQ(other.x, 40.0f);
    // Out of range: nothing changes.
    Audio::UpdateListener(Audio::MAX_GENTITIES, axis);
    Audio::UpdateListener(-1, axis);
    EXPECT_EQ(Audio::GetListenerEntity(), 3);
}

TEST_F(Emitters, AnEntityEmitterGoesWithItsLastSound) {
    auto sound = Play(Audio::GetEmitterForEntity(3), "sound/short");
    std::weak_ptr<Audio::Emitter> emitter = sound->GetEmitter();
    Audio::UpdateEmitters();
    EXPECT_FALSE(emitter.expired());
    ASSERT_TRUE(AudioTest::WaitStopped(sound->GetSource().Name()));
    Audio::UpdateSources();
    sound.reset();
    Audio::UpdateEmitters();
    EXPECT_TRUE(emitter.expired());
    auto next = Audio::GetEmitterForEntity(3);
    EXPECT_EQ(next->GetEntityNum(), 3);
}

} // namespace
