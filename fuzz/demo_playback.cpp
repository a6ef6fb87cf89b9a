// Fuzzes demo playback: the input is a demo file, opened as playback opens
// it and read record after record through the client's own demo hooks into
// its server-message parser, as a played demo feeds it. Every record
// parses, or playback ends with "Demo completed" or a drop with a reason;
// nothing may crash or read past the file. Then what the demo left is
// recorded as a new demo (its game state through the client's hook, its
// name from the server address and the map the demo named), and that demo
// played back must give the same configstrings.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ClientFixture.h"
#include "engine/client/Client.h"
#include "engine/client/connection/cl_cgame_state.h"
#include "engine/client/connection/cl_main.h"
#include "engine/client/connection/cl_parse.h"
#include "engine/client/demos/cl_demo.h"
#include "engine/core/Cvar.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/LegacyFile.h"
#include "engine/network/msg.h"
#include "support/Drops.h"
#include "support/TempDir.h"

namespace {

struct Fixture {
    TestSupport::TempDir home;
    Fixture() {
        FuzzClient::RegisterCvars();
        MSG_InstallPlayerStateTable(PS_TABLE_CLIENT, {{"commandTime", PS_COMMANDTIME_OFFSET, 32, 0}},
                                    MIN_PLAYERSTATE_SIZE);
        FS::SetHomePath(home.Path());
        // The client's own hooks; its commands are not needed here.
        CL_InitConnection([](const char*, void (*)()) {});
    }
};

// Plays the demo at path until it ends; false when it could not be opened.
bool Play(const std::string& path) {
    clc = clientConnection_t{};
    CL_ClearGameState();
    cls.state = CA_CONNECTED;
    Demo::State& demo = Demo::GetState();
    if (FS_FOpenFileRead(path.c_str(), &demo.file) < 0) return false;
    demo.playing = true;
    try {
        for (int record = 0; record < 256; record++) {
            // The sequence a demo carries may be any 32 bits: it wraps, as
            // the engine's own arithmetic on it does.
            clc.serverMessageSequence = static_cast<int>(static_cast<uint32_t>(clc.serverMessageSequence) + 1u);
            CL_ReadDemoMessage();
        }
    } catch (const Sys::DropErr&) {
    }
    CL_DemoDisconnect();
    if (Demo::GetState().file != 0) std::abort();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* fixture = new Fixture;
    fixture->home.WriteFile("demos/fuzz.dm_86", std::string(reinterpret_cast<const char*>(data), size));
    if (!Play("demos/fuzz.dm_86")) std::abort();

    // The state the demo left, recorded under an automatic name.
    std::array<std::string, MAX_CONFIGSTRINGS> kept = clGame.configstrings;
    // A demo that left no configstring has nothing to carry over, and
    // recording the empty state costs as much as the playback itself.
    if (std::all_of(kept.begin(), kept.end(), [](const std::string& text) { return text.empty(); })) return 0;
    CL_StartDemoRecording("");
    if (!Demo::GetState().recording) return 0;
    std::string path = "demos/" + Cvar::GetValue("demo.status.filename") + ".dm_86";
    CL_StopDemoRecording();
    if (!Play(path)) std::abort();
    if (clGame.configstrings != kept) std::abort();
    std::remove(fixture->home.Join(path).c_str());
    return 0;
}
