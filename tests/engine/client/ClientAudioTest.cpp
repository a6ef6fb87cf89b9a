// The client's audio start and "snd_restart": a start without a device is
// fatal, a restart rebuilds a running engine and, once the client game module
// was started for a map, restarts the video after it.
#include "engine/client/ClientAudio.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/audio/Audio.h"
#include "engine/audio/AudioTestHelpers.h"
#include "engine/audio/Sound.h"
#include "engine/audio/SoundRequests.h"
#include "engine/client/Client.h"
#include "engine/client/ClientHooks.h"
#include "engine/client/cgame/cg_vm.h"
#include "engine/core/Command.h"
#include "engine/core/Cvar.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"

namespace {

// Runs as the shutdown hook in the child process and puts the fatal message on stderr, the stream
// EXPECT_EXIT matches its pattern against.
void PrintFatal(bool, Str::StringRef message) { std::fprintf(stderr, "fatal: %s\n", message.str().c_str()); }

TEST(ClientAudio, WithoutADeviceTheClientsStartAndSoundRestartAreFatal) {
    // In this style the child starts the test program anew and runs this test up to its own death
    // statement, so the loop sets viaRestart again in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // No back end OpenAL Soft knows: a machine without audio.
    for (bool restart : {false, true}) {
        SCOPED_TRACE(restart);
        static bool viaRestart;
        viaRestart = restart;
        // The driver is chosen before the first audio start because OpenAL Soft reads these
        // variables when it initialises. The exit codes tell the outcomes apart: 2 if audio
        // started after all, 0 if the failure was not fatal, 1 for the expected fatal error. The
        // pattern wants the device message first and the fatal one after it, with other output
        // allowed between them.
        EXPECT_EXIT(
            {
                setenv("ALSOFT_DRIVERS", "no-such-backend", 1);
                unsetenv("ALSOFT_CONF");
                Sys::SetShutdownHook(&PrintFatal);
                if (CL_StartAudio() || Audio::IsInitialized()) std::exit(2);
                if (viaRestart) {
                    // Audio was never up in this process; a restart still tries to start it and
                    // fails just as fatally.
                    CL_AudioRestart_f();
                } else {
                    Client::Hooks hooks;
                    hooks.startAudio = &CL_StartAudio;
                    hooks.startCGame = [] { std::fprintf(stderr, "cgame started\n"); };
                    Client::GetHooks() = hooks;
                    Cvar_RegisterLegacy("cl_running", "0", CVAR_ROM);
                    // CL_StartClientSubsystems starts nothing while cl_running is 0, so without
                    // this line the child would leave with 0.
                    Cvar::SetValueForce("cl_running", "1");
                    CL_StartClientSubsystems();
                }
                std::exit(0);
            },
            testing::ExitedWithCode(1), "Could not open an OpenAL device\\.[^|]*fatal: Couldn't initialize the audio subsystem\\.");
    }
}

// The hooks below are lambdas without captures, so they report through a global.
std::vector<std::string> restartCalls;

TEST(ClientAudio, SoundRestartRebuildsARunningEngineAndThenTheVideoOnceTheGameStarted) {
    AudioTest::InFreshProcess("null", [] {
        FS::SetPakSearchPaths({std::string(ORVANE_SOURCE_DIR) + "/pkg"});
        FS::RefreshPaks();
        FS::LoadPak(*FS::FindPakLatest("korvessa"));
        ASSERT_TRUE(CL_StartAudio());
        ASSERT_TRUE(Audio::IsInitialized());
        // The startAudio hook stays as it is here. The hooks replaced below are those of the
        // renderer, the font and the game module, so the audio engine that gets restarted is the
        // real one.
        EXPECT_EQ(Client::GetHooks().startAudio, &CL_StartAudio);
        CL_InitCommands();
        Cvar_RegisterLegacy("cl_running", "0", CVAR_ROM);
        Cvar::SetValueForce("cl_running", "1");
        Client::Hooks& hooks = Client::GetHooks();
        hooks.shutdownCGame = [] { restartCalls.push_back("cgame down"); };
        hooks.shutdownRenderer = [](bool window) { restartCalls.push_back(window ? "renderer and window down" : "renderer down"); };
        hooks.startRenderer = [] {
            restartCalls.push_back("renderer");
            return true;
        };
        // Null hooks are skipped, so the font takes no part in the expected calls.
        hooks.startConsoleFont = nullptr;
        hooks.releaseConsoleFont = nullptr;
        hooks.cgameRunning = [] { return false; };
        hooks.startCGame = [] { restartCalls.push_back("cgame"); };
        struct Case {
            bool gameStarted;
            std::vector<std::string> calls;
        } cases[] = {
            // Before the game module was started for a map: audio only.
            {false, {}},
            {true, {"cgame down", "renderer and window down", "renderer", "cgame"}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.gameStarted);
            restartCalls.clear();
            CL_SetCGameStarted(c.gameStarted);
            // A playing sound marks record 0 before the restart. Finding the record free
            // afterwards, with audio initialised, shows that the engine was really torn down and
            // built again and not just left running.
            Audio::StartLocalSound(Audio::RegisterSample("sound/null"));
            EXPECT_TRUE(Audio::GetSourceRecord(0).active);
            Cmd::ExecuteCommand("snd_restart");
            EXPECT_TRUE(Audio::IsInitialized());
            EXPECT_FALSE(Audio::GetSourceRecord(0).active);
            EXPECT_EQ(restartCalls, c.calls);
        }
        // The flag is global state of the client and is put back before the commands and the audio
        // go.
        CL_SetCGameStarted(false);
        CL_RemoveCommands();
        Audio::Shutdown();
    });
}

} // namespace
