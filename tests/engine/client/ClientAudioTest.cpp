// The client's audio start and "snd_restart": running on without a device,
// warning once, and restarting a running engine.
#include "engine/client/ClientAudio.h"

#include <gtest/gtest.h>

#include "engine/audio/Audio.h"
#include "engine/audio/AudioTestHelpers.h"
#include "engine/audio/Sound.h"
#include "engine/audio/SoundRequests.h"
#include "engine/client/Client.h"
#include "engine/client/ClientHooks.h"
#include "engine/core/Command.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"

namespace {

TEST(ClientAudio, WithoutADeviceTheClientRunsOnSilent) {
    AudioTest::InFreshProcess("no-such-backend", [] {
        AudioTest::AudioLogLevel level;
        LogCapture log;
        EXPECT_TRUE(CL_StartAudio());
        EXPECT_FALSE(Audio::IsInitialized());
        EXPECT_TRUE(CL_AudioUnavailable());
        std::vector<std::string> lines = log.Lines();
        ASSERT_EQ(lines.size(), 2u) << log.Text();
        EXPECT_EQ(lines[0], "^3Warn: Could not open an OpenAL device.");
        EXPECT_NE(lines[1].find("The game runs without sound"), std::string::npos) << lines[1];
        // A start after a drop does not try (and warn) again.
        LogCapture again;
        EXPECT_TRUE(CL_StartAudio());
        EXPECT_TRUE(again.Lines().empty()) << again.Text();
        // The client's start goes on past audio.
        Client::Hooks hooks;
        hooks.startAudio = &CL_StartAudio;
        Client::GetHooks() = hooks;
        CL_StartClientSubsystems();
        Audio::Update();
        CL_Frame(16);
        // "snd_restart" tries the device again.
        LogCapture restart;
        CL_AudioRestart_f();
        EXPECT_NE(restart.Text().find("Could not open an OpenAL device."), std::string::npos) << restart.Text();
    });
}

TEST(ClientAudio, SoundRestartRebuildsARunningEngine) {
    AudioTest::InFreshProcess("null", [] {
        FS::SetPakSearchPaths({std::string(ORVANE_SOURCE_DIR) + "/pkg"});
        FS::RefreshPaks();
        FS::LoadPak(*FS::FindPakLatest("korvessa"));
        ASSERT_TRUE(CL_StartAudio());
        ASSERT_TRUE(Audio::IsInitialized());
        EXPECT_FALSE(CL_AudioUnavailable());
        EXPECT_EQ(Client::GetHooks().startAudio, &CL_StartAudio);
        Audio::StartLocalSound(Audio::RegisterSample("sound/null"));
        EXPECT_TRUE(Audio::GetSourceRecord(0).active);
        CL_InitCommands();
        Cmd::ExecuteCommand("snd_restart");
        EXPECT_TRUE(Audio::IsInitialized());
        EXPECT_FALSE(Audio::GetSourceRecord(0).active);
        CL_RemoveCommands();
        Audio::Shutdown();
    });
}

} // namespace
