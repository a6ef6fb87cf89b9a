// Fuzzes the client's packet entry as the network hands it packets: byte 0
// picks the connection state and whether the packets come from the server
// being connected to or from a stranger; then up to four packets, each a
// 16-bit little-endian length and its bytes. Connectionless answers
// (challenge, connect, print, disconnect, the browser's answers) and
// sequenced packets through the channel must be taken, refused or end in a
// drop, never crash.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ClientFixture.h"
#include "LogSink.h"
#include "engine/client/Client.h"
#include "engine/client/browser/cl_serverlist.h"
#include "engine/client/connection/cl_cgame_state.h"
#include "engine/client/connection/cl_main.h"
#include "engine/core/Cvar.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/network/msg.h"
#include "engine/network/netchan.h"
#include "support/Drops.h"

namespace {

void Setup() {
    FuzzLog::DropUnreadSlots();
    FuzzClient::RegisterCvars();
    Cvar_RegisterLegacy("com_errorMessage", "", 0);
    for (const char* answer : {"challengeResponse", "infoResponse", "statusResponse", "rconInfoResponse", "*"})
        CL_SetConnectionlessHandler(answer, &CL_BrowserPacket);
    MSG_InstallPlayerStateTable(PS_TABLE_CLIENT, {{"commandTime", PS_COMMANDTIME_OFFSET, 32, 0}}, MIN_PLAYERSTATE_SIZE);
}

netadr_t Address(uint8_t last) {
    netadr_t adr{};
    adr.type = NETADR_IP;
    adr.ipv4[0] = 127;
    adr.ipv4[3] = last;
    adr.port = 27960;
    return adr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    if (size < 1) return 0;
    static const connstate_t states[] = {CA_DISCONNECTED, CA_CONNECTING, CA_CHALLENGING, CA_CONNECTED,
                                         CA_LOADING,      CA_PRIMED,     CA_ACTIVE,      CA_CONNECTED};
    const netadr_t server = Address(1);
    const netadr_t from = (data[0] & 8) ? Address(2) : server;
    clc = clientConnection_t{};
    CL_ClearGameState();
    cls.state = states[data[0] & 7];
    cls.realtime = 100000;
    clc.serverAddress = server;
    if (cls.state >= CA_CONNECTED) Netchan_Start(&clc.netchan, NETSRC_CLIENT, server, 7);

    static std::vector<uint8_t> buffer(MAX_MSGLEN);
    size_t pos = 1;
    for (int packet = 0; packet < 4 && pos + 2 <= size; packet++) {
        size_t length = std::min<size_t>(data[pos] | data[pos + 1] << 8, size - pos - 2);
        length = std::min<size_t>(length, MAX_MSGLEN / 2);
        pos += 2;
        std::memcpy(buffer.data(), data + pos, length);
        pos += length;
        msg_t msg;
        MSG_InitOOB(&msg, buffer.data(), MAX_MSGLEN);
        msg.length = static_cast<int>(length);
        try {
            CL_PacketEvent(from, &msg);
        } catch (const Sys::DropErr&) {
            break;
        }
        if (cls.state < CA_UNINITIALIZED || cls.state > CA_ACTIVE) std::abort();
    }
    return 0;
}
