// Our cgame's looping speakers on the real audio engine (OpenAL Soft's null
// output) at the size of a real map: every speaker of the snapshot loops its
// sound at its origin, heard from the player's eyes, and the speakers of our
// largest map all play together and keep playing from frame to frame.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <vector>

#include "GameEntities.h"
#include "common/BspFormat.h"
#include "engine/audio/Audio.h"
#include "engine/audio/Emitter.h"
#include "engine/audio/Sound.h"
#include "engine/audio/SoundRequests.h"
#include "engine/client/cgame/cg_TestEnv.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"

namespace {

class CGameSounds : public CGameTest::CGameEnv {
protected:
    void SetUp() override {
        CGameEnv::SetUp();
        // The base package as the build makes it: its ambient loops.
        FS::SetPakSearchPaths({ORVANE_BINARY_DIR "/pkg"});
        FS::RefreshPaks();
        const FS::PakInfo* base = FS::FindPakLatest("korvessa");
        ASSERT_NE(base, nullptr);
        FS::LoadPak(*base);
        // Never the machine's sound server, also when run by hand.
        setenv("ALSOFT_DRIVERS", "null", 0);
        ASSERT_TRUE(Audio::Init());
        view.configstrings[TestGame::CS_SOUNDS + 1] = "sound/ambient/hum.wav";
    }
    void TearDown() override {
        CGameEnv::TearDown();
        Audio::Shutdown();
        Audio::ForgetSampleHandles();
        FS::UnloadAllPaks();
    }

    // Snapshot n: the player at the origin, speakers 100 units apart along +x
    // from x = 100.
    void SpeakersSnapshot(int n, int speakers) {
        std::vector<int> numbers;
        for (int i = 0; i < speakers; i++) numbers.push_back(FIRST + i);
        view.AddSnapshot(n, numbers, 0, 100 * n);
        CGameSnapshot& s = view.ring[n % CG_PACKET_BACKUP];
        std::memset(s.playerState, 0, 12);
        for (entityState_t& e : s.entities) {
            e.eType = TestGame::ET_SPEAKER;
            e.loopSound = 1;
            e.origin[0] = 100.0f * static_cast<float>(e.number - FIRST + 1);
            e.origin[1] = e.origin[2] = 0;
        }
    }
    // The entities whose loops hold a source that plays.
    static std::set<int> PlayingLoops() {
        std::set<int> playing;
        for (int e = 0; e < MAX_GENTITIES; e++) {
            std::shared_ptr<Audio::LoopingSound> loop = Audio::GetEntityLoop(e);
            if (loop && loop->IsPlaying()) playing.insert(e);
        }
        return playing;
    }
    static int ActiveSources() {
        int n = 0;
        for (int i = 0; i < Audio::MAX_SOURCES; i++) n += Audio::GetSourceRecord(i).active;
        return n;
    }
    // One client frame: the module draws, then the audio update.
    static void Frame() {
        CL_CGameRendering();
        Audio::Update();
    }

    // The origins of the looping speakers of a map file.
    static std::vector<std::array<float, 3>> SpeakersOf(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        bspLump_t lumps[HEADER_LUMPS];
        int badOffset = 0, badLength = 0;
        std::vector<std::array<float, 3>> out;
        if (bytes.size() < static_cast<size_t>(BSP_HEADER_SIZE) ||
            BspReadLumps(data, static_cast<int64_t>(bytes.size()), 1u << LUMP_ENTITIES, lumps, badOffset, badLength) >= 0) {
            ADD_FAILURE() << "cannot read " << path;
            return out;
        }
        const std::string text(reinterpret_cast<const char*>(lumps[LUMP_ENTITIES].data),
                               static_cast<size_t>(lumps[LUMP_ENTITIES].length));
        for (size_t at = text.find("\"target_speaker\""); at != std::string::npos;
             at = text.find("\"target_speaker\"", at + 1)) {
            size_t origin = text.find("\"origin\" \"", at);
            std::array<float, 3> o{};
            if (origin == std::string::npos ||
                std::sscanf(text.c_str() + origin + 10, "%f %f %f", &o[0], &o[1], &o[2]) != 3) {
                ADD_FAILURE() << "a speaker without an origin";
                break;
            }
            out.push_back(o);
        }
        return out;
    }

    static constexpr int FIRST = 20;
};

TEST_F(CGameSounds, EverySpeakerOfTheSnapshotLoopsAtItsOrigin) {
    StartForMap();
    SpeakersSnapshot(1, 10);
    // The player's eyes: where the listener is.
    const float eye[3] = {50, 60, 70};
    std::memcpy(view.ring[1].playerState, eye, sizeof(eye));
    cls.state = CA_ACTIVE;
    for (int i = 0; i < 3; i++) Frame();
    std::set<int> expected;
    for (int i = 0; i < 10; i++) expected.insert(FIRST + i);
    EXPECT_EQ(PlayingLoops(), expected);
    for (int e : expected) {
        ALfloat at[3];
        alGetSourcefv(Audio::GetEntityLoop(e)->GetSource().Name(), AL_POSITION, at);
        EXPECT_EQ(at[0], 100.0f * static_cast<float>(e - FIRST + 1)) << e;
        EXPECT_EQ(at[1], 0.0f);
    }
    ALfloat listener[3];
    alGetListenerfv(AL_POSITION, listener);
    EXPECT_EQ(std::vector<float>(listener, listener + 3), std::vector<float>(eye, eye + 3));
    // A speaker the next snapshot no longer holds fades out.
    SpeakersSnapshot(2, 9);
    Frame();
    expected.erase(FIRST + 9);
    EXPECT_EQ(PlayingLoops(), expected);
}

// The speakers of our largest map, every one in one snapshot as a player
// standing among them gets them: all loop at once, each on a source of its
// own beside the game's start chime, and the same sounds go on from frame to
// frame (none is started again while it is wanted).
TEST_F(CGameSounds, TheLargestMapsSpeakersAllPlayTogether) {
    std::vector<std::array<float, 3>> origins = SpeakersOf(ORVANE_BINARY_DIR "/pkg/map-halls_0.1.dpkdir/maps/halls_40k.bsp");
    ASSERT_GT(origins.size(), 10u);
    ASSERT_LT(origins.size(), static_cast<size_t>(Audio::MAX_SOURCES));
    StartForMap();
    SpeakersSnapshot(1, static_cast<int>(origins.size()));
    for (entityState_t& e : view.ring[1 % CG_PACKET_BACKUP].entities)
        std::memcpy(e.origin, origins[static_cast<size_t>(e.number - FIRST)].data(), sizeof(e.origin));
    cls.state = CA_ACTIVE;
    for (int i = 0; i < 3; i++) Frame();
    std::set<int> all;
    for (size_t i = 0; i < origins.size(); i++) all.insert(FIRST + static_cast<int>(i));
    EXPECT_EQ(PlayingLoops(), all);
    EXPECT_GE(ActiveSources(), static_cast<int>(origins.size()));
    std::vector<std::shared_ptr<Audio::LoopingSound>> sounds;
    for (int e : all) sounds.push_back(Audio::GetEntityLoop(e));
    for (int i = 0; i < 20; i++) Frame();
    EXPECT_EQ(PlayingLoops(), all);
    size_t k = 0;
    for (int e : all) EXPECT_EQ(Audio::GetEntityLoop(e), sounds[k++]) << "entity " << e << " started again";
}

} // namespace
