// Hands every datagram waiting on the network layer's sockets to the
// client's browser and remote-console entry; what it does not take goes to
// the caller's handler (may be null). For tests and tools without the
// client's connection.
#pragma once

#include <cstring>
#include <functional>
#include <string>

#include "engine/client/browser/cl_serverlist.h"
#include "engine/network/msg.h"
#include "engine/network/net.h"

namespace TestSupport {

using UnhandledPacket = std::function<void(const netadr_t& from, const std::string& command, msg_t* msg)>;

// The packet's first line tokenised, then the browser's entry.
inline bool DeliverBrowserPacket(const netadr_t& from, msg_t* msg, const UnhandledPacket& unhandled) {
    if (msg->length < 4 || std::memcmp(msg->data, NET_OutOfBandHeader, 4) != 0) return false;
    MSG_BeginReadingOOB(msg);
    MSG_ReadLong(msg);
    Cmd::Args args(MSG_ReadStringLine(msg));
    if (CL_BrowserPacket(from, msg, args)) return true;
    if (unhandled && args.Argc() > 0) unhandled(from, args.Argv(0), msg);
    return false;
}

inline int DeliverClientPackets(const UnhandledPacket& unhandled = nullptr) {
    return NET_ReadPackets(
        [](void* context, const netadr_t& from, const msg_t& in) {
            static uint8_t buffer[MAX_MSGLEN];
            msg_t msg;
            MSG_Init(&msg, buffer);
            std::memcpy(buffer, in.data, static_cast<size_t>(in.length));
            msg.length = in.length;
            DeliverBrowserPacket(from, &msg, *static_cast<const UnhandledPacket*>(context));
        },
        const_cast<UnhandledPacket*>(&unhandled));
}

} // namespace TestSupport
