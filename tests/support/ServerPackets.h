// Hands every datagram waiting on the network layer's sockets to the local
// server, each in a message buffer of its own size limit (the connect
// packet is decoded in place). For tests and benchmarks that run a server.
#pragma once

#include <cstring>

#include "engine/network/net.h"
#include "engine/server/Server.h"

namespace TestSupport {

inline void DeliverServerPackets() {
    NET_ReadPackets(
        [](void*, const netadr_t& from, const msg_t& in) {
            static uint8_t buffer[MAX_MSGLEN];
            msg_t msg;
            MSG_Init(&msg, buffer);
            std::memcpy(buffer, in.data, static_cast<size_t>(in.length));
            msg.length = in.length;
            SV_PacketEvent(from, &msg);
        },
        nullptr);
}

} // namespace TestSupport
