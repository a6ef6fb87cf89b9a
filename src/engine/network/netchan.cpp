// The network channel: sequencing, fragmentation and reassembly.
#include "engine/network/netchan.h"

#include <cstring>

#include "engine/core/Crypto.h"
#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"

namespace {

// Numbers outgoing messages, splits long ones into fragments and, on receipt, drops old packets
// and puts fragments back together. Netchan_Transmit sends a short message at once; for a long one
// it sends the first fragment, and further calls to Netchan_TransmitNextFragment send the rest
// while pendingFragments is set. Netchan_Process returns true when a whole message is ready in
// msg. NetchanQueue holds back messages that arrive while fragments are still going out. Sequence
// numbers and both fragment buffers live in the netchan_t, so one channel carries one fragmented
// message at a time in each direction.
legacyCvar_t* showPackets = nullptr;
legacyCvar_t* showDrop = nullptr;
legacyCvar_t* qport = nullptr;

const char* KindName(netsrc_t kind) { return kind == NETSRC_CLIENT ? "client" : "server"; }

bool ShowDrop() { return showDrop->integer || showPackets->integer; }

// Distance from b forward to a in 31-bit sequence space.
uint32_t SequenceAhead(int32_t a, int32_t b) { return (uint32_t(a) - uint32_t(b)) & uint32_t(MAX_SEQUENCE); }

// A sequence counts as newer when it lies in the half of the sequence space
// ahead of the last accepted one; the rest is old or out of order.
bool IsNewer(int32_t sequence, int32_t last) {
    // With last = 8, sequence 9 is 1 ahead and newer, 8 is 0 ahead and a duplicate, and 5 wraps to
    // MAX_SEQUENCE - 2, beyond the half, so it is old.
    uint32_t ahead = SequenceAhead(sequence, last);
    return ahead != 0 && ahead <= uint32_t(MAX_SEQUENCE) / 2;
}

// The header is raw little-endian bytes, so the payload is appended as is;
// one byte-wide write per byte cost about as much as the send itself.
void AppendBytes(msg_t* msg, const uint8_t* data, int count) {
    // An empty closing fragment arrives here with count 0. There is no bounds check, so callers
    // must keep count within the space left in msg.
    if (count <= 0) return;
    std::memcpy(msg->data + msg->length, data, size_t(count));
    msg->length += count;
    msg->bitPos += 8 * count;
}

} // namespace

void Netchan_Init() {
    showPackets = Cvar_RegisterLegacy("showpackets", "0", CVAR_TEMP);
    showDrop = Cvar_RegisterLegacy("showdrop", "0", CVAR_TEMP);
    uint16_t port;
    Crypto::FillRandomBytes(&port, sizeof(port));
    // Registered last: the other functions test qport alone to decide whether to call
    // Netchan_Init, so a non-null qport must mean that showPackets and showDrop are set too.
    qport = Cvar_RegisterLegacy("net_qport", va("%i", int(port)), CVAR_INIT);
}

void Netchan_Start(netchan_t* channel, netsrc_t kind, const netadr_t& remote, int channelQport) {
    if (!qport) Netchan_Init();
    // Also clears any half-sent or half-received fragments. The remote address is read after this,
    // so it must not refer to the channel's own field.
    std::memset(static_cast<void*>(channel), 0, sizeof(*channel));
    channel->kind = kind;
    channel->remote = remote;
    channel->qport = channelQport;
    channel->inSequence = 0;
    // One ahead of the peer's initial inSequence of 0, so the first packet counts as newer with
    // nothing dropped.
    channel->outSequence = 1;
}

void Netchan_TransmitNextFragment(netchan_t* channel) {
    if (!qport) Netchan_Init();
    uint8_t buffer[MAX_PACKETLEN];
    msg_t send;
    MSG_InitOOB(&send, buffer, sizeof(buffer));
    // Fragments of one message share its sequence number; FRAGMENT_BIT tells the receiver that
    // start and length fields follow.
    MSG_WriteLong(&send, int32_t(uint32_t(channel->outSequence) | FRAGMENT_BIT));
    if (channel->kind == NETSRC_CLIENT) MSG_WriteShort(&send, qport->integer);

    int fragmentLength = channel->pendingLength - channel->pendingStart;
    if (fragmentLength > FRAGMENT_SIZE) fragmentLength = FRAGMENT_SIZE;
    MSG_WriteShort(&send, channel->pendingStart);
    MSG_WriteShort(&send, fragmentLength);
    AppendBytes(&send, channel->pendingBuffer + channel->pendingStart, fragmentLength);

    NET_SendPacket(channel->kind, send.length, send.data, channel->remote);
    if (showPackets->integer) {
        Log::Notice("%s send %4i : s=%i fragment=%i,%i\n", KindName(channel->kind), send.length, channel->outSequence,
                    channel->pendingStart, fragmentLength);
    }

    // A message of FRAGMENT_SIZE + 100 bytes goes out as (0, FRAGMENT_SIZE) and then
    // (FRAGMENT_SIZE, 100), after which the sequence advances.
    channel->pendingStart += fragmentLength;
    // A last fragment of exactly FRAGMENT_SIZE bytes is followed by an empty
    // one, so the receiver knows the message ends.
    if (channel->pendingStart == channel->pendingLength && fragmentLength != FRAGMENT_SIZE) {
        channel->outSequence = Netchan_NextSequence(channel->outSequence);
        channel->pendingFragments = false;
    }
}

// Must not be called while pendingFragments is set: it resets pendingStart and would disturb the
// message still being sent. NetchanQueue::Transmit checks this for its callers.
void Netchan_Transmit(netchan_t* channel, int length, const uint8_t* data) {
    if (length > MAX_MSGLEN || length < 0) Sys::ThrowDropError("Netchan_Transmit: length = %i", length);
    if (!qport) Netchan_Init();
    channel->pendingStart = 0;

    if (length >= FRAGMENT_SIZE) {
        // Copied because the later fragments are sent by separate calls, when the caller's data
        // may be gone.
        std::memcpy(channel->pendingBuffer, data, size_t(length));
        channel->pendingLength = length;
        channel->pendingFragments = true;
        Netchan_TransmitNextFragment(channel);
        return;
    }

    uint8_t buffer[MAX_PACKETLEN];
    msg_t send;
    MSG_InitOOB(&send, buffer, sizeof(buffer));
    int32_t sequence = channel->outSequence;
    MSG_WriteLong(&send, sequence);
    channel->outSequence = Netchan_NextSequence(sequence);
    if (channel->kind == NETSRC_CLIENT) MSG_WriteShort(&send, qport->integer);
    AppendBytes(&send, data, length);

    NET_SendPacket(channel->kind, send.length, send.data, channel->remote);
    if (showPackets->integer) {
        Log::Notice("%s send %4i : s=%i ack=%i\n", KindName(channel->kind), send.length, sequence,
                    channel->inSequence);
    }
}

bool Netchan_Process(netchan_t* channel, msg_t* msg) {
    if (!qport) Netchan_Init();
    MSG_BeginReadingOOB(msg);
    uint32_t header = uint32_t(MSG_ReadLong(msg));
    bool fragmented = (header & FRAGMENT_BIT) != 0;
    int32_t sequence = int32_t(header & ~FRAGMENT_BIT);

    // The client's qport is read and discarded here, just to move the read position to the fields
    // behind it.
    if (channel->kind == NETSRC_SERVER) MSG_ReadShort(msg);

    int fragmentStart = 0;
    int fragmentLength = 0;
    if (fragmented) {
        fragmentStart = MSG_ReadShort(msg);
        fragmentLength = MSG_ReadShort(msg);
    }
    // Too short for its own header: nothing in it can be trusted, not even the sequence.
    if (msg->readOffset > msg->length) {
        if (ShowDrop()) Log::Notice("%s: Truncated packet header\n", NET_AdrToString(channel->remote));
        return false;
    }

    if (showPackets->integer) {
        if (fragmented) {
            Log::Notice("%s recv %4i : s=%i fragment=%i,%i\n", KindName(channel->kind), msg->length, sequence,
                        fragmentStart, fragmentLength);
        } else {
            Log::Notice("%s recv %4i : s=%i\n", KindName(channel->kind), msg->length, sequence);
        }
    }

    if (!IsNewer(sequence, channel->inSequence)) {
        if (ShowDrop()) {
            Log::Notice("%s: Out-of-order packet %i at %i\n", NET_AdrToString(channel->remote), sequence,
                        channel->inSequence);
        }
        return false;
    }

    // Going from 5 to 8 gives 2 dropped packets. IsNewer has ruled out a distance of 0, so the
    // result is not negative.
    channel->dropped = int32_t(SequenceAhead(sequence, channel->inSequence) - 1);
    if (channel->dropped > 0 && ShowDrop()) {
        Log::Notice("%s: Dropped %i packets at %i\n", NET_AdrToString(channel->remote), channel->dropped, sequence);
    }

    if (!fragmented) {
        channel->inSequence = sequence;
        return true;
    }

    // The first fragment of another sequence discards whatever was gathered for the previous one.
    if (sequence != channel->fragmentSequence) {
        channel->fragmentSequence = sequence;
        channel->fragmentLength = 0;
    }
    // Fragments must arrive in order without gaps. After a lost one the rest of that message is
    // refused too, and since inSequence stays put, the next message counts it as dropped.
    if (fragmentStart != channel->fragmentLength) {
        if (ShowDrop()) Log::Notice("%s: Dropped a message fragment\n", NET_AdrToString(channel->remote));
        return false;
    }
    // A negative length would turn into a huge size_t in the copy below; the other two tests keep
    // the read inside the packet and the write inside fragmentBuffer.
    if (fragmentLength < 0 || fragmentLength > msg->length - msg->readOffset ||
        channel->fragmentLength + fragmentLength > int(sizeof(channel->fragmentBuffer))) {
        if (ShowDrop()) Log::Notice("%s: illegal fragment length\n", NET_AdrToString(channel->remote));
        return false;
    }

    std::memcpy(channel->fragmentBuffer + channel->fragmentLength, msg->data + msg->readOffset,
                size_t(fragmentLength));
    channel->fragmentLength += fragmentLength;
    // A full-size fragment means that more follow, so false here means "not complete yet" rather
    // than an error.
    if (fragmentLength == FRAGMENT_SIZE) return false;

    if (channel->fragmentLength + NETCHAN_SEQUENCE_BYTES > msg->maxsize) {
        Log::Notice("%s: fragmentLength %i > msg->maxsize\n", NET_AdrToString(channel->remote),
                    channel->fragmentLength);
        return false;
    }

    uint32_t s = uint32_t(sequence);
    // Rebuilds the message behind a plain sequence number, low byte first and without
    // FRAGMENT_BIT. No qport is put back, so callers should read on from readOffset.
    for (int i = 0; i < NETCHAN_SEQUENCE_BYTES; i++) msg->data[i] = uint8_t(s >> (8 * i));
    std::memcpy(msg->data + NETCHAN_SEQUENCE_BYTES, channel->fragmentBuffer, size_t(channel->fragmentLength));
    msg->length = channel->fragmentLength + NETCHAN_SEQUENCE_BYTES;
    msg->readOffset = NETCHAN_SEQUENCE_BYTES;
    msg->bitPos = 8 * NETCHAN_SEQUENCE_BYTES;
    channel->fragmentLength = 0;
    // Advanced only once the message is complete; doing it at the first fragment would make
    // IsNewer refuse the others.
    channel->inSequence = sequence;
    return true;
}

// While fragments are pending, the message is copied to the queue and the call sends the next
// fragment of the earlier one instead. Waiting entries are not checked when nothing is pending, so
// Flush has to run before the next Transmit to keep messages in order.
void NetchanQueue::Transmit(netchan_t* channel, const msg_t* msg) {
    if (!channel->pendingFragments) {
        Netchan_Transmit(channel, msg->length, msg->data);
        return;
    }
    auto entry = std::make_unique<Entry>();
    MSG_Copy(&entry->msg, entry->data, msg);
    entries_.push_back(std::move(entry));
    Netchan_TransmitNextFragment(channel);
}

void NetchanQueue::Flush(netchan_t* channel) {
    // Stops as soon as a queued message needs fragments itself, because Netchan_Transmit then sets
    // pendingFragments. The entry can be freed after the call, since long messages are copied to
    // pendingBuffer.
    while (!channel->pendingFragments && !entries_.empty()) {
        std::unique_ptr<Entry> entry = std::move(entries_.front());
        entries_.pop_front();
        Netchan_Transmit(channel, entry->msg.length, entry->msg.data);
    }
}
