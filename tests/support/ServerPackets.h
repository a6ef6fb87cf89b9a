// Hands every datagram waiting on the network layer's sockets to the local
// server, each in a message buffer of its own size limit (the connect
// packet is decoded in place). For tests and benchmarks that run a server.
#pragma once

#include <cstring>

#include "engine/network/net.h"
#include "engine/server/Server.h"

namespace TestSupport {

// The same for any packet handler (the client's CL_PacketEvent).
inline void DeliverPackets(void (*handler)(const netadr_t& from, msg_t* msg)) {
    NET_ReadPackets(
        [](void* context, const netadr_t& from, const msg_t& in) {
            static uint8_t buffer[MAX_MSGLEN];
            msg_t msg;
            MSG_Init(&msg, buffer);
            std::memcpy(buffer, in.data, static_cast<size_t>(in.length));
            msg.length = in.length;
            reinterpret_cast<void (*)(const netadr_t&, msg_t*)>(context)(from, &msg);
        },
        reinterpret_cast<void*>(handler));
}

inline void DeliverServerPackets() { DeliverPackets(&SV_PacketEvent); }

} // namespace TestSupport
