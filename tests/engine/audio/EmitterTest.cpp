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

namespace {

// Of the recorded output, the loudest sample in the window from `from` to
// `to` milliseconds after the last sample of a sound.
int TailPeak(const std::vector<int16_t>& out, size_t soundEnd, int from, int to) {
    int peak = 0;
    for (size_t i = soundEnd + from * 48; i < soundEnd + to * 48 && i < out.size(); i++)
        peak = std::max(peak, std::abs(int(out[i])));
    return peak;
}

// Positional sounds send to the reverb slots and leave a reverberation tail;
// local sounds on the same, reused source send to none and stop dead.
TEST_F(Emitters, OnlyPositionalSoundsReverberate) {
    Cvar::SetValue("audio.volume.master", "1");
    Cvar::SetValue("audio.volume.effects", "1");
    const vec3_t here = {0, 0, 0};
    std::vector<bool> positional = {false, true, false};
    for (bool p : positional) {
        std::shared_ptr<Audio::Emitter> emitter = Audio::GetLocalEmitter();
        if (p) emitter = Audio::GetEmitterForPosition(here);
        auto sound = Play(emitter, "sound/short");
        ASSERT_EQ(sound->GetRecord(), &Audio::GetSourceRecord(0));
        Audio::Update();
        ASSERT_TRUE(AudioTest::WaitStopped(sound->GetSource().Name()));
        Audio::Update();
        // Room for the generic preset's tail to die away.
        std::this_thread::sleep_for(std::chrono::milliseconds(p ? 1800 : 500));
    }
    Audio::Shutdown();
    std::vector<int16_t> out = AudioTest::ReadWaveOutput();
    // The three tones, in order, each 50 ms long.
    size_t pos = 0;
    for (size_t n = 0; n < positional.size(); n++) {
        SCOPED_TRACE(n);
        while (pos < out.size() && std::abs(out[pos]) < 3000) pos++;
        ASSERT_LT(pos, out.size()) << "tone not heard";
        size_t end = pos + 2400;
        int tail = TailPeak(out, end, 60, 400);
        if (positional[n]) {
            EXPECT_GT(tail, 100) << "no reverberation";
        } else {
            EXPECT_LT(tail, 30) << "a local sound reverberates";
        }
        pos = end + 450 * 48;
        if (positional[n]) pos = end + 1700 * 48;
    }
}

} // namespace
