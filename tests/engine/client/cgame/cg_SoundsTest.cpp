// Our cgame's looping speakers on the real audio engine (OpenAL Soft's null
// output) at the size of a real map: every speaker of the snapshot loops its
// sound at its origin, heard from the player's eyes, and with more speakers
// than the 128 sources, the nearest play and keep playing from frame to frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "GameEntities.h"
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
    // from x = 100; the nearest first, or the farthest.
    void SpeakersSnapshot(int n, int speakers, bool farthestFirst = false) {
        std::vector<int> numbers;
        for (int i = 0; i < speakers; i++) numbers.push_back(FIRST + i);
        view.AddSnapshot(n, numbers, 0, 100 * n);
        CGameSnapshot& s = view.ring[n % CG_PACKET_BACKUP];
        std::memset(s.playerState, 0, 12);
        for (entityState_t& e : s.entities) {
            e.eType = TestGame::ET_SPEAKER;
            e.loopSound = 1;
            int rank = farthestFirst ? speakers - (e.number - FIRST) : e.number - FIRST + 1;
            e.origin[0] = 100.0f * static_cast<float>(rank);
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

// Three hundred speakers, more than the 128 sources: the nearest play (one
// source goes to the game's start chime) whatever the order of the snapshot,
// and the same loops keep them from frame to frame: none is started again
// while it is wanted.
TEST_F(CGameSounds, MoreSpeakersThanSourcesLeaveTheNearestPlaying) {
    StartForMap();
    for (bool farthestFirst : {false, true}) {
        SCOPED_TRACE(farthestFirst ? "farthest first" : "nearest first");
        const int speakers = 300;
        SpeakersSnapshot(farthestFirst ? 2 : 1, speakers, farthestFirst);
        cls.state = CA_ACTIVE;
        for (int i = 0; i < 3; i++) Frame();
        std::set<int> first = PlayingLoops();
        // Every source plays, but the chime's once it has ended (the next
        // frame gives it to a loop).
        EXPECT_GE(ActiveSources(), Audio::MAX_SOURCES - 1);
        ASSERT_GE(first.size(), static_cast<size_t>(Audio::MAX_SOURCES - 1));
        auto nearest = [&](size_t count) {
            std::set<int> out;
            for (int i = 0; i < static_cast<int>(count); i++) out.insert(farthestFirst ? FIRST + speakers - 1 - i : FIRST + i);
            return out;
        };
        EXPECT_EQ(first, nearest(first.size()));
        std::vector<std::shared_ptr<Audio::LoopingSound>> sounds;
        for (int e : first) sounds.push_back(Audio::GetEntityLoop(e));
        // The farthest waits for a source with the sound it was given.
        const int farthest = farthestFirst ? FIRST : FIRST + speakers - 1;
        std::shared_ptr<Audio::LoopingSound> waiting = Audio::GetEntityLoop(farthest);
        ASSERT_TRUE(waiting);
        EXPECT_FALSE(waiting->IsPlaying());
        for (int i = 0; i < 10; i++) Frame();
        EXPECT_EQ(Audio::GetEntityLoop(farthest), waiting);
        // The chime's source may have come free meanwhile: the next nearest
        // takes it.
        std::set<int> now = PlayingLoops();
        EXPECT_EQ(now, nearest(now.size()));
        size_t k = 0;
        for (int e : first) EXPECT_EQ(Audio::GetEntityLoop(e), sounds[k++]) << "entity " << e << " started again";
    }
}

} // namespace
