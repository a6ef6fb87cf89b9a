// The reverb presets and slots on OpenAL Soft: the 113 standard presets and
// their values, each preset applied to an effect, the requests of the game
// module and of "testReverb", and the completion of its argument.
#include "engine/audio/Reverb.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/efx.h>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "engine/audio/AudioTestHelpers.h"
#include "engine/core/Command.h"

namespace {

using Audio::GetReverbSlot;

// The standard list's names as keys, in the list's order.
const std::vector<std::string> standardNames = {
    "generic",
    "paddedcell",
    "room",
    "bathroom",
    "livingroom",
    "stoneroom",
    "auditorium",
    "concerthall",
    "cave",
    "arena",
    "hangar",
    "carpetedhallway",
    "hallway",
    "stonecorridor",
    "alley",
    "forest",
    "city",
    "mountains",
    "quarry",
    "plain",
    "parkinglot",
    "sewerpipe",
    "underwater",
    "drugged",
    "dizzy",
    "psychotic",
    "castle_smallroom",
    "castle_shortpassage",
    "castle_mediumroom",
    "castle_largeroom",
    "castle_longpassage",
    "castle_hall",
    "castle_cupboard",
    "castle_courtyard",
    "castle_alcove",
    "factory_smallroom",
    "factory_shortpassage",
    "factory_mediumroom",
    "factory_largeroom",
    "factory_longpassage",
    "factory_hall",
    "factory_cupboard",
    "factory_courtyard",
    "factory_alcove",
    "icepalace_smallroom",
    "icepalace_shortpassage",
    "icepalace_mediumroom",
    "icepalace_largeroom",
    "icepalace_longpassage",
    "icepalace_hall",
    "icepalace_cupboard",
    "icepalace_courtyard",
    "icepalace_alcove",
    "spacestation_smallroom",
    "spacestation_shortpassage",
    "spacestation_mediumroom",
    "spacestation_largeroom",
    "spacestation_longpassage",
    "spacestation_hall",
    "spacestation_cupboard",
    "spacestation_alcove",
    "wooden_smallroom",
    "wooden_shortpassage",
    "wooden_mediumroom",
    "wooden_largeroom",
    "wooden_longpassage",
    "wooden_hall",
    "wooden_cupboard",
    "wooden_courtyard",
    "wooden_alcove",
    "sport_emptystadium",
    "sport_squashcourt",
    "sport_smallswimmingpool",
    "sport_largeswimmingpool",
    "sport_gymnasium",
    "sport_fullstadium",
    "sport_stadiumtannoy",
    "prefab_workshop",
    "prefab_schoolroom",
    "prefab_practiseroom",
    "prefab_outhouse",
    "prefab_caravan",
    "dome_tomb",
    "pipe_small",
    "dome_saintpauls",
    "pipe_longthin",
    "pipe_large",
    "pipe_resonant",
    "outdoors_backyard",
    "outdoors_rollingplains",
    "outdoors_deepcanyon",
    "outdoors_creek",
    "outdoors_valley",
    "mood_heaven",
    "mood_hell",
    "mood_memory",
    "driving_commentator",
    "driving_pitgarage",
    "driving_incar_racer",
    "driving_incar_sports",
    "driving_incar_luxury",
    "driving_fullgrandstand",
    "driving_emptygrandstand",
    "driving_tunnel",
    "city_streets",
    "city_subway",
    "city_museum",
    "city_library",
    "city_underpass",
    "city_abandoned",
    "dustyroom",
    "chapel",
    "smallwaterroom",
};

// Filling the table a second time must leave it as it was: the names are compared as a whole, so a
// doubled entry would make the list too long. The names come back in byte order and not in the
// order of the standard list, which is why a sorted copy is compared.
TEST(ReverbPresets, TheStandardList) {
    Audio::InitReverbPresets();
    Audio::InitReverbPresets();
    std::vector<std::string> sorted = standardNames;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted.size(), 113u);
    EXPECT_EQ(Audio::ReverbPresetNames(), sorted);
    for (const std::string& name : standardNames) EXPECT_NE(Audio::FindReverbPreset(name), nullptr) << name;
    // A lookup takes the exact key: another case, a trailing space, or a space in place of the
    // underscore finds nothing. "none" and "stop" have meanings of their own in the requests and
    // in the command, so neither may turn up as a preset.
    for (const char* name : {"GENERIC", "Generic", "generic ", "", "none", "stop", "castle smallroom"})
        EXPECT_EQ(Audio::FindReverbPreset(name), nullptr) << name;
}

TEST(ReverbPresets, ValuesOfTheList) {
    Audio::InitReverbPresets();
    const Audio::ReverbPreset* generic = Audio::FindReverbPreset("generic");
    ASSERT_NE(generic, nullptr);
    // The 19 values stand in the order of the preset's float members, from density to lfReference,
    // and are compared by position. A member added, removed or moved there has to be matched here.
    // The index printed on a failure counts from density, so 5 is the decay time of 1.49.
    const float genericFloats[] = {1.0f,    1.0f,   0.3162f, 0.8913f, 1.0f,  1.49f, 0.83f,   1.0f, 0.05f, 0.007f,
                                   1.2589f, 0.011f, 0.25f,   0.0f,    0.25f, 0.0f,  0.9943f, 5000, 250};
    const float* g = &generic->density;
    for (size_t i = 0; i < sizeof(genericFloats) / sizeof(float); i++) EXPECT_FLOAT_EQ(g[i], genericFloats[i]) << i;
    EXPECT_TRUE(generic->decayHFLimit);

    // Unlike generic, this preset has the decay limit off and a strong modulation (4.0 and 1.0
    // against 0.25 and 0.0), so a table that repeated the first entry's values would fail here.
    const Audio::ReverbPreset* psychotic = Audio::FindReverbPreset("psychotic");
    ASSERT_NE(psychotic, nullptr);
    EXPECT_FLOAT_EQ(psychotic->modulationTime, 4.0f);
    EXPECT_FLOAT_EQ(psychotic->modulationDepth, 1.0f);
    EXPECT_FALSE(psychotic->decayHFLimit);
    // Its reference frequencies are not the 5000 and 250 of generic, which shows that the last two
    // columns are read for each preset.
    const Audio::ReverbPreset* alcove = Audio::FindReverbPreset("spacestation_alcove");
    ASSERT_NE(alcove, nullptr);
    EXPECT_FLOAT_EQ(alcove->hfReference, 3316.1001f);
    EXPECT_FLOAT_EQ(alcove->lfReference, 458.2f);
}

// Gives each test an open OpenAL context and freshly started slots. The base class has to come
// first in SetUp and last in TearDown, because the slots own OpenAL objects that need the context
// both when they are made and when they are deleted.
class ReverbTest : public AudioTest::OpenALTest {
protected:
    void SetUp() override {
        AudioTest::OpenALTest::SetUp();
        // Set before the slots are started, so that their creation already runs with it on.
        Cvar::SetValue("audio.al.checkAllCalls", "on");
        Audio::InitReverbSlots();
    }
    void TearDown() override {
        Audio::ShutdownReverbSlots();
        AudioTest::OpenALTest::TearDown();
    }
};

// Every preset loads into an effect without an OpenAL error, each field into
// its own parameter; the pans and the room rolloff keep their defaults.
TEST_F(ReverbTest, EveryPresetAppliesToAnEffect) {
    // Pairs each float parameter with a pointer to its member, so that one loop can compare them
    // all. Two swapped members in the code that applies a preset show up as soon as a preset has
    // different values in them. A new float member needs a row here, or it goes unchecked.
    const struct {
        ALenum param;
        float Audio::ReverbPreset::*field;
    } params[] = {
        {AL_EAXREVERB_DENSITY, &Audio::ReverbPreset::density},
        {AL_EAXREVERB_DIFFUSION, &Audio::ReverbPreset::diffusion},
        {AL_EAXREVERB_GAIN, &Audio::ReverbPreset::gain},
        {AL_EAXREVERB_GAINHF, &Audio::ReverbPreset::gainHF},
        {AL_EAXREVERB_GAINLF, &Audio::ReverbPreset::gainLF},
        {AL_EAXREVERB_DECAY_TIME, &Audio::ReverbPreset::decayTime},
        {AL_EAXREVERB_DECAY_HFRATIO, &Audio::ReverbPreset::decayHFRatio},
        {AL_EAXREVERB_DECAY_LFRATIO, &Audio::ReverbPreset::decayLFRatio},
        {AL_EAXREVERB_REFLECTIONS_GAIN, &Audio::ReverbPreset::reflectionsGain},
        {AL_EAXREVERB_REFLECTIONS_DELAY, &Audio::ReverbPreset::reflectionsDelay},
        {AL_EAXREVERB_LATE_REVERB_GAIN, &Audio::ReverbPreset::lateReverbGain},
        {AL_EAXREVERB_LATE_REVERB_DELAY, &Audio::ReverbPreset::lateReverbDelay},
        {AL_EAXREVERB_ECHO_TIME, &Audio::ReverbPreset::echoTime},
        {AL_EAXREVERB_ECHO_DEPTH, &Audio::ReverbPreset::echoDepth},
        {AL_EAXREVERB_MODULATION_TIME, &Audio::ReverbPreset::modulationTime},
        {AL_EAXREVERB_MODULATION_DEPTH, &Audio::ReverbPreset::modulationDepth},
        {AL_EAXREVERB_AIR_ABSORPTION_GAINHF, &Audio::ReverbPreset::airAbsorptionGainHF},
        {AL_EAXREVERB_HFREFERENCE, &Audio::ReverbPreset::hfReference},
        {AL_EAXREVERB_LFREFERENCE, &Audio::ReverbPreset::lfReference},
    };
    for (const std::string& name : standardNames) {
        SCOPED_TRACE(name);
        const Audio::ReverbPreset* preset = Audio::FindReverbPreset(name);
        ASSERT_NE(preset, nullptr);
        // A new effect for each preset, so that a parameter which was not set cannot pass with the
        // value left by the preset before.
        Audio::AL::Effect effect;
        effect.ApplyReverbParameters(*preset);
        ALint type = 0;
        alGetEffecti(effect.Name(), AL_EFFECT_TYPE, &type);
        EXPECT_EQ(type, AL_EFFECT_EAXREVERB);
        for (const auto& p : params) {
            // None of these parameters can be negative, so a query that fails and writes nothing
            // leaves -1 and fails the comparison.
            ALfloat value = -1;
            alGetEffectf(effect.Name(), p.param, &value);
            EXPECT_FLOAT_EQ(value, preset->*p.field) << p.param;
        }
        ALint limit = -1;
        alGetEffecti(effect.Name(), AL_EAXREVERB_DECAY_HFLIMIT, &limit);
        // OpenAL keeps the limit as an integer, so the bool is compared as 1 or 0.
        EXPECT_EQ(limit, preset->decayHFLimit ? 1 : 0);
        ALfloat got[3] = {};
        for (ALenum pan : {AL_EAXREVERB_REFLECTIONS_PAN, AL_EAXREVERB_LATE_REVERB_PAN}) {
            // Reset before each of the two queries. Otherwise the zeros read for the reflections
            // pan would let a failed query of the late reverb pan pass.
            got[0] = got[1] = got[2] = -1;
            alGetEffectfv(effect.Name(), pan, got);
            EXPECT_EQ(std::vector<float>(got, got + 3), std::vector<float>(3, 0.0f)) << pan;
        }
        ALfloat rolloff = -1;
        alGetEffectf(effect.Name(), AL_EAXREVERB_ROOM_ROLLOFF_FACTOR, &rolloff);
        EXPECT_FLOAT_EQ(rolloff, AL_EAXREVERB_DEFAULT_ROOM_ROLLOFF_FACTOR);
    }
    EXPECT_TRUE(log_.Lines().empty()) << log_.Text();
}

struct SlotState {
    std::string name;
    float applied, requested;
};

// One row of a scenario: an action and the whole state expected after it. The warning is given
// without its log prefix, and null means that the step must log nothing at all.
struct Step {
    const char* what;
    std::function<void()> action;
    SlotState slots[3];
    bool testRunning;
    const char* warning;
};

// Runs the rows in order on the same slots, with no reset between them. Each row starts from the
// state the one before it left, so moving or removing a row changes what the later ones must
// expect. All three slots are checked every time, which also catches a request that reaches the
// wrong slot.
void RunSteps(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Made anew before each action, so that a step answers only for the lines it logs itself.
        LogCapture log;
        step.action();
        for (int i = 0; i < 3; i++) {
            SCOPED_TRACE(i);
            const Audio::ReverbSlot& slot = GetReverbSlot(i);
            EXPECT_EQ(slot.presetName, step.slots[i].name);
            EXPECT_FLOAT_EQ(slot.appliedRatio, step.slots[i].applied);
            EXPECT_FLOAT_EQ(slot.requestedRatio, step.slots[i].requested);
            // The OpenAL slot object must outlast every step, also when the name is empty or the
            // ratio is 0. Silence is a matter of the ratio and not of a deleted slot.
            EXPECT_NE(slot.effectSlot, nullptr);
        }
        EXPECT_EQ(Audio::IsReverbTestRunning(), step.testRunning);
        if (step.warning) {
            // The whole log is compared, so a warning given twice or any further line fails the
            // step too.
            EXPECT_EQ(log.Lines(), std::vector<std::string>{std::string("^3Warn: ") + step.warning});
        } else {
            EXPECT_TRUE(log.Lines().empty()) << log.Text();
        }
    }
}

// Returns the request without making it, so a table of steps can be built before the first one
// runs. The lambda copies the pointer and not the text, so the name has to live until then, as the
// string literals used here do.
std::function<void()> Apply(int slot, const char* name, float ratio) {
    return [=] { Audio::ApplyReverbPreset(slot, name, ratio); };
}

// With no test running, a request takes effect at once and both ratios are equal. "none" sets them
// to 0, whatever ratio came with it, but leaves the name: after cave at 0.5 and none at 0.9 the
// slot holds cave at 0. An unknown name warns and leaves its slot as it was, ratio included. In
// the last step slot 1 stays generic at 1, without a warning.
TEST_F(ReverbTest, RequestsOfTheGameModule) {
    const SlotState generic = {"generic", 1, 1};
    RunSteps({
        {"start", [] {}, {generic, generic, generic}, false, nullptr},
        {"another preset", Apply(0, "cave", 0.5f), {{"cave", 0.5f, 0.5f}, generic, generic}, false, nullptr},
        {"none keeps the effect and silences it",
         Apply(0, "none", 0.9f),
         {{"cave", 0, 0}, generic, generic},
         false,
         nullptr},
        {"the same preset only sets the ratios",
         Apply(0, "cave", 0.7f),
         {{"cave", 0.7f, 0.7f}, generic, generic},
         false,
         nullptr},
        {"an unknown preset",
         Apply(1, "nosuch", 0.5f),
         {{"cave", 0.7f, 0.7f}, generic, generic},
         false,
         "Reverb preset 'nosuch' doesn't exist."},
        {"names compare with case",
         Apply(2, "CAVE", 0.5f),
         {{"cave", 0.7f, 0.7f}, generic, generic},
         false,
         "Reverb preset 'CAVE' doesn't exist."},
        {"the game module asks while the engine is down",
         [] { Audio::SetReverb(1, "hangar", 0.3f); },
         {{"cave", 0.7f, 0.7f}, generic, generic},
         false,
         nullptr},
    });
}

// Starting a test changes only the applied ratios, to 0.5 on slot 0 and 0 on the others; the names
// go on showing the requests, so slot 0 reads "generic" while hangar is tested. Names are not
// checked when they are recorded, so "nosuch" warns only at the stop. After the stop a recorded
// "none" leaves an empty name and both ratios at 0, while "nosuch" leaves an empty name, 0 applied
// and its 0.8 still requested.
TEST_F(ReverbTest, TheTestHoldsTheEffectsUntilItStops) {
    const SlotState generic = {"generic", 1, 1};
    RunSteps({
        {"a preset on slot 0 at half",
         [] { EXPECT_TRUE(Audio::StartReverbTest("hangar")); },
         {{"generic", 0.5f, 1}, {"generic", 0, 1}, {"generic", 0, 1}},
         true,
         nullptr},
        {"requests are recorded",
         Apply(1, "cave", 0.4f),
         {{"generic", 0.5f, 1}, {"cave", 0, 0.4f}, {"generic", 0, 1}},
         true,
         nullptr},
        {"the same name records the ratio",
         Apply(0, "generic", 0.2f),
         {{"generic", 0.5f, 0.2f}, {"cave", 0, 0.4f}, {"generic", 0, 1}},
         true,
         nullptr},
        {"none is recorded as it is",
         Apply(2, "none", 0.6f),
         {{"generic", 0.5f, 0.2f}, {"cave", 0, 0.4f}, {"none", 0, 0.6f}},
         true,
         nullptr},
        {"an unknown test preset changes nothing",
         [] { EXPECT_FALSE(Audio::StartReverbTest("GENERIC")); },
         {{"generic", 0.5f, 0.2f}, {"cave", 0, 0.4f}, {"none", 0, 0.6f}},
         true,
         nullptr},
        {"stop applies what was recorded",
         [] { Audio::StopReverbTest(); },
         {{"generic", 0.2f, 0.2f}, {"cave", 0.4f, 0.4f}, {"", 0, 0}},
         false,
         nullptr},
        {"none silences all",
         [] { EXPECT_TRUE(Audio::StartReverbTest("none")); },
         {{"generic", 0, 0.2f}, {"cave", 0, 0.4f}, {"", 0, 0}},
         true,
         nullptr},
        {"a request for no preset",
         Apply(2, "nosuch", 0.8f),
         {{"generic", 0, 0.2f}, {"cave", 0, 0.4f}, {"nosuch", 0, 0.8f}},
         true,
         nullptr},
        // The slot keeps what the test gave it, and its name is left empty.
        {"stop with a recorded name that is no preset",
         [] { Audio::StopReverbTest(); },
         {{"generic", 0.2f, 0.2f}, {"cave", 0.4f, 0.4f}, {"", 0, 0.8f}},
         false,
         "Reverb preset 'nosuch' doesn't exist."},
        {"stop without a test reloads the requests",
         Apply(2, "generic", 0.3f),
         {{"generic", 0.2f, 0.2f}, {"cave", 0.4f, 0.4f}, {"generic", 0.3f, 0.3f}},
         false,
         nullptr},
        {"stop again",
         [] { Audio::StopReverbTest(); },
         {{"generic", 0.2f, 0.2f}, {"cave", 0.4f, 0.4f}, {"generic", 0.3f, 0.3f}},
         false,
         nullptr},
        {"a test ends with the slots",
         [] {
             EXPECT_TRUE(Audio::StartReverbTest("cave"));
             // Shutting down has to end the test as well, or the slots started next would still be
             // held by it.
             Audio::ShutdownReverbSlots();
             EXPECT_FALSE(Audio::IsReverbTestRunning());
             // The cave in slot 1 comes from the request made earlier in this table, not from the
             // test just started, which leaves the names alone.
             EXPECT_EQ(GetReverbSlot(1).presetName, "cave") << "names and ratios stay";
             // Started again inside the step, because RunSteps expects every slot to have its
             // OpenAL object afterwards. The start also puts all three back to generic at 1, which
             // clears the kept names and ratios.
             Audio::InitReverbSlots();
         },
         {generic, generic, generic},
         false,
         nullptr},
    });
}

// Needs no audio device, only the preset table and the registered command, so it does without the
// fixture.
TEST(ReverbCommand, CompletesPresetsAndItsWords) {
    Audio::InitReverbPresets();
    const Cmd::CommandRecord* record = Cmd::FindCommand("testReverb");
    ASSERT_NE(record, nullptr);
    // Returns the names offered for an argument and checks the description of each on the way:
    // only the two words have one, and presets come with an empty text.
    auto complete = [&](int arg, const std::string& prefix) {
        std::vector<std::string> names;
        for (const auto& item : record->cmd->Complete(arg, Cmd::Args("testReverb " + prefix), prefix)) {
            names.push_back(item.first);
            EXPECT_EQ(item.second, item.first == "stop"   ? "stops the test"
                                   : item.first == "none" ? "no effect at all"
                                                          : "");
        }
        return names;
    };
    std::vector<std::string> startingWithC;
    // The expected names are taken from the preset list in its own order, so the completion has to
    // keep that order. Neither of the two words starts with this letter.
    for (const std::string& name : Audio::ReverbPresetNames()) {
        if (name[0] == 'c') startingWithC.push_back(name);
    }
    // Guards the comparison below, which would also hold if both lists were empty. The standard
    // list has 20 such names.
    ASSERT_GT(startingWithC.size(), 10u);
    EXPECT_EQ(complete(1, "c"), startingWithC);
    // The two words match without regard to case, the presets with it: a capital S finds "stop"
    // but not "stoneroom" or "sewerpipe".
    EXPECT_EQ(complete(1, "S"), std::vector<std::string>{"stop"});
    EXPECT_EQ(complete(1, "n"), std::vector<std::string>{"none"});
    // Sorted order, as "co" comes before "cu"; the standard list has the cupboard first.
    EXPECT_EQ(complete(1, "castle_c"), (std::vector<std::string>{"castle_courtyard", "castle_cupboard"}));
    std::vector<std::string> all = complete(1, "");
    // 113 presets and the two words. The words follow at indexes 113 and 114 and are not sorted in
    // among the presets.
    ASSERT_EQ(all.size(), 115u);
    EXPECT_EQ(all[113], "stop");
    EXPECT_EQ(all[114], "none");
    // The command takes a single argument, so nothing is offered for a second one.
    EXPECT_TRUE(complete(2, "c").empty());
}

} // namespace
