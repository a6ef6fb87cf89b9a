// Fuzzes the server's reader of client messages: byte 0 picks the slot's
// state (connected, primed, active, zombie) and whether the message is
// read after the channel or comes through the packet handler with its
// header; the rest is the message.
#include <cstdlib>

#include "ServerFixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzServer::Fixture* fixture = new FuzzServer::Fixture;
    if (size < 1) return 0;
    fixture->Reset();
    netadr_t from{};
    from.type = NETADR_IP;
    from.ipv4[0] = 127;
    from.ipv4[3] = 2;
    from.port = 27961;
    client_t& cl = svs.clients[1];
    static const clientState_t states[] = {CS_CONNECTED, CS_PRIMED, CS_ACTIVE, CS_ZOMBIE};
    cl.state = states[data[0] & 3];
    cl.gamestateMessageNum = -1;
    cl.rate = 25000;
    cl.snapshotMsec = 50;
    cl.gentity = SV_GentityNum(1);
    Netchan_Start(&cl.netchan, NETSRC_SERVER, from, 7);
    static std::vector<uint8_t> buffer(MAX_MSGLEN);
    size_t length = std::min(size - 1, static_cast<size_t>(MAX_MSGLEN));
    std::memcpy(buffer.data(), data + 1, length);
    msg_t msg;
    MSG_Init(&msg, buffer.data());
    msg.length = static_cast<int>(length);
    try {
        if (data[0] & 4) {
            SV_PacketEvent(from, &msg);
        } else {
            msg.readOffset = 0;
            msg.bitPos = 0;
            SV_ExecuteClientMessage(cl, &msg);
        }
    } catch (const Sys::DropErr&) {
        // Calls into the absent module end in a drop.
    }
    if (cl.reliableAcknowledge > cl.reliableSequence) std::abort();
    if (cl.lastClientCommand < 0) std::abort();
    fixture->End();
    return 0;
}
