// Packets above the sockets: the loopback queues between the client and the
// server of this process, the simulated send delay, connectionless packets.
#include "engine/network/net.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"
#include "engine/network/net_local.h"

// Routes outgoing packets by address type: loopback packets go into a ring read by the other side
// of this process, bot and bad addresses are discarded, and the rest go to the socket at once or
// after a simulated delay. NET_GetLoopPacket takes packets from the ring of the side that asks.
// Delayed packets wait until NET_FlushPacketQueue is called, so it has to run regularly while a
// delay is set. The rings, the delay queue and the clock are shared state without locking.
const uint8_t NET_OutOfBandHeader[4] = {0xFF, 0xFF, 0xFF, 0xFF};

namespace {

struct LoopMessage {
    uint8_t data[MAX_LOOPBACK_PACKET];
    int32_t length;
};

// Counters only grow; their difference is the number of unread packets.
struct Loopback {
    LoopMessage messages[MAX_LOOPBACK];
    uint32_t get = 0;
    uint32_t send = 0;
};

// Indexed by the receiving side: a sender writes to loopbacks[kind ^ 1], a reader takes from
// loopbacks[kind].
Loopback loopbacks[2];

struct DelayedPacket {
    std::vector<uint8_t> data;
    netadr_t to;
    int due;
};
std::deque<DelayedPacket> delayed;

// Null makes Now() fall back to Sys::ElapsedMilliseconds.
NetDetail::Clock netClock = nullptr;

legacyCvar_t* showPackets = nullptr;
legacyCvar_t* packetDelay[2] = {nullptr, nullptr};

legacyCvar_t* PacketDelay(netsrc_t kind) {
    legacyCvar_t*& slot = packetDelay[kind];
    if (!slot) slot = Cvar_RegisterLegacy(kind == NETSRC_CLIENT ? "cl_packetdelay" : "sv_packetdelay", "0", CVAR_CHEAT);
    return slot;
}

void SendLoopPacket(netsrc_t kind, int length, const void* data) {
    if (length > MAX_LOOPBACK_PACKET || length < 0) {
        Log::Notice("NET_SendLoopPacket: %i bytes do not fit a loopback packet\n", length);
        return;
    }
    Loopback& queue = loopbacks[kind ^ 1];
    LoopMessage& slot = queue.messages[queue.send % MAX_LOOPBACK];
    if (length > 0) std::memcpy(slot.data, data, size_t(length));
    slot.length = length;
    // There is no check for a full ring: the new packet overwrites the oldest slot, and
    // NET_GetLoopPacket accounts for the loss when it reads.
    queue.send++;
}

} // namespace

namespace NetLocal {

legacyCvar_t* ShowPackets() {
    if (!showPackets) showPackets = Cvar_RegisterLegacy("showpackets", "0", CVAR_TEMP);
    return showPackets;
}

int Now() { return netClock ? netClock() : Sys::ElapsedMilliseconds(); }

} // namespace NetLocal

void NET_SendPacket(netsrc_t kind, int length, const void* data, const netadr_t& address) {
    if (NetLocal::ShowPackets()->integer && length >= 4 && std::memcmp(data, NET_OutOfBandHeader, 4) == 0)
        Log::Notice("send packet %4i\n", length);

    if (address.type == NETADR_LOOPBACK) {
        SendLoopPacket(kind, length, data);
        return;
    }
    if (address.type == NETADR_BOT || address.type == NETADR_BAD) return;

    int delay = PacketDelay(kind)->integer;
    if (delay > 0) {
        float timescale = Cvar_FindLegacy("timescale") ? Cvar_FloatValue("timescale") : 1.0f;
        if (timescale <= 0.0f) timescale = 1.0f;
        // The cap of 999 applies before the division: a delay of 1500 at timescale 2 gives
        // int(499.5) = 499 ms, at timescale 0.5 it gives 1998 ms.
        int wait = int(float(delay < 999 ? delay : 999) / timescale);
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        // The 32-bit clock wraps after 24.8 days: the due time wraps with it.
        int due = static_cast<int>(static_cast<uint32_t>(NetLocal::Now()) + static_cast<uint32_t>(wait));
        // The bytes are copied because the caller may reuse its buffer before the packet is due,
        // as NET_OutOfBandText does with its static one.
        delayed.push_back({std::vector<uint8_t>(bytes, bytes + length), address, due});
        return;
    }
    Sys_SendPacket(length, data, address);
}

void NET_FlushPacketQueue() {
    if (delayed.empty()) return;
    int now = NetLocal::Now();
    // Sending order is kept: a later packet with an earlier due time waits.
    while (!delayed.empty() && Sys::MillisecondsBetween(delayed.front().due, now) >= 0) {
        DelayedPacket packet = std::move(delayed.front());
        delayed.pop_front();
        Sys_SendPacket(int(packet.data.size()), packet.data.data(), packet.to);
    }
}

bool NET_GetLoopPacket(netsrc_t kind, netadr_t* from, msg_t* msg) {
    Loopback& queue = loopbacks[kind];
    // A reader more than MAX_LOOPBACK packets behind has lost the overwritten ones. With get at 0
    // and send at MAX_LOOPBACK + 3, get moves to 3, the oldest packet still held.
    if (queue.send - queue.get > MAX_LOOPBACK) queue.get = queue.send - MAX_LOOPBACK;
    while (queue.get != queue.send) {
        const LoopMessage& slot = queue.messages[queue.get % MAX_LOOPBACK];
        queue.get++;
        if (slot.length > msg->maxsize) {
            Log::Notice("NET_GetLoopPacket: %i bytes do not fit the message\n", slot.length);
            // The get counter has already moved on, so an oversized packet is dropped and the next
            // one is tried.
            continue;
        }
        if (slot.length > 0) std::memcpy(msg->data, slot.data, size_t(slot.length));
        msg->length = slot.length;
        msg->readOffset = 0;
        msg->bitPos = 0;
        *from = {};
        from->type = NETADR_LOOPBACK;
        return true;
    }
    return false;
}

void NET_OutOfBandText(netsrc_t kind, const netadr_t& address, Str::StringRef text) {
    static uint8_t packet[MAX_MSGLEN];
    size_t length = text.size();
    // Four bytes stay reserved for the header, so the longest text is MAX_MSGLEN - 4 bytes.
    if (length > sizeof(packet) - 4) {
        Log::Notice("NET_OutOfBandText: %i bytes are too many for one packet\n", int(length));
        return;
    }
    std::memcpy(packet, NET_OutOfBandHeader, 4);
    if (length > 0) std::memcpy(packet + 4, text.data(), length);
    NET_SendPacket(kind, int(length + 4), packet, address);
}

namespace NetDetail {
void SetClock(Clock c) { netClock = c; }
int DelayedPackets() { return int(delayed.size()); }
} // namespace NetDetail
