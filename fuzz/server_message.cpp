// Server messages from a hostile server: the game state, snapshots and
// server commands either parse or end in a drop with a reason, and the
// engine's own server commands run on what was stored.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ClientFixture.h"
#include "engine/client/Client.h"
#include "engine/client/connection/cl_cgame_state.h"
#include "engine/client/connection/cl_main.h"
#include "engine/client/connection/cl_parse.h"
#include "engine/core/Cvar.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"
#include "engine/network/msg.h"
#include "support/Drops.h"

namespace {

void Setup() {
    FuzzClient::RegisterCvars();
    MSG_InstallPlayerStateTable(PS_TABLE_CLIENT,
                                {{"commandTime", PS_COMMANDTIME_OFFSET, 32, 0},
                                 {"origin0", 20, 0, 0},
                                 {"stats", 200, NETF_ARRAY, 0},
                                 {"flags", 16, -12, 0}},
                                300);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    if (size > static_cast<size_t>(MAX_MSGLEN)) return 0;
    static uint8_t buffer[MAX_MSGLEN];
    std::memcpy(buffer, data, size);
    msg_t msg;
    MSG_Init(&msg, buffer);
    msg.length = static_cast<int32_t>(size);

    clc = clientConnection_t{};
    CL_ClearGameState();
    cls.state = CA_CONNECTED;
    // Two messages in a row, so that the second can delta against the first.
    for (int pass = 0; pass < 2; pass++) {
        try {
            MSG_Init(&msg, buffer);
            msg.length = static_cast<int32_t>(size);
            clc.serverMessageSequence++;
            CL_ParseServerMessage(&msg);
            if (clGame.snap.valid) CL_RunServerCommands();
        } catch (const Sys::DropErr&) {
            break;
        }
    }
    for (const clSnapshot_t& snap : clGame.snapshots) {
        for (size_t i = 1; i < snap.entities.size(); i++)
            if (snap.entities[i].number <= snap.entities[i - 1].number) abort();
        if (snap.entities.size() > static_cast<size_t>(MAX_GENTITIES)) abort();
    }
    for (const std::string& text : clGame.configstrings)
        if (text.size() >= static_cast<size_t>(BIG_INFO_STRING)) abort();
    return 0;
}
