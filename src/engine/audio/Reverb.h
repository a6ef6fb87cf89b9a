// The reverb presets and the three reverb slots that positional sounds send
// to: loading a named preset into a slot with an intensity ratio, and the
// state of a "testReverb" test. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/String.h"
#include "engine/audio/ALObjects.h"

namespace Audio {

// The parameters of one EFX reverb preset that the engine loads, in the order
// they are applied.
struct ReverbPreset {
    float density;
    float diffusion;
    float gain;
    float gainHF;
    float gainLF;
    float decayTime;
    float decayHFRatio;
    float decayLFRatio;
    float reflectionsGain;
    float reflectionsDelay;
    float lateReverbGain;
    float lateReverbDelay;
    float echoTime;
    float echoDepth;
    float modulationTime;
    float modulationDepth;
    float airAbsorptionGainHF;
    float hfReference;
    float lfReference;
    bool decayHFLimit;
};

constexpr int NUM_REVERB_SLOTS = 3;

struct ReverbSlot {
    // Present between InitReverbSlots and ShutdownReverbSlots.
    std::unique_ptr<AL::EffectSlot> effectSlot;
    // The preset last asked for; loaded unless a test runs.
    std::string presetName;
    // The frame update sets the slot gain to the intensity times this.
    float appliedRatio = 0.0f;
    float requestedRatio = 0.0f;
};

// Fills the table of the 113 standard presets on its first call only.
void InitReverbPresets();
// The preset stored under exactly that (lower-case) key, or null.
const ReverbPreset* FindReverbPreset(Str::StringRef name);
// Every key of the table, in ascending byte order.
std::vector<std::string> ReverbPresetNames();

ReverbSlot& GetReverbSlot(int index);
// Creates the three effect slots, each holding "generic" at gain 1 with both
// ratios 1. Needs a current context.
void InitReverbSlots();
// Deletes the effect slots (names and ratios stay) and ends a running test.
void ShutdownReverbSlots();

// Loads a preset into slot 0..2 ("none" silences the slot); while a test runs
// only the request is recorded. An unknown name is a warning and changes
// nothing.
void ApplyReverbPreset(int slot, std::string name, float ratio);
// The game module's request: ignored for slots outside 0..2 and while the
// audio engine is not running.
void SetReverb(int slot, std::string name, float ratio);

// "testReverb" with a preset name or "none": false (and nothing changed) when
// the name is no preset.
bool StartReverbTest(Str::StringRef name);
// "testReverb stop": loads what each slot last asked for.
void StopReverbTest();
bool IsReverbTestRunning();

} // namespace Audio
