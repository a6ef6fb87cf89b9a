// Fuzzes the server's handler of connectionless packets: byte 0 picks the
// sender (loopback, a LAN address, a remote one), the rest follows the four
// 0xFF bytes. The server must never crash and must keep its slots sane.
#include <cstdlib>

#include "ServerFixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzServer::Fixture* fixture = new FuzzServer::Fixture;
    if (size < 1) return 0;
    fixture->Reset();
    netadr_t from{};
    switch (data[0] % 3) {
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
        from.ipv4[3] = data[0];
    }
    from.port = 27961;
    static std::vector<uint8_t> buffer(MAX_MSGLEN);
    size_t length = std::min(size - 1, static_cast<size_t>(MAX_MSGLEN - 4));
    std::memcpy(buffer.data(), "\xff\xff\xff\xff", 4);
    std::memcpy(buffer.data() + 4, data + 1, length);
    msg_t msg;
    MSG_Init(&msg, buffer.data());
    msg.length = static_cast<int>(length + 4);
    try {
        SV_PacketEvent(from, &msg);
    } catch (const Sys::DropErr&) {
        // The module is absent: admissions end in a drop here.
    }
    for (const client_t& cl : svs.clients)
        if (cl.state < CS_FREE || cl.state > CS_ACTIVE) std::abort();
    if (SV_ChallengeCount() > MAX_CHALLENGE_RECORDS) std::abort();
    return 0;
}
