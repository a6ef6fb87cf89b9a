// The source pool, the choice of a source, the gain fades and the three kinds
// of sound.
#include "engine/audio/Sound.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/AudioPrivate.h"
#include "engine/audio/Emitter.h"
#include "engine/audio/Sample.h"

namespace Audio {

namespace {

// Plays sounds on a fixed pool of source records. AttachSourceAndPlay picks a record, lets the
// sound and its emitter set up the source, and starts it. UpdateSources then moves the gain by a
// step, runs the sound's own update and frees the record once the sound has ended. Ending takes
// two steps: Stop clears playing_, while the record stays active until UpdateSources or
// ShutdownSources releases it.
std::unique_ptr<SourceRecord[]> pool;

SourceRecord* ChooseRecord() {
    for (int i = 0; i < MAX_SOURCES; i++) {
        if (!pool[i].active) return &pool[i];
    }
    SourceRecord* best = nullptr;
    for (int i = 0; i < MAX_SOURCES; i++) {
        // Records of priority 2 or more are not taken over. Among the rest, the strict comparison
        // below keeps the first of equals, and the result is null if none is left.
        if (pool[i].priority >= 2) continue;
        if (!best || pool[i].priority < best->priority) best = &pool[i];
    }
    return best;
}

// Fifty single-precision steps of 0.02 leave a few 1e-7 of the way: that
// rest counts as arrived, so a fade from 1 to 0 takes 50 frames.
constexpr float FADE_SLACK = 1e-5f;

// Returns the target itself when it is within a step, so callers may compare for equality. From
// 0.05 to 0 the gains are 0.03, 0.01 and 0.
float FadeTowards(float gain, float target) {
    if (std::fabs(gain - target) <= GAIN_FADE_STEP + FADE_SLACK) return target;
    return gain > target ? gain - GAIN_FADE_STEP : gain + GAIN_FADE_STEP;
}

} // namespace

float SliderToAmplitude(float slider) {
    // 2.3025851 is the natural logarithm of 10, so this is ten to the power of a third of the
    // bracket, shifted down so that a slider at 0 gives about 0.
    return std::exp((slider * slider - 0.1871081f) * 0.33333334f * 2.3025851f) - 0.8662248f;
}

void Sound::Stop() {
    // An ended sound still points at its record, which may be playing another sound by now; this
    // test keeps it from stopping that one.
    if (!playing_) return;
    record_->source.Stop();
    playing_ = false;
}

float Sound::TargetGain() const { return SliderToAmplitude(effectsVolume.Get()) * volume_ * categoryVolume_; }

void Sound::FollowEffectsVolume() { categoryVolume_ = effectsVolume.Get(); }

void OneShotSound::SetupSource(AL::Source& source) {
    source.SetBuffer(sample_->GetBuffer());
    FollowEffectsVolume();
}

void OneShotSound::Update() {
    if (GetSource().IsStopped()) {
        Stop();
        return;
    }
    FollowEffectsVolume();
}

void LoopingSound::SetupSource(AL::Source& source) {
    // Looping stays off for the leading sample, as a looping source would not stop by itself and
    // Update could not tell when to switch.
    if (leadingSample_) {
        source.SetBuffer(leadingSample_->GetBuffer());
    } else {
        source.SetLooping(true);
        if (loopingSample_) source.SetBuffer(loopingSample_->GetBuffer());
    }
    FollowEffectsVolume();
}

void LoopingSound::Update() {
    // Returning here keeps FollowEffectsVolume from raising the category volume again, which would
    // undo the fade. The exact comparison works because FadeTowards ends on the target itself.
    if (fadingOut_) {
        if (GetCurrentGain() == 0.0f) Stop();
        return;
    }
    if (leadingSample_ && GetSource().IsStopped()) {
        AL::Source& source = GetSource();
        source.SetLooping(true);
        if (loopingSample_) source.SetBuffer(loopingSample_->GetBuffer());
        source.Play();
        // Dropping the leading sample makes the switch happen once.
        leadingSample_.reset();
    }
    FollowEffectsVolume();
}

void LoopingSound::FadeOutAndDie() {
    fadingOut_ = true;
    // A category volume of 0 makes TargetGain 0 whatever the slider says, and UpdateSources does
    // the fading.
    SetCategoryVolume(0.0f);
}

void StreamingSound::Update() {
    AL::Source& source = GetSource();
    for (;;) {
        ALint processed = 0;
        alGetSourcei(source.Name(), AL_BUFFERS_PROCESSED, &processed);
        AL::CheckCall(__LINE__);
        if (processed <= 0) break;
        source.PopBuffer();
    }
    // Buffers still waiting or playing keep the stream alive. A stream with nothing queued ends
    // here, so the first buffer must be appended before the next update.
    if (source.GetNumQueuedBuffers() == 0) Stop();
}

void StreamingSound::AppendBuffer(AL::Buffer buffer) {
    if (!IsPlaying()) return;
    AL::Source& source = GetSource();
    source.QueueBuffer(std::move(buffer));
    if (source.IsStopped()) source.Play();
}

void InitSources() {
    if (pool) return;
    pool.reset(new SourceRecord[MAX_SOURCES]);
}

void ShutdownSources() {
    if (!pool) return;
    for (int i = MAX_SOURCES - 1; i >= 0; i--) {
        SourceRecord& record = pool[i];
        // Stopped first, because OpenAL does not release queued buffers that are still pending on
        // a playing source.
        if (record.usingSound) record.usingSound->Stop();
        record.usingSound.reset();
        record.active = false;
        record.source.RemoveAllQueuedBuffers();
    }
    pool.reset();
}

bool SourcesExist() { return pool != nullptr; }

SourceRecord& GetSourceRecord(int index) { return pool[index]; }

void AttachSourceAndPlay(std::shared_ptr<Emitter> emitter, std::shared_ptr<Sound> sound) {
    if (!pool) return;
    SourceRecord* record = ChooseRecord();
    if (!record) return;
    AL::Source& source = record->source;
    if (record->active) {
        source.Stop();
        source.RemoveAllQueuedBuffers();
        // The displaced sound must count as ended before its source is reused, or its later Stop
        // would silence the new sound.
        record->usingSound->playing_ = false;
        record->usingSound.reset();
    }
    // Detaches what the last sound left, so that the source can take either a single buffer or a
    // queue.
    alSourcei(source.Name(), AL_BUFFER, 0);
    AL::CheckCall(__LINE__);
    sound->emitter_ = std::move(emitter);
    sound->record_ = record;
    // Must come before SetupSource, which turns looping on for the sounds that need it.
    source.SetLooping(false);
    sound->SetupSource(source);
    alSourcef(source.Name(), AL_REFERENCE_DISTANCE, SOURCE_REFERENCE_DISTANCE);
    AL::CheckCall(__LINE__);
    sound->emitter_->SetupSound(*sound);
    sound->emitter_->UpdateSound(*sound);
    record->usingSound = sound;
    record->priority = 1;
    record->active = true;
    // Read after SetupSource, which may set the category volume. The sound starts at its target
    // gain, with no fade in.
    sound->currentGain_ = sound->TargetGain();
    source.SetGain(sound->currentGain_);
    source.Play();
    sound->playing_ = true;
}

void UpdateSources() {
    if (!pool) return;
    for (int i = 0; i < MAX_SOURCES; i++) {
        SourceRecord& record = pool[i];
        if (!record.active) continue;
        std::shared_ptr<Sound> sound = record.usingSound;
        if (sound->playing_) {
            sound->currentGain_ = FadeTowards(sound->currentGain_, sound->TargetGain());
            record.source.SetGain(sound->currentGain_);
            // Runs after the gain step, so a fading loop stops in the same frame in which it
            // reaches 0.
            sound->Update();
            if (sound->playing_) sound->emitter_->UpdateSound(*sound);
        }
        // Tested again rather than in an else, so a sound that ended during this update frees its
        // source at once.
        if (!sound->playing_) {
            record.active = false;
            record.usingSound.reset();
        }
    }
}

void StopAllSources() {
    if (!pool) return;
    for (int i = 0; i < MAX_SOURCES; i++) {
        if (pool[i].active) pool[i].usingSound->Stop();
    }
}

} // namespace Audio
