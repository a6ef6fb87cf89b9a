// The network channel: packet sizes and fragments around the limits, the
// receiver's checks on hand-made packets, sequence wrap, the server's queue,
// and a lossy link (loss, duplication, reordering) between a client and a
// server channel over the loopback queues. The random link prints its seed;
// ORVANE_TEST_SEED runs it again.
#include "engine/network/netchan.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "NetTestUtil.h"
#include "engine/core/LegacyCvar.h"
#include "support/LogCapture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Sends to this address go to the in-process queues that Collect reads. It is also why the notices
// checked below start with "loopback:".
const netadr_t loopback = {NETADR_LOOPBACK, {}, {}, 0, 0, 0, 0};

// Test data in which misplaced pieces show. i * 7 alone repeats every 256 bytes, so i >> 8 shifts
// each block: with salt 0, byte 0 is 0 and byte 256 is 1. The salt tells messages apart; salt 1
// starts with 13.
Bytes Pattern(int length, uint32_t salt = 0) {
    Bytes b(static_cast<size_t>(length));
    for (int i = 0; i < length; i++) b[size_t(i)] = uint8_t((i * 7 + salt * 13 + (i >> 8)) & 0xFF);
    return b;
}

// A packet sent by one side waits in the queue of the other, so this names the queue to read after
// a send.
netsrc_t Other(netsrc_t kind) { return kind == NETSRC_CLIENT ? NETSRC_SERVER : NETSRC_CLIENT; }

// Every packet waiting in a kind's loopback queue.
std::vector<Bytes> Collect(netsrc_t receiver) {
    std::vector<Bytes> packets;
    // One buffer serves all packets, so each is copied out before the next call overwrites it.
    Bytes buffer(MAX_MSGLEN);
    msg_t msg;
    MSG_InitOOB(&msg, buffer.data(), MAX_MSGLEN);
    netadr_t from;
    while (NET_GetLoopPacket(receiver, &from, &msg)) packets.emplace_back(buffer.begin(), buffer.begin() + msg.length);
    return packets;
}

// Sends one whole message (every fragment) and returns its packets.
std::vector<Bytes> SendMessage(netchan_t* channel, const Bytes& message) {
    std::vector<Bytes> packets;
    // A short message leaves here whole. A longer one sends just its first fragment and sets
    // pendingFragments; the loop below sends the others one at a time.
    Netchan_Transmit(channel, int(message.size()), message.data());
    // Emptying the queue after each packet keeps the send order and means that even the 26 packets
    // of a 32768-byte message never have to wait in the queue together.
    for (Bytes& p : Collect(Other(channel->kind))) packets.push_back(std::move(p));
    while (channel->pendingFragments) {
        Netchan_TransmitNextFragment(channel);
        for (Bytes& p : Collect(Other(channel->kind))) packets.push_back(std::move(p));
    }
    return packets;
}

// A receive buffer; Process reads the packet from it.
struct Receiver {
    Bytes buffer;
    msg_t msg;
    explicit Receiver(int size = MAX_MSGLEN) : buffer(size_t(size)) {}
    // Returns true when the packet completes a message, false for a refused packet or an earlier
    // fragment. The packet must fit the buffer, as memcpy does not check. The length is set after
    // MSG_InitOOB, which prepares the msg_t for a new packet.
    bool Process(netchan_t* channel, const Bytes& packet) {
        std::memcpy(buffer.data(), packet.data(), packet.size());
        MSG_InitOOB(&msg, buffer.data(), int(buffer.size()));
        msg.length = int(packet.size());
        return Netchan_Process(channel, &msg);
    }
    // Valid after Process has returned true and until the next call, which overwrites the buffer.
    // Starting at readOffset skips the header.
    Bytes Payload() const { return Bytes(buffer.begin() + msg.readOffset, buffer.begin() + msg.length); }
};

// A connected pair of channels in their starting state. Tests that need sequence 1 again build a
// new pair.
struct Channels {
    std::unique_ptr<netchan_t> client = std::make_unique<netchan_t>();
    std::unique_ptr<netchan_t> server = std::make_unique<netchan_t>();
    Channels() {
        // The loopback queues outlive a test, so packets left by an earlier one are thrown away
        // before they can be taken for this pair's.
        Collect(NETSRC_CLIENT);
        Collect(NETSRC_SERVER);
        Netchan_Start(client.get(), NETSRC_CLIENT, loopback, Cvar_IntegerValue("net_qport"));
        Netchan_Start(server.get(), NETSRC_SERVER, loopback, 0);
    }
};

// Hand-made packet: sequence, qport (from the client), fragment fields, data.
Bytes Packet(uint32_t sequence, bool fromClient, const Bytes& data, int start = -1, int length = -1) {
    // A start of -1 means a whole message; 0 or more adds the fragment bit and fields.
    bool fragment = start >= 0;
    Bytes p;
    uint32_t s = sequence | (fragment ? FRAGMENT_BIT : 0);
    // Low byte first: sequence 3 with the fragment bit becomes 3, 0, 0, 0x80.
    for (int i = 0; i < 4; i++) p.push_back(uint8_t(s >> (8 * i)));
    // The qport 0x1234, low byte first. It need not equal net_qport: the server channel in these
    // tests accepts the packets as they are.
    if (fromClient) p.insert(p.end(), {0x34, 0x12});
    if (fragment) {
        // -1 stands for the real data size. Other values are written as given, so a test can claim
        // a false length; 0xFFFF gives the bytes of a negative 16-bit number.
        int len = length >= 0 || length < -1 ? length : int(data.size());
        p.insert(p.end(), {uint8_t(start), uint8_t(start >> 8), uint8_t(len), uint8_t(len >> 8)});
    }
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

std::vector<size_t> Sizes(const std::vector<Bytes>& packets) {
    std::vector<size_t> sizes;
    for (const Bytes& p : packets) sizes.push_back(p.size());
    return sizes;
}

TEST(Netchan, StartSetsTheSequences) {
    Channels c;
    EXPECT_EQ(c.client->kind, NETSRC_CLIENT);
    EXPECT_EQ(c.client->inSequence, 0);
    // The first packet carries 1 while the receiver's last sequence is 0, so it is neither stale
    // nor counted as a gap.
    EXPECT_EQ(c.client->outSequence, 1);
    EXPECT_FALSE(c.client->pendingFragments);
    EXPECT_EQ(c.server->kind, NETSRC_SERVER);
}

// Packet sizes of one message from each side, and delivery only at the last packet.
TEST(Netchan, FragmentSizesAroundTheLimits) {
    // The client's header is 4 bytes of sequence and 2 of qport; a fragment adds 2 each for start
    // and length. So 1299 bytes give 1305, while 1300 already go out as a fragment of 1310. A
    // fragment shorter than 1300 marks the end, so exact multiples of 1300 need an empty last
    // fragment of 10 bytes.
    struct Case {
        int length;
        std::vector<size_t> fromClient;  // the server's packets are 2 bytes shorter each
    } cases[] = {
        {0, {6}},
        {1, {7}},
        {1299, {1305}},
        {1300, {1310, 10}},
        {1301, {1310, 11}},
        {2600, {1310, 1310, 10}},
        {2601, {1310, 1310, 11}},
        {32768, {}},  // 25 full fragments and 268 bytes
    };
    // Index 7 is the 32768 row, so a row added before it has to move this index too. 25 times 1300
    // is 32500, which leaves 268.
    cases[7].fromClient.assign(25, 1310);
    cases[7].fromClient.push_back(10 + 268);

    for (netsrc_t kind : {NETSRC_CLIENT, NETSRC_SERVER}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::to_string(k.length) + (kind == NETSRC_CLIENT ? " from the client" : " from the server"));
            // New channels for each row, so that the sequence checks below can expect 2 and 1
            // every time.
            Channels c;
            netchan_t* sender = kind == NETSRC_CLIENT ? c.client.get() : c.server.get();
            netchan_t* receiver = kind == NETSRC_CLIENT ? c.server.get() : c.client.get();
            Bytes message = Pattern(k.length, 3);
            std::vector<Bytes> packets = SendMessage(sender, message);
            std::vector<size_t> expected = k.fromClient;
            if (kind == NETSRC_SERVER)
                for (size_t& s : expected) s -= 2;
            EXPECT_EQ(Sizes(packets), expected);
            // The sequence goes up once per message, not once per fragment.
            EXPECT_EQ(sender->outSequence, 2);
            EXPECT_FALSE(sender->pendingFragments);

            // A 32768-byte message and its sequence need more than MAX_MSGLEN to be read.
            Receiver r(k.length + 4 > MAX_MSGLEN ? k.length + 4 : MAX_MSGLEN);
            for (size_t i = 0; i < packets.size(); i++) {
                bool complete = r.Process(receiver, packets[i]);
                EXPECT_EQ(complete, i + 1 == packets.size()) << "packet " << i;
            }
            EXPECT_EQ(r.Payload(), message);
            EXPECT_EQ(receiver->inSequence, 1);
            if (packets.size() > 1) {
                // Reassembled messages start with the 4-byte sequence, without the qport.
                EXPECT_EQ(r.msg.readOffset, 4);
                // The same position as readOffset, counted in bits: 4 times 8.
                EXPECT_EQ(r.msg.bitPos, 32);
                // The low byte of sequence 1.
                EXPECT_EQ(r.buffer[0], 1);
            }
        }
    }
}

TEST(Netchan, FragmentsShareTheirSequence) {
    Channels c;
    std::vector<Bytes> packets = SendMessage(c.client.get(), Pattern(2601));
    ASSERT_EQ(packets.size(), 3u);
    for (const Bytes& p : packets) {
        // The casts come before the shifts because 0x80 << 24 does not fit a signed int.
        uint32_t s = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        EXPECT_EQ(s, FRAGMENT_BIT | 1);
    }
    // Fragment starts 0, 1300, 2600 and lengths 1300, 1300, 1.
    for (int i = 0; i < 3; i++) {
        // Bytes 0 to 3 hold the sequence and 4 to 5 the qport, so the start is at 6 and the length
        // at 8, low byte first.
        EXPECT_EQ(packets[size_t(i)][6] | packets[size_t(i)][7] << 8, 1300 * i);
        EXPECT_EQ(packets[size_t(i)][8] | packets[size_t(i)][9] << 8, i < 2 ? 1300 : 1);
    }
}

TEST(Netchan, ClientPacketsCarryTheQport) {
    Channels c;
    int qport = Cvar_IntegerValue("net_qport");
    EXPECT_GE(qport, 0);
    EXPECT_LE(qport, 0xFFFF);
    std::vector<Bytes> packets = SendMessage(c.client.get(), Pattern(10));
    ASSERT_EQ(packets.size(), 1u);
    // The qport follows the 4-byte sequence, low byte first.
    EXPECT_EQ(packets[0][4] | packets[0][5] << 8, qport & 0xFFFF);
}

TEST(Netchan, OversizeMessages) {
    Channels c;
    Bytes message = Pattern(32769);
    // The refusal comes before anything is sent: the queue stays empty and the next message still
    // gets sequence 1.
    EXPECT_EQ(NetTest::DropMessage([&] { Netchan_Transmit(c.client.get(), 32769, message.data()); }),
              "Netchan_Transmit: length = 32769");
    EXPECT_TRUE(Collect(NETSRC_SERVER).empty());
    EXPECT_EQ(c.client->outSequence, 1);

    // 32768 bytes go out, but cannot be read into a MAX_MSGLEN buffer with their sequence.
    std::vector<Bytes> packets = SendMessage(c.client.get(), Pattern(32768));
    EXPECT_EQ(packets.size(), 26u);
    Receiver r;
    LogCapture log;
    bool complete = false;
    // Only the result for the last packet is kept, since that is the one that could complete the
    // message.
    for (const Bytes& p : packets) complete = r.Process(c.server.get(), p);
    EXPECT_FALSE(complete);
    EXPECT_TRUE(log.Has("loopback: fragmentLength 32768 > msg->maxsize"));
    // A message that cannot be stored does not move the sequence, so the next one is still
    // accepted.
    EXPECT_EQ(c.server->inSequence, 0);

    // The largest readable one.
    packets = SendMessage(c.client.get(), Pattern(MAX_MSGLEN - 4));
    for (const Bytes& p : packets) complete = r.Process(c.server.get(), p);
    EXPECT_TRUE(complete);
    // Four bytes of the buffer are needed for the sequence in front of the reassembled data.
    EXPECT_EQ(r.Payload(), Pattern(MAX_MSGLEN - 4));
}

class NetchanReceive : public testing::Test {
protected:
    void SetUp() override {
        // Gap and stale-packet notices are logged only while showdrop is set, so it is registered
        // and then turned on for these tests.
        Cvar_RegisterLegacy("showdrop", "0", CVAR_TEMP);
        Cvar_SetString("showdrop", "1");
    }
    void TearDown() override { Cvar_SetString("showdrop", "0"); }
    // The test framework builds a new fixture for each test, so every one starts with unused
    // channels and empty queues.
    Channels c;
    Receiver r;
};

TEST_F(NetchanReceive, GapsDuplicatesAndStalePackets) {
    LogCapture log;
    EXPECT_TRUE(r.Process(c.server.get(), Packet(5, true, Pattern(3))));
    // Packets 1 to 4 are missing between the starting sequence 0 and 5. After 5, packet 7 leaves a
    // gap of one.
    EXPECT_EQ(c.server->dropped, 4);
    EXPECT_TRUE(r.Process(c.server.get(), Packet(7, true, Pattern(3))));
    EXPECT_EQ(c.server->dropped, 1);
    EXPECT_EQ(c.server->inSequence, 7);
    EXPECT_EQ(r.Payload(), Pattern(3));
    // A sequence at or below the last accepted one is refused and changes nothing, so inSequence
    // is still 7 below.
    EXPECT_FALSE(r.Process(c.server.get(), Packet(6, true, Pattern(3))));
    EXPECT_FALSE(r.Process(c.server.get(), Packet(7, true, Pattern(3))));  // duplicate
    EXPECT_EQ(c.server->inSequence, 7);
    // A packet without data is valid, and with no gap before it the dropped count goes back to 0.
    EXPECT_TRUE(r.Process(c.server.get(), Packet(8, true, {})));
    EXPECT_EQ(c.server->dropped, 0);
    std::string text = log.Text();
    EXPECT_NE(text.find("loopback: Dropped 1 packets at 7"), std::string::npos);
    EXPECT_NE(text.find("loopback: Out-of-order packet 6 at 7"), std::string::npos);
    EXPECT_NE(text.find("loopback: Out-of-order packet 7 at 7"), std::string::npos);
}

TEST_F(NetchanReceive, NoticesNeedShowdrop) {
    Cvar_SetString("showdrop", "0");
    LogCapture log;
    // Sequence 5 leaves a gap and 3 is then stale, so both kinds of notice would appear if
    // showdrop were on.
    r.Process(c.server.get(), Packet(5, true, {}));
    r.Process(c.server.get(), Packet(3, true, {}));
    EXPECT_EQ(log.Text().find("loopback:"), std::string::npos);
}

// Each row breaks one rule: a fragment must start where the data collected so far ends, its length
// must be neither negative nor more than the bytes present, and the header must be complete. The
// 21 in the third row is one more than its 20 bytes of data.
TEST_F(NetchanReceive, BadFragments) {
    struct Case {
        const char* name;
        Bytes packet;
        const char* notice;
    } cases[] = {
        {"fragment after nothing", Packet(3, true, Pattern(20), 1300), "loopback: Dropped a message fragment"},
        {"negative length", Packet(3, true, Pattern(20), 0, 0xFFFF), "loopback: illegal fragment length"},
        {"length beyond the packet", Packet(3, true, Pattern(20), 0, 21), "loopback: illegal fragment length"},
        {"truncated header", Bytes{1, 0, 0}, "loopback: Truncated packet header"},
        {"fragment without its fields", Bytes{3, 0, 0, 0x80, 0x34, 0x12, 0}, "loopback: Truncated packet header"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The last check of a row raises the server's sequence to 4, which would make the next
        // row's sequence 3 stale on a shared channel.
        Channels fresh;
        LogCapture log;
        // The shared buffer still holds bytes of earlier packets behind a short one, so the
        // channel has to go by msg.length to notice the cut.
        EXPECT_FALSE(r.Process(fresh.server.get(), k.packet));
        // A refused packet leaves the sequence alone, so packet 4 below is new.
        EXPECT_EQ(fresh.server->inSequence, 0);
        EXPECT_TRUE(log.Has(k.notice)) << log.Text();
        // The channel stays usable.
        EXPECT_TRUE(r.Process(fresh.server.get(), Packet(4, true, Pattern(2))));
    }
}

TEST_F(NetchanReceive, ReassemblyNeverPassesTheBuffer) {
    // 25 full fragments, then one that would bring the total above MAX_MSGLEN.
    for (int i = 0; i < 25; i++) EXPECT_FALSE(r.Process(c.server.get(), Packet(9, true, Pattern(1300), 1300 * i)));
    LogCapture log;
    // The start of 32500 is exactly what has been collected, so only the total of 33800 can be the
    // reason for the refusal.
    EXPECT_FALSE(r.Process(c.server.get(), Packet(9, true, Pattern(1300), 32500)));
    EXPECT_TRUE(log.Has("illegal fragment length"));
}

TEST_F(NetchanReceive, ANewSequenceRestartsReassembly) {
    EXPECT_FALSE(r.Process(c.server.get(), Packet(10, true, Pattern(1300), 0)));
    // Five bytes are less than a full fragment and so complete message 11. Its start of 0 is
    // accepted only because the 1300 bytes of message 10 were discarded.
    EXPECT_TRUE(r.Process(c.server.get(), Packet(11, true, Pattern(5, 9), 0)));
    EXPECT_EQ(r.Payload(), Pattern(5, 9));
    EXPECT_EQ(c.server->inSequence, 11);
    // The rest of message 10 is stale now.
    EXPECT_FALSE(r.Process(c.server.get(), Packet(10, true, Pattern(4), 1300)));
}

TEST_F(NetchanReceive, ALostFragmentLosesTheMessageOnly) {
    // 3000 bytes travel as 1300, 1300 and 400.
    std::vector<Bytes> packets = SendMessage(c.client.get(), Pattern(3000, 1));
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_FALSE(r.Process(c.server.get(), packets[0]));
    // This one starts at 2600, but only 1300 bytes have been collected, so it is refused.
    EXPECT_FALSE(r.Process(c.server.get(), packets[2]));  // the middle one is lost
    packets = SendMessage(c.client.get(), Pattern(100, 2));
    EXPECT_TRUE(r.Process(c.server.get(), packets[0]));
    EXPECT_EQ(r.Payload(), Pattern(100, 2));
    // Message 2 is accepted although message 1 was never completed.
    EXPECT_EQ(c.server->inSequence, 2);
}

TEST(Netchan, Traces) {
    Cvar_RegisterLegacy("showpackets", "0", CVAR_TEMP);
    Cvar_SetString("showpackets", "1");
    Channels c;
    LogCapture log;
    Receiver r;
    // SendMessage collects every packet before the first is processed, so the send lines come
    // before the receive lines. 1299 bytes plus the client's 6-byte header are the 1305 in the
    // log.
    for (const Bytes& p : SendMessage(c.client.get(), Pattern(1299))) r.Process(c.server.get(), p);
    // Without a qport the server's fragment header is 8 bytes, which gives 1308 for the full
    // fragment and 8 for the empty last one.
    for (const Bytes& p : SendMessage(c.server.get(), Pattern(1300))) r.Process(c.client.get(), p);
    // Turned off before the checks, so that later tests are not traced.
    Cvar_SetString("showpackets", "0");
    std::string text = log.Text();
    for (const char* line : {"client send 1305 : s=1 ack=0", "server recv 1305 : s=1",
                             "server send 1308 : s=1 fragment=0,1300", "server send    8 : s=1 fragment=1300,0",
                             "client recv 1308 : s=1 fragment=0,1300", "client recv    8 : s=1 fragment=1300,0"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST(Netchan, SequenceWrap) {
    Channels c;
    c.client->outSequence = MAX_SEQUENCE - 2;
    // One below the client's next sequence, so the first message arrives without a gap.
    c.server->inSequence = MAX_SEQUENCE - 3;
    Receiver r;
    Bytes stale;
    std::vector<int32_t> sequences;
    for (int i = 0; i < 6; i++) {
        // The third message is the one sent with MAX_SEQUENCE. Its 2000 bytes make two fragments,
        // which checks that the highest sequence and the fragment bit do not disturb each other.
        Bytes message = Pattern(i == 2 ? 2000 : 40 + i, uint32_t(i));
        std::vector<Bytes> packets = SendMessage(c.client.get(), message);
        for (const Bytes& p : packets) EXPECT_EQ(p[3] & 0x80, i == 2 ? 0x80 : 0);  // bit 31 only on fragments
        // Kept for later: its sequence, MAX_SEQUENCE - 1, is the larger number once the receiver
        // has reached 2, so a plain comparison would take it for new.
        if (i == 1) stale = packets[0];
        bool complete = false;
        for (const Bytes& p : packets) complete = r.Process(c.server.get(), p);
        EXPECT_TRUE(complete) << "message " << i;
        EXPECT_EQ(r.Payload(), message);
        // Sequence 0 directly after MAX_SEQUENCE has to count as the next packet, not as a gap.
        EXPECT_EQ(c.server->dropped, 0);
        sequences.push_back(c.server->inSequence);
    }
    EXPECT_EQ(sequences, (std::vector<int32_t>{MAX_SEQUENCE - 2, MAX_SEQUENCE - 1, MAX_SEQUENCE, 0, 1, 2}));
    EXPECT_EQ(c.client->outSequence, 3);
    // A packet from before the wrap is old now.
    EXPECT_FALSE(r.Process(c.server.get(), stale));
    // A gap across the wrap counts its missing packets.
    c.server->inSequence = MAX_SEQUENCE - 1;
    EXPECT_TRUE(r.Process(c.server.get(), Packet(1, true, {})));
    // Between MAX_SEQUENCE - 1 and 1 lie MAX_SEQUENCE and 0.
    EXPECT_EQ(c.server->dropped, 2);
}

// While a fragmented message is being sent, NetchanQueue holds back later ones so that they cannot
// cut into it. Flush sends a waiting message once no fragments are pending.
TEST(Netchan, ServerQueueWaitsBehindFragments) {
    Channels c;
    NetchanQueue queue;
    Bytes big = Pattern(3000, 4);
    Bytes small = Pattern(10, 5);
    NetTest::Message first, second;
    MSG_WriteData(&first.msg, big.data(), int(big.size()));
    MSG_WriteData(&second.msg, small.data(), int(small.size()));

    queue.Transmit(c.server.get(), &first.msg);
    EXPECT_TRUE(c.server->pendingFragments);
    queue.Transmit(c.server.get(), &second.msg);  // queued; the next fragment goes out
    EXPECT_EQ(queue.Size(), 1u);
    std::vector<Bytes> packets = Collect(NETSRC_CLIENT);
    // Two of the three fragments of the 3000-byte message; the small message is not among them.
    EXPECT_EQ(packets.size(), 2u);
    while (c.server->pendingFragments) Netchan_TransmitNextFragment(c.server.get());
    // Called after the loop above has sent the last fragment, since the queued message may only
    // follow then.
    queue.Flush(c.server.get());
    EXPECT_EQ(queue.Size(), 0u);
    // Appended behind the first two packets, so the client gets them in the order they were sent.
    for (Bytes& p : Collect(NETSRC_CLIENT)) packets.push_back(std::move(p));

    Receiver r;
    std::vector<Bytes> delivered;
    for (const Bytes& p : packets)
        if (r.Process(c.client.get(), p)) delivered.push_back(r.Payload());
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0], first.Bytes());
    EXPECT_EQ(delivered[1], second.Bytes());

    queue.Transmit(c.server.get(), &first.msg);
    queue.Transmit(c.server.get(), &second.msg);
    // The second message is waiting behind the first one's fragments again, so there is something
    // to clear. Packets left in the loopback queue are removed by the next Channels.
    queue.Clear();
    EXPECT_EQ(queue.Size(), 0u);
}

// Packets of several messages between the two channels, lost, duplicated
// and reordered by a seeded generator.
struct LossyLink {
    // Probabilities per packet. chance gives values from 0 up to but not including 1, so a rate of
    // 0 never applies.
    double loss, duplicate, reorder;
    std::mt19937 rng;
    std::uniform_real_distribution<double> chance{0.0, 1.0};

    // Loss is decided first, so a lost packet is never duplicated. A copy is placed right behind
    // its original, and the swaps come last and can separate the two.
    std::vector<Bytes> Mangle(std::vector<Bytes> packets) {
        std::vector<Bytes> out;
        for (Bytes& p : packets) {
            if (chance(rng) < loss) continue;
            out.push_back(p);
            if (chance(rng) < duplicate) out.push_back(p);
        }
        // A packet swapped back can be swapped again in the next step and so fall several places
        // behind. Writing the bound as i + 1 keeps an empty list from wrapping below zero.
        for (size_t i = 0; i + 1 < out.size(); i++)
            if (chance(rng) < reorder) std::swap(out[i], out[i + 1]);
        return out;
    }
};

TEST(Netchan, LossyLinkTable) {
    struct Case {
        const char* name;
        double loss, duplicate, reorder;
    } cases[] = {
        {"clean", 0, 0, 0},
        {"duplicates", 0, 0.3, 0},
        {"loss", 0.2, 0, 0},
        {"reordering", 0, 0, 0.3},
        {"everything", 0.1, 0.2, 0.2},
    };
    // One seed for the whole table; each link starts its own generator from it, so a row repeats
    // without depending on the rows before it.
    uint32_t seed = NetTest::TestSeed();
    std::cout << "lossy link seed " << seed << " (ORVANE_TEST_SEED=" << seed << " repeats it)\n";
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " seed " + std::to_string(seed));
        for (netsrc_t kind : {NETSRC_CLIENT, NETSRC_SERVER}) {
            Channels c;
            netchan_t* sender = kind == NETSRC_CLIENT ? c.client.get() : c.server.get();
            netchan_t* receiver = kind == NETSRC_CLIENT ? c.server.get() : c.client.get();
            // The empty braces replace the default initialiser of chance; a distribution made that
            // way also covers 0 to 1.
            LossyLink link{k.loss, k.duplicate, k.reorder, std::mt19937(seed), {}};
            // From an empty message to four packets: 4000 bytes are three full fragments and 100
            // bytes.
            std::uniform_int_distribution<int> size(0, 4000);

            std::vector<Bytes> sent;
            std::vector<Bytes> delivered;
            Receiver r;
            for (int round = 0; round < 30; round++) {
                // The packets of three messages are mangled together, so reordering can also mix
                // fragments of different messages.
                std::vector<Bytes> packets;
                for (int m = 0; m < 3; m++) {
                    // The message's index is its salt. With 90 messages per run no salt repeats
                    // modulo 256, so messages that are not empty all differ.
                    sent.push_back(Pattern(size(link.rng), uint32_t(sent.size())));
                    for (Bytes& p : SendMessage(sender, sent.back())) packets.push_back(std::move(p));
                }
                for (const Bytes& p : link.Mangle(std::move(packets)))
                    if (r.Process(receiver, p)) delivered.push_back(r.Payload());
            }

            // Delivered messages are sent ones, in order, each at most once.
            size_t next = 0;
            // next only moves forward, and a match uses up its entry. With A, B, C sent and B, A
            // delivered, B leaves next at 2; A is not found from there, next reaches 3 and the
            // assertion fails. A message delivered twice fails the same way.
            for (const Bytes& d : delivered) {
                while (next < sent.size() && sent[next] != d) next++;
                ASSERT_LT(next, sent.size()) << "a delivered message was never sent, or came out of order";
                next++;
            }
            // Duplicates alone lose nothing: a second copy is either stale or a fragment with the
            // wrong start, and is refused without harm to the message. With loss or reordering the
            // count depends on the seed.
            if (k.loss == 0 && k.reorder == 0) {
                EXPECT_EQ(delivered.size(), sent.size());
            }
            EXPECT_GT(delivered.size(), 0u);
        }
    }
}

} // namespace
