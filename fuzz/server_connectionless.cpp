// Fuzzes the server's handler of connectionless packets as a short exchange:
// byte 0 picks the sender (loopback, a LAN address, a remote one), the
// remote console's security level (bits 3 and 4) and the private level, the
// rest is up to four packets split at 0x00 bytes, each sent after the four
// 0xFF bytes. The random source is fixed per input, so the first
// "getchallenge" always earns "0001020304050607" and a following "connect"
// or "srcon CHALLENGE" can carry it. A "connect" is Huffman-coded as clients
// send it (its user info quoted, backslashes escaped). The remote console's
// password is "secret"; its rate gate starts empty for each input, and the
// packets come 0, 100, 400 and 1100 ms after the first, so that one is
// dropped unread and one refusal goes unanswered. Of the commands only
// "echo" is left to run.
// The server must never crash and must keep its slots sane.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "CommandSetup.h"
#include "ServerFixture.h"
#include "engine/core/Crypto.h"
#include "engine/network/msg.h"
#include "engine/server/sv_rcon.h"

namespace {

uint8_t nextByte = 0;

int rconNow = 0;
int RconClock() { return rconNow; }

struct RconSetup {
    RconSetup() {
        FuzzCommands::KeepOnly({"echo"});
        Cvar::SetValue("rcon.server.password", "secret");
        SV_SetRconClock(&RconClock);
    }
};

void CountingBytes(void* buffer, size_t size) {
    auto* out = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < size; i++) out[i] = nextByte++;
}

netadr_t Sender(uint8_t selector) {
    netadr_t from{};
    switch (selector % 3) {
    case 0:
        from.type = NETADR_LOOPBACK;
        break;
    case 1:
        from.type = NETADR_IP;
        from.ipv4[0] = 127;
        from.ipv4[3] = 1;
        break;
    default:
        from.type = NETADR_IP;
        from.ipv4[0] = 203;
        from.ipv4[2] = 113;
        from.ipv4[3] = selector;
    }
    from.port = 27961;
    return from;
}

void Send(const netadr_t& from, const uint8_t* text, size_t length) {
    static std::vector<uint8_t> buffer(MAX_MSGLEN);
    length = std::min(length, static_cast<size_t>(MAX_MSGLEN / 2));
    std::memcpy(buffer.data(), "\xff\xff\xff\xff", 4);
    std::memcpy(buffer.data() + 4, text, length);
    msg_t msg;
    MSG_InitOOB(&msg, buffer.data(), MAX_MSGLEN);
    msg.length = static_cast<int>(length + 4);
    if (length >= 8 && std::memcmp(text, "connect ", 8) == 0) Huff_Compress(&msg, 12);
    try {
        SV_PacketEvent(from, &msg);
    } catch (const Sys::DropErr&) {
        // The module is absent: an admission ends in a drop here, after the
        // slot took the user info. Apply it as the module's answer would.
        for (client_t& cl : svs.clients)
            if (cl.state == CS_FREE && cl.userinfo[0]) SV_ApplyUserinfo(cl);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzServer::Fixture* fixture = new FuzzServer::Fixture;
    static RconSetup* rcon = new RconSetup;
    (void)rcon;
    if (size < 1) return 0;
    fixture->Reset();
    Crypto::SetRandomSource(&CountingBytes);
    nextByte = 0;
    SV_ClearChallenges();
    SV_ClearQueryRecords();
    const netadr_t from = Sender(data[0]);
    Cvar::SetValueForce("server.private", std::to_string((data[0] >> 6) & 3));
    Cvar_SetString("sv_privateClients", (data[0] & 0x20) ? "2" : "0");
    Cvar_SetString("sv_privatePassword", "secret");
    Cvar::SetValue("rcon.server.secure", std::to_string(std::min((data[0] >> 3) & 3, 2)));
    SV_ClearRconGate();
    static const int times[] = {0, 100, 400, 1100};
    size_t pos = 1;
    for (int packet = 0; packet < 4 && pos < size; packet++) {
        rconNow = times[packet];
        const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data + pos, 0, size - pos));
        size_t length = end ? static_cast<size_t>(end - (data + pos)) : size - pos;
        Send(from, data + pos, length);
        pos += length + 1;
    }
    for (const client_t& cl : svs.clients)
        if (cl.state < CS_FREE || cl.state > CS_ACTIVE) std::abort();
    if (SV_ChallengeCount() > MAX_CHALLENGE_RECORDS) std::abort();
    fixture->End();
    return 0;
}
