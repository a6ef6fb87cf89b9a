// Sounds and the pool of 128 OpenAL sources they play on: one-shot samples,
// looping samples with an optional leading sample, and streams fed buffer by
// buffer. A sound gets a source when it starts and gives it back when it
// ends; a stopped sound never plays again. Main thread only, with the
// context current.
#pragma once

#include <memory>
#include <utility>

#include "engine/audio/ALObjects.h"

namespace Audio {

class Emitter;
class Sample;
class Sound;

constexpr int MAX_SOURCES = 128;
// What a playing sound's gain moves towards its target per frame.
constexpr float GAIN_FADE_STEP = 0.02f;
// Every source's distance of full gain.
constexpr float SOURCE_REFERENCE_DISTANCE = 120.0f;

struct SourceRecord {
    AL::Source source;
    std::shared_ptr<Sound> usingSound;
    bool active = false;
    int priority = 0;
};

// The volume curve of the sliders: 0 gives 0, 0.5 about 0.183, 1 gives 1.
float SliderToAmplitude(float slider);

class Sound {
public:
    virtual ~Sound() = default;
    // Attaches what the source plays, once, when the sound gets it.
    virtual void SetupSource(AL::Source& source) = 0;
    // Once per frame while the sound plays; ends it when it has finished.
    virtual void Update() = 0;

    bool IsPlaying() const { return playing_; }
    // Stops the source and ends the sound; nothing when it does not play.
    void Stop();
    float GetCurrentGain() const { return currentGain_; }
    float GetCategoryVolume() const { return categoryVolume_; }
    void SetCategoryVolume(float volume) { categoryVolume_ = volume; }
    // The gain the frame update moves towards.
    float TargetGain() const;
    // The record it plays on, and its source; only while it plays.
    SourceRecord* GetRecord() const { return record_; }
    AL::Source& GetSource() const { return record_->source; }
    const std::shared_ptr<Emitter>& GetEmitter() const { return emitter_; }

protected:
    // The effects volume, read again every frame by the sample sounds.
    void FollowEffectsVolume();
    void MarkStopped() { playing_ = false; }

private:
    friend void AttachSourceAndPlay(std::shared_ptr<Emitter> emitter, std::shared_ptr<Sound> sound);
    friend void UpdateSources();
    float volume_ = 1.0f;
    float categoryVolume_ = 1.0f;
    float currentGain_ = 1.0f;
    bool playing_ = false;
    std::shared_ptr<Emitter> emitter_;
    SourceRecord* record_ = nullptr;
};

class OneShotSound : public Sound {
public:
    explicit OneShotSound(std::shared_ptr<Sample> sample) : sample_(std::move(sample)) {}
    void SetupSource(AL::Source& source) override;
    void Update() override;

private:
    std::shared_ptr<Sample> sample_;
};

class LoopingSound : public Sound {
public:
    // Either sample may be null; the leading one plays once first.
    LoopingSound(std::shared_ptr<Sample> loopingSample, std::shared_ptr<Sample> leadingSample)
        : loopingSample_(std::move(loopingSample)), leadingSample_(std::move(leadingSample)) {}
    void SetupSource(AL::Source& source) override;
    void Update() override;
    // Fades to silence over the next frames, then stops.
    void FadeOutAndDie();
    bool IsFadingOut() const { return fadingOut_; }

private:
    std::shared_ptr<Sample> loopingSample_;
    std::shared_ptr<Sample> leadingSample_;
    bool fadingOut_ = false;
};

class StreamingSound : public Sound {
public:
    void SetupSource(AL::Source&) override {}
    // Deletes the played buffers; ends the stream once its queue is empty.
    void Update() override;
    // Queues a filled buffer, restarting a source that ran dry; a stream
    // that no longer plays deletes it.
    void AppendBuffer(AL::Buffer buffer);
};

// Creates the 128 sources; nothing when they exist.
void InitSources();
// Ends every sound and deletes the sources, last first.
void ShutdownSources();
bool SourcesExist();
// Record 0..127; only while the pool exists.
SourceRecord& GetSourceRecord(int index);

// Starts the sound on a free source, else on the one of lowest priority
// (record 0 when all are equal); the sound stays silent when none qualifies.
void AttachSourceAndPlay(std::shared_ptr<Emitter> emitter, std::shared_ptr<Sound> sound);
// Gain fades, the sounds' and emitters' updates, and the release of the
// sources of ended sounds; once per frame.
void UpdateSources();
// Stops every playing sound; their sources come back in the next update.
void StopAllSources();

} // namespace Audio
