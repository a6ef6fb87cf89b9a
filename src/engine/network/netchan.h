// The network channel: sequenced messages between a client and its server,
// cut into fragments from 1300 bytes on, with duplicates and stale packets
// dropped. No retransmission: a lost fragment loses its message. Main thread
// only. Oversize messages to send end the game (Sys::ThrowDropError); bad
// received packets are dropped and leave the channel usable.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "engine/network/msg.h"
#include "engine/network/net.h"

// A message of this many bytes or more goes out in fragments.
constexpr int FRAGMENT_SIZE = 1300;
// Room of one channel packet; every packet fits it.
constexpr int MAX_PACKETLEN = 1400;
// Bytes of the header before the data: sequence, qport (client), start and length (fragments).
constexpr int NETCHAN_SEQUENCE_BYTES = 4;
// Bit 31 of the sequence marks a fragment, so sequences count in 31 bits.
constexpr uint32_t FRAGMENT_BIT = 1u << 31;
constexpr int32_t MAX_SEQUENCE = 0x7FFFFFFF;

struct netchan_t {
    netsrc_t kind;
    int32_t dropped;  // packets missed just before the last accepted one
    netadr_t remote;
    int32_t qport;
    int32_t inSequence;
    int32_t outSequence;

    int32_t fragmentSequence;
    int32_t fragmentLength;
    uint8_t fragmentBuffer[MAX_MSGLEN];

    bool pendingFragments;
    int32_t pendingStart;
    int32_t pendingLength;
    uint8_t pendingBuffer[MAX_MSGLEN];
};

// Registers "showpackets", "showdrop" and "net_qport" (a random default from
// the system's random source). Netchan_Start calls it when it was not called.
void Netchan_Init();

void Netchan_Start(netchan_t* channel, netsrc_t kind, const netadr_t& remote, int qport);
// Drops the game with "Netchan_Transmit: length = %i" above MAX_MSGLEN bytes.
void Netchan_Transmit(netchan_t* channel, int length, const uint8_t* data);
void Netchan_TransmitNextFragment(netchan_t* channel);
// Takes one received packet read from msg's start; true when msg now holds a
// complete message, read position after the header.
bool Netchan_Process(netchan_t* channel, msg_t* msg);

// The next sequence after s: 31-bit counting, wrapping to 0 after MAX_SEQUENCE.
inline int32_t Netchan_NextSequence(int32_t s) { return int32_t((uint32_t(s) + 1) & uint32_t(MAX_SEQUENCE)); }

// The server's queue of messages waiting behind a message still being sent
// in fragments, one per client slot.
class NetchanQueue {
public:
    // Sends msg at once, or queues a copy when fragments are still pending
    // (and sends the next fragment of the message in progress).
    void Transmit(netchan_t* channel, const msg_t* msg);
    // While the channel has no pending fragments, sends the oldest queued
    // message. The server frame calls it after sending a fragment.
    void Flush(netchan_t* channel);
    // Forgets every queued message (client dropped).
    void Clear() { entries_.clear(); }
    size_t Size() const { return entries_.size(); }

private:
    struct Entry {
        msg_t msg;
        uint8_t data[MAX_MSGLEN];
    };
    std::deque<std::unique_ptr<Entry>> entries_;
};
