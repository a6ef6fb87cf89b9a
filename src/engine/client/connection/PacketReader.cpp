// Hands the event loop the datagrams waiting on the network layer's sockets.
#include "engine/network/msg.h"
#include "engine/network/net.h"
#include "engine/sys/EventQueue.h"

namespace {

static_assert(Sys::MAX_PACKET_SIZE == static_cast<size_t>(MAX_MSGLEN), "one datagram fills one message buffer");

bool ReadNetworkPacket(netadr_t& from, uint8_t* buffer, size_t capacity, size_t& length) {
    if (capacity < static_cast<size_t>(MAX_MSGLEN)) return false;
    msg_t msg;
    MSG_Init(&msg, buffer);
    if (!NET_GetPacket(&from, &msg)) return false;
    length = static_cast<size_t>(msg.length);
    return true;
}

// Installing a function pointer touches nothing of the platform, so it may
// happen during static initialisation.
struct InstallPacketReader {
    InstallPacketReader() { Sys::SetPacketReader(&ReadNetworkPacket); }
} installPacketReader;

} // namespace
