// The standard EFX reverb presets, the three reverb slots and the
// "testReverb" test. The preset values come from OpenAL Soft's own list.
#include "engine/audio/Reverb.h"

#include <AL/efx-presets.h>

#include <algorithm>
#include <cassert>
#include <unordered_map>

#include "engine/audio/Audio.h"
#include "engine/audio/AudioPrivate.h"

namespace Audio {

namespace {

// Keeps reverb parameters in a table under lower-case names and loads them into three OpenAL
// effect slots, each with an intensity ratio. InitReverbSlots fills the table and makes the effect
// slots; from then on a request goes from SetReverb through ApplyReverbPreset to LoadInto. Outside
// a test, a slot's presetName must match the effect it holds, because an equal name skips the
// load. While testRunning is set, requests change only the name and requestedRatio, and
// StopReverbTest replays them.
struct NamedPreset {
    const char* name;
    EFXEAXREVERBPROPERTIES properties;
};

// One word gives both the key text and the macro holding the values: CAVE becomes "CAVE" and
// EFX_REVERB_PRESET_CAVE, so the two cannot drift apart.
#define ORVANE_PRESET(NAME) {#NAME, EFX_REVERB_PRESET_##NAME}
const NamedPreset standardPresets[] = {
    ORVANE_PRESET(GENERIC),
    ORVANE_PRESET(PADDEDCELL),
    ORVANE_PRESET(ROOM),
    ORVANE_PRESET(BATHROOM),
    ORVANE_PRESET(LIVINGROOM),
    ORVANE_PRESET(STONEROOM),
    ORVANE_PRESET(AUDITORIUM),
    ORVANE_PRESET(CONCERTHALL),
    ORVANE_PRESET(CAVE),
    ORVANE_PRESET(ARENA),
    ORVANE_PRESET(HANGAR),
    ORVANE_PRESET(CARPETEDHALLWAY),
    ORVANE_PRESET(HALLWAY),
    ORVANE_PRESET(STONECORRIDOR),
    ORVANE_PRESET(ALLEY),
    ORVANE_PRESET(FOREST),
    ORVANE_PRESET(CITY),
    ORVANE_PRESET(MOUNTAINS),
    ORVANE_PRESET(QUARRY),
    ORVANE_PRESET(PLAIN),
    ORVANE_PRESET(PARKINGLOT),
    ORVANE_PRESET(SEWERPIPE),
    ORVANE_PRESET(UNDERWATER),
    ORVANE_PRESET(DRUGGED),
    ORVANE_PRESET(DIZZY),
    ORVANE_PRESET(PSYCHOTIC),
    ORVANE_PRESET(CASTLE_SMALLROOM),
    ORVANE_PRESET(CASTLE_SHORTPASSAGE),
    ORVANE_PRESET(CASTLE_MEDIUMROOM),
    ORVANE_PRESET(CASTLE_LARGEROOM),
    ORVANE_PRESET(CASTLE_LONGPASSAGE),
    ORVANE_PRESET(CASTLE_HALL),
    ORVANE_PRESET(CASTLE_CUPBOARD),
    ORVANE_PRESET(CASTLE_COURTYARD),
    ORVANE_PRESET(CASTLE_ALCOVE),
    ORVANE_PRESET(FACTORY_SMALLROOM),
    ORVANE_PRESET(FACTORY_SHORTPASSAGE),
    ORVANE_PRESET(FACTORY_MEDIUMROOM),
    ORVANE_PRESET(FACTORY_LARGEROOM),
    ORVANE_PRESET(FACTORY_LONGPASSAGE),
    ORVANE_PRESET(FACTORY_HALL),
    ORVANE_PRESET(FACTORY_CUPBOARD),
    ORVANE_PRESET(FACTORY_COURTYARD),
    ORVANE_PRESET(FACTORY_ALCOVE),
    ORVANE_PRESET(ICEPALACE_SMALLROOM),
    ORVANE_PRESET(ICEPALACE_SHORTPASSAGE),
    ORVANE_PRESET(ICEPALACE_MEDIUMROOM),
    ORVANE_PRESET(ICEPALACE_LARGEROOM),
    ORVANE_PRESET(ICEPALACE_LONGPASSAGE),
    ORVANE_PRESET(ICEPALACE_HALL),
    ORVANE_PRESET(ICEPALACE_CUPBOARD),
    ORVANE_PRESET(ICEPALACE_COURTYARD),
    ORVANE_PRESET(ICEPALACE_ALCOVE),
    ORVANE_PRESET(SPACESTATION_SMALLROOM),
    ORVANE_PRESET(SPACESTATION_SHORTPASSAGE),
    ORVANE_PRESET(SPACESTATION_MEDIUMROOM),
    ORVANE_PRESET(SPACESTATION_LARGEROOM),
    ORVANE_PRESET(SPACESTATION_LONGPASSAGE),
    ORVANE_PRESET(SPACESTATION_HALL),
    ORVANE_PRESET(SPACESTATION_CUPBOARD),
    ORVANE_PRESET(SPACESTATION_ALCOVE),
    ORVANE_PRESET(WOODEN_SMALLROOM),
    ORVANE_PRESET(WOODEN_SHORTPASSAGE),
    ORVANE_PRESET(WOODEN_MEDIUMROOM),
    ORVANE_PRESET(WOODEN_LARGEROOM),
    ORVANE_PRESET(WOODEN_LONGPASSAGE),
    ORVANE_PRESET(WOODEN_HALL),
    ORVANE_PRESET(WOODEN_CUPBOARD),
    ORVANE_PRESET(WOODEN_COURTYARD),
    ORVANE_PRESET(WOODEN_ALCOVE),
    ORVANE_PRESET(SPORT_EMPTYSTADIUM),
    ORVANE_PRESET(SPORT_SQUASHCOURT),
    ORVANE_PRESET(SPORT_SMALLSWIMMINGPOOL),
    ORVANE_PRESET(SPORT_LARGESWIMMINGPOOL),
    ORVANE_PRESET(SPORT_GYMNASIUM),
    ORVANE_PRESET(SPORT_FULLSTADIUM),
    ORVANE_PRESET(SPORT_STADIUMTANNOY),
    ORVANE_PRESET(PREFAB_WORKSHOP),
    ORVANE_PRESET(PREFAB_SCHOOLROOM),
    ORVANE_PRESET(PREFAB_PRACTISEROOM),
    ORVANE_PRESET(PREFAB_OUTHOUSE),
    ORVANE_PRESET(PREFAB_CARAVAN),
    ORVANE_PRESET(DOME_TOMB),
    ORVANE_PRESET(PIPE_SMALL),
    ORVANE_PRESET(DOME_SAINTPAULS),
    ORVANE_PRESET(PIPE_LONGTHIN),
    ORVANE_PRESET(PIPE_LARGE),
    ORVANE_PRESET(PIPE_RESONANT),
    ORVANE_PRESET(OUTDOORS_BACKYARD),
    ORVANE_PRESET(OUTDOORS_ROLLINGPLAINS),
    ORVANE_PRESET(OUTDOORS_DEEPCANYON),
    ORVANE_PRESET(OUTDOORS_CREEK),
    ORVANE_PRESET(OUTDOORS_VALLEY),
    ORVANE_PRESET(MOOD_HEAVEN),
    ORVANE_PRESET(MOOD_HELL),
    ORVANE_PRESET(MOOD_MEMORY),
    ORVANE_PRESET(DRIVING_COMMENTATOR),
    ORVANE_PRESET(DRIVING_PITGARAGE),
    ORVANE_PRESET(DRIVING_INCAR_RACER),
    ORVANE_PRESET(DRIVING_INCAR_SPORTS),
    ORVANE_PRESET(DRIVING_INCAR_LUXURY),
    ORVANE_PRESET(DRIVING_FULLGRANDSTAND),
    ORVANE_PRESET(DRIVING_EMPTYGRANDSTAND),
    ORVANE_PRESET(DRIVING_TUNNEL),
    ORVANE_PRESET(CITY_STREETS),
    ORVANE_PRESET(CITY_SUBWAY),
    ORVANE_PRESET(CITY_MUSEUM),
    ORVANE_PRESET(CITY_LIBRARY),
    ORVANE_PRESET(CITY_UNDERPASS),
    ORVANE_PRESET(CITY_ABANDONED),
    ORVANE_PRESET(DUSTYROOM),
    ORVANE_PRESET(CHAPEL),
    ORVANE_PRESET(SMALLWATERROOM),
};
#undef ORVANE_PRESET

// The values are matched to ReverbPreset by position, and all but the last are floats, so a
// swapped pair would still compile. The order here must follow the struct's. The two pan vectors
// of the EFX struct are left out.
ReverbPreset FromProperties(const EFXEAXREVERBPROPERTIES& p) {
    return {p.flDensity,         p.flDiffusion,           p.flGain,         p.flGainHF,          p.flGainLF,
            p.flDecayTime,       p.flDecayHFRatio,        p.flDecayLFRatio, p.flReflectionsGain, p.flReflectionsDelay,
            p.flLateReverbGain,  p.flLateReverbDelay,     p.flEchoTime,     p.flEchoDepth,       p.flModulationTime,
            p.flModulationDepth, p.flAirAbsorptionGainHF, p.flHFReference,  p.flLFReference,     p.iDecayHFLimit != 0};
}

// Nothing is erased from the table, and an unordered_map keeps its elements in place when it
// grows, so the pointers FindReverbPreset hands out stay valid.
std::unordered_map<std::string, ReverbPreset>& PresetTable() {
    static std::unordered_map<std::string, ReverbPreset> table;
    return table;
}

ReverbSlot reverbSlots[NUM_REVERB_SLOTS];
bool testRunning = false;

// Without an effect slot nothing is loaded, though the caller still records the name and ratios.
// The effect can be local because OpenAL copies its parameters into the slot when it is attached.
void LoadInto(AL::EffectSlot* slot, const ReverbPreset& preset) {
    if (!slot) return;
    AL::Effect effect;
    effect.ApplyReverbParameters(preset);
    slot->SetEffect(effect);
}

} // namespace

void InitReverbPresets() {
    static bool filled = false;
    if (filled) return;
    filled = true;
    // CASTLE_HALL is stored as "castle_hall", the form that lookups must use.
    for (const NamedPreset& p : standardPresets)
        PresetTable().emplace(Str::ToLower(p.name), FromProperties(p.properties));
}

// The case is not folded here: "cave" is found, "Cave" gives null.
const ReverbPreset* FindReverbPreset(Str::StringRef name) {
    auto it = PresetTable().find(name.str());
    return it == PresetTable().end() ? nullptr : &it->second;
}

std::vector<std::string> ReverbPresetNames() {
    std::vector<std::string> names;
    for (const auto& entry : PresetTable()) names.push_back(entry.first);
    std::sort(names.begin(), names.end());
    return names;
}

ReverbSlot& GetReverbSlot(int index) {
    // The assertion is gone in builds with NDEBUG, so callers must keep the index in 0..2
    // themselves, as SetReverb does.
    assert(index >= 0 && index < NUM_REVERB_SLOTS && "reverb slot out of range");
    return reverbSlots[index];
}

void InitReverbSlots() {
    // The table has to be filled first, since the result of the lookup below is dereferenced
    // without a test.
    InitReverbPresets();
    const ReverbPreset* generic = FindReverbPreset("generic");
    AL::Effect effect;
    effect.ApplyReverbParameters(*generic);
    for (ReverbSlot& slot : reverbSlots) {
        // A slot that already has its effect slot keeps its preset and ratios when this runs
        // again.
        if (slot.effectSlot) continue;
        slot.effectSlot.reset(new AL::EffectSlot);
        slot.effectSlot->SetEffect(effect);
        slot.effectSlot->SetGain(1.0f);
        // The name must go with the effect just set: a stale one kept from before a shutdown would
        // make ApplyReverbPreset skip a load that is needed.
        slot.presetName = "generic";
        slot.appliedRatio = slot.requestedRatio = 1.0f;
    }
}

void ShutdownReverbSlots() {
    for (ReverbSlot& slot : reverbSlots) slot.effectSlot.reset();
    testRunning = false;
}

void ApplyReverbPreset(int index, std::string name, float ratio) {
    ReverbSlot& slot = GetReverbSlot(index);
    // appliedRatio is left alone here, so the levels of the test stay as they are until
    // StopReverbTest.
    if (testRunning) {
        // The test owns the effects; what is asked for now applies when it stops.
        if (name != slot.presetName) slot.presetName = std::move(name);
        slot.requestedRatio = ratio;
        return;
    }
    // Silence keeps the loaded effect: with "cave" in the slot, "none" turns into "cave" at ratio
    // 0 and takes the branch below. A later "cave" at 0.5 then needs no load.
    if (name == "none") {
        name = slot.presetName;
        ratio = 0.0f;
    }
    if (name == slot.presetName) {
        slot.appliedRatio = slot.requestedRatio = ratio;
        return;
    }
    const ReverbPreset* preset = FindReverbPreset(name);
    // Returning before anything is stored leaves the old preset sounding at its old ratio.
    if (!preset) {
        audioLogger.Warn("Reverb preset '%s' doesn't exist.", name);
        return;
    }
    LoadInto(slot.effectSlot.get(), *preset);
    slot.presetName = std::move(name);
    slot.appliedRatio = slot.requestedRatio = ratio;
}

void SetReverb(int slot, std::string name, float ratio) {
    // The cast lets one comparison reject both ends: -1 becomes a huge unsigned number, which is
    // not below 3.
    if (static_cast<unsigned>(slot) >= NUM_REVERB_SLOTS || !IsInitialized()) return;
    ApplyReverbPreset(slot, std::move(name), ratio);
}

bool StartReverbTest(Str::StringRef name) {
    if (name == "none") {
        testRunning = true;
        // Only the applied ratios drop to 0. The requested ones stay, as StopReverbTest needs them
        // to bring the levels back.
        for (ReverbSlot& slot : reverbSlots) slot.appliedRatio = 0.0f;
        return true;
    }
    const ReverbPreset* preset = FindReverbPreset(name);
    // The lookup comes before any change, so an unknown name also leaves a test that is already
    // running as it was.
    if (!preset) return false;
    testRunning = true;
    // With the other two slots at 0, the tested preset is heard alone, at half intensity.
    reverbSlots[0].appliedRatio = 0.5f;
    reverbSlots[1].appliedRatio = 0.0f;
    reverbSlots[2].appliedRatio = 0.0f;
    // presetName is not changed, so from here until the test stops slot 0 holds an effect other
    // than the one it names.
    LoadInto(reverbSlots[0].effectSlot.get(), *preset);
    return true;
}

void StopReverbTest() {
    // Cleared before the loop, or ApplyReverbPreset would just record the requests again.
    testRunning = false;
    for (int i = 0; i < NUM_REVERB_SLOTS; i++) {
        // With the name taken out, the requested preset is loaded again.
        std::string name = std::move(reverbSlots[i].presetName);
        // A moved-from string has no specified content, so it is emptied to make sure that a
        // preset's name differs from it and the load is not skipped.
        reverbSlots[i].presetName.clear();
        ApplyReverbPreset(i, std::move(name), reverbSlots[i].requestedRatio);
    }
}

bool IsReverbTestRunning() { return testRunning; }

} // namespace Audio
