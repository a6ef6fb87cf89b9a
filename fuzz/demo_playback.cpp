// Fuzzes demo playback: the input is a demo file, opened as playback opens
// it and read record after record into the client's server-message parser,
// as a played demo feeds it. Every record parses, or playback ends with
// "Demo completed" or a drop with a reason; nothing may crash or read past
// the file.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ClientFixture.h"
#include "engine/client/Client.h"
#include "engine/client/cl_cgame_state.h"
#include "engine/client/cl_demo.h"
#include "engine/client/cl_main.h"
#include "engine/client/cl_parse.h"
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
        Demo::GetHooks().parseServerMessage = &CL_ParseServerMessage;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* fixture = new Fixture;
    fixture->home.WriteFile("demos/fuzz.dm_86", std::string(reinterpret_cast<const char*>(data), size));
    clc = clientConnection_t{};
    CL_ClearGameState();
    cls.state = CA_CONNECTED;
    Demo::State& demo = Demo::GetState();
    if (FS_FOpenFileRead("demos/fuzz.dm_86", &demo.file) < 0) std::abort();
    demo.playing = true;
    try {
        for (int record = 0; record < 256; record++) {
            clc.serverMessageSequence++;
            CL_ReadDemoMessage();
        }
    } catch (const Sys::DropErr&) {
    }
    CL_DemoDisconnect();
    if (Demo::GetState().file != 0) std::abort();
    return 0;
}
