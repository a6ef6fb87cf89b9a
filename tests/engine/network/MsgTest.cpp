// Bit messages: out-of-band values, raw bits, Huffman-coded bytes, strings,
// reads past the data and overflow.
#include "engine/network/msg.h"

#include <cstring>
#include <memory>
#include <gtest/gtest.h>

#include "NetTestUtil.h"
#include "engine/network/huffman.h"

namespace {

using NetTest::DropMessage;
using NetTest::Message;

// Out-of-band values are stored as plain bytes, lowest first, so the long takes bytes 0 to 3 and
// the short bytes 4 and 5. Reading goes through the same message after a rewind.
TEST(MsgOutOfBand, LongThenShortIsSixLittleEndianBytes) {
    // Every write needs 32 bytes of room, so the buffer is larger than the data.
    std::vector<uint8_t> big(1400);
    msg_t msg;
    MSG_InitOOB(&msg, big.data(), 1400);
    MSG_WriteLong(&msg, 0x11223344);
    MSG_WriteShort(&msg, 0x5566);
    EXPECT_EQ(6, msg.length);
    EXPECT_EQ(48, msg.bitPos);
    EXPECT_EQ((std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0x66, 0x55}),
              std::vector<uint8_t>(big.begin(), big.begin() + 6));

    MSG_BeginReadingOOB(&msg);
    EXPECT_EQ(0x11223344, MSG_ReadLong(&msg));
    EXPECT_EQ(0x5566, MSG_ReadShort(&msg));
    // readOffset counts bytes and bitPos counts bits, so six bytes read must show as 6 and 48.
    EXPECT_EQ(6, msg.readOffset);
    EXPECT_EQ(48, msg.bitPos);
    // The buffer still has room for 1400 bytes, so it is msg.length that ends the data here, not
    // the buffer size.
    EXPECT_EQ(-1, MSG_ReadByte(&msg));
    EXPECT_TRUE(msg.overflowed);
}

// A packet can start with a plain long and go on as a bit stream. The long fills bits 0 to 31, so
// the next bit is bit 0 of byte 4, and 33 bits give a length of 5.
TEST(MsgOutOfBand, HeaderThenBitStreamContinuesAtTheNextBit) {
    Message m;
    m.msg.outOfBand = true;
    MSG_WriteLong(&m.msg, -7);
    m.msg.outOfBand = false;
    MSG_WriteBits(&m.msg, 1, 1);
    EXPECT_EQ(33, m.msg.bitPos);
    EXPECT_EQ(5, m.msg.length);
    EXPECT_EQ(0x01, m.buffer[4]);
    MSG_BeginReadingOOB(&m.msg);
    EXPECT_EQ(-7, MSG_ReadLong(&m.msg));
    // MSG_BeginReadingOOB leaves the message in out-of-band mode, where a width of 1 is not
    // accepted, so the mode has to change at the same point as it did while writing.
    m.msg.outOfBand = false;
    EXPECT_EQ(1, MSG_ReadBits(&m.msg, 1));
}

// The writer reports a bad width with the same "can't read" text as the reader. The sign is
// dropped before the text is made, so -12 is reported as 12.
TEST(MsgOutOfBand, OtherWidthsDrop) {
    std::vector<uint8_t> big(1400);
    msg_t msg;
    MSG_InitOOB(&msg, big.data(), 1400);
    EXPECT_EQ("can't read 24 bits", DropMessage([&] { MSG_WriteBits(&msg, 1, 24); }));
    MSG_WriteLong(&msg, 1);
    MSG_BeginReadingOOB(&msg);
    EXPECT_EQ("can't read 24 bits", DropMessage([&] { MSG_ReadBits(&msg, 24); }));
    EXPECT_EQ("can't read 12 bits", DropMessage([&] { MSG_ReadBits(&msg, -12); }));
}

// Accepted widths are 1 to 32 and -1 to -31, a negative width marking a signed value. A width of
// -32 drops although 32 is fine.
TEST(MsgWriteBits, BadWidthsDrop) {
    Message m;
    for (int width : {0, 33, -32, 100}) {
        EXPECT_EQ("MSG_WriteBits: bad bits " + std::to_string(width),
                  DropMessage([&] { MSG_WriteBits(&m.msg, 1, width); }));
    }
}

// Room is counted in bytes: 32 bytes must be free, whatever the width.
TEST(MsgWriteBits, RefusesWritesWithLessThan32BytesOfRoom) {
    for (bool outOfBand : {false, true}) {
        for (int room : {31, 32}) {
            Message m;
            std::memset(m.buffer.data(), 0x5A, m.buffer.size());
            m.msg.outOfBand = outOfBand;
            m.msg.length = MAX_MSGLEN - room;
            // In a bit stream the length is bitPos / 8 + 1, so a position on a byte boundary
            // belongs to a length one byte greater than the whole bytes before it. Out of band the
            // length is exactly bitPos / 8.
            m.msg.bitPos = outOfBand ? m.msg.length * 8 : (m.msg.length - 1) * 8;
            MSG_InitHuffman();
            const int code8 = Huff_StaticCode()->codes[0xFF].length;
            MSG_WriteBits(&m.msg, 0xFF, 8);
            SCOPED_TRACE(std::string(outOfBand ? "out of band" : "bit stream") + ", room " + std::to_string(room));
            EXPECT_EQ(room == 31, m.msg.overflowed);
            // bitsRequested grows by the requested width even when the write is refused, so it
            // tells how much the caller wanted to send.
            EXPECT_EQ(8, m.msg.bitsRequested);
            if (room == 31) {
                EXPECT_EQ(MAX_MSGLEN - 31, m.msg.length);
                EXPECT_EQ(std::vector<uint8_t>(MAX_MSGLEN, 0x5A), m.buffer);
                // One bit would fit easily in 31 bytes, but the check does not look at the width,
                // so this write is refused too.
                MSG_WriteBits(&m.msg, 1, 1);
                EXPECT_EQ(MAX_MSGLEN - 31, m.msg.length);
            } else {
                // Out of band the write starts at byte MAX_MSGLEN - 32 and adds 8 bits. The bit
                // stream starts one byte earlier and adds the code length of 0xFF, which need not
                // be 8.
                EXPECT_EQ(m.msg.bitPos, outOfBand ? (MAX_MSGLEN - 31) * 8 : (MAX_MSGLEN - 33) * 8 + code8);
            }
        }
    }
}

TEST(MsgWriteBits, RefusesWhenThePositionWasMovedPastTheBuffer) {
    Message m;
    // The length stays 0, so a check of the length alone would see a whole free buffer. The
    // position has to be checked as well.
    m.msg.bitPos = MAX_MSGLEN * 8;
    MSG_WriteBits(&m.msg, 0x1234, 16);
    EXPECT_TRUE(m.msg.overflowed);
    EXPECT_EQ(0, m.msg.length);
}

// Bit p is bit p mod 8 of byte p div 8; widths below 8 are raw bits.
TEST(MsgBitStream, RawBitsGoldenLayout) {
    // The buffer starts as all ones so that bits left uncleared would show up in the expected
    // bytes.
    Message m;
    std::memset(m.buffer.data(), 0xFF, 8);
    MSG_WriteBits(&m.msg, 1, 1);
    EXPECT_EQ(1, m.msg.length);
    EXPECT_EQ(1, m.msg.bitPos);
    EXPECT_EQ(0x01, m.buffer[0]);  // the first bit cleared the rest of the byte
    MSG_WriteBits(&m.msg, 0b10, 2);
    MSG_WriteBits(&m.msg, 0b101, -3);
    MSG_WriteBits(&m.msg, 0x7F, 7);
    EXPECT_EQ(13, m.msg.bitPos);
    EXPECT_EQ(2, m.msg.length);
    // From bit 0 up, byte 0 holds 1, then 0,1 from 0b10, then 1,0,1 from 0b101, then two ones of
    // the 7-bit value: 0xED. The other five ones make 0x1F in byte 1, whose top three bits were
    // cleared.
    EXPECT_EQ(0xED, m.buffer[0]);
    EXPECT_EQ(0x1F, m.buffer[1]);
    EXPECT_EQ(0xFF, m.buffer[2]);  // never touched
    // The width of -3 counts as 3: 1 + 2 + 3 + 7 = 13.
    EXPECT_EQ(13, m.msg.bitsRequested);

    m.BeginReading();
    EXPECT_EQ(1, MSG_ReadBits(&m.msg, 1));
    EXPECT_EQ(2, MSG_ReadBits(&m.msg, 2));
    EXPECT_EQ(-3, MSG_ReadBits(&m.msg, -3));  // 0b101 sign-extended
    EXPECT_EQ(0x7F, MSG_ReadBits(&m.msg, 7));
    EXPECT_EQ(2, m.msg.readOffset);
}

// The path bits of a Huffman-coded byte, taken from the tree rather than the code tables.
std::vector<int> TreePath(int byte) {
    // Huff_Send stores one path bit per array element and returns their number. The path leads to
    // the byte's leaf, loc[byte], and cannot have more steps than the tree has nodes.
    const huffTree_t* tree = Huff_StaticTree();
    uint8_t bits[HUFF_MAX_NODES];
    int n = Huff_Send(tree, tree->loc[byte], bits, HUFF_MAX_NODES);
    return std::vector<int>(bits, bits + n);
}

// Puts bit p into byte p / 8 at place p % 8, as the message does. The size follows the message
// length too: 8 bits give 2 bytes, the second one zero, so the result can be compared with Bytes()
// directly.
std::vector<uint8_t> PackBits(const std::vector<int>& bits) {
    std::vector<uint8_t> out(bits.size() / 8 + 1);
    for (size_t p = 0; p < bits.size(); p++) out[p / 8] |= uint8_t(bits[p] << (p % 8));
    return out;
}

// A 10-bit value is 2 raw bits and the code of the byte holding bits 2..9;
// a 32-bit value is four codes, lowest byte first.
TEST(MsgBitStream, WholeBytesFollowTheTreePaths) {
    MSG_InitHuffman();
    Message m;
    // 0x2D7 is 10 1101 0111 in binary: the low two bits are 1,1 and the rest, 0x2D7 >> 2, is 0xB5.
    MSG_WriteBits(&m.msg, 0x2D7, 10);       // raw 1,1 then byte 0xB5
    MSG_WriteBits(&m.msg, 0x04030201, 32);  // bytes 1, 2, 3, 4
    std::vector<int> bits = {1, 1};
    for (int byte : {0xB5, 1, 2, 3, 4}) {
        std::vector<int> path = TreePath(byte);
        bits.insert(bits.end(), path.begin(), path.end());
    }
    EXPECT_EQ(int(bits.size()), m.msg.bitPos);
    EXPECT_EQ(PackBits(bits), m.Bytes());
    // The count is of requested widths, 10 + 32, and not of the coded bits, which bitPos holds.
    EXPECT_EQ(42, m.msg.bitsRequested);
    m.BeginReading();
    EXPECT_EQ(0x2D7, MSG_ReadBits(&m.msg, 10));
    EXPECT_EQ(0x04030201, MSG_ReadBits(&m.msg, 32));
}

TEST(MsgBitStream, RandomValuesRoundTrip) {
    uint32_t seed = NetTest::TestSeed();
    SCOPED_TRACE("ORVANE_TEST_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    Message m;
    struct Write {
        int32_t value;
        int width;
    };
    std::vector<Write> writes;
    // Stopping 64 bytes before the end means that each write finds the 32 free bytes it needs, so
    // no value is refused and missing on the way back.
    while (m.msg.length < MAX_MSGLEN - 64) {
        int width = std::uniform_int_distribution<int>(1, 32)(rng);
        // Width 32 is never negated because -32 is a bad width.
        if (width < 32 && rng() % 3 == 0) width = -width;
        int32_t value = int32_t(rng());
        writes.push_back({value, width});
        MSG_WriteBits(&m.msg, value, width);
    }
    ASSERT_FALSE(m.msg.overflowed);
    m.BeginReading();
    for (const Write& w : writes) {
        unsigned n = unsigned(std::abs(w.width));
        // The reader can return only the low n bits. Width 32 is handled apart because shifting a
        // 32-bit value by 32 is undefined.
        uint32_t expected = n == 32 ? uint32_t(w.value) : uint32_t(w.value) & ((1u << n) - 1);
        // A negative width copies the top bit upwards: value 5 with width -3 is 101, its top bit
        // is set, and the result is -3.
        if (w.width < 0 && (expected >> (n - 1)) & 1) expected |= ~((1u << n) - 1);
        // The stream does not store widths, so the reads must repeat the widths of the writes in
        // the same order.
        ASSERT_EQ(int32_t(expected), MSG_ReadBits(&m.msg, w.width)) << "width " << w.width;
    }
    EXPECT_LE(m.msg.readOffset, m.msg.length);
    EXPECT_FALSE(m.msg.overflowed);
}

TEST(MsgBitStream, DataMatchesByteWrites) {
    std::mt19937 rng(11);
    std::vector<uint8_t> payload(3000);
    // About six of seven bytes are 0, which has a code shorter than 4 bits, so the payload mixes
    // runs of short codes with arbitrary bytes.
    for (uint8_t& b : payload) b = uint8_t(rng() % 7 == 0 ? rng() : 0);
    Message bulk, single;
    // Three raw bits first make the data start in the middle of a byte.
    MSG_WriteBits(&bulk.msg, 5, 3);
    MSG_WriteBits(&single.msg, 5, 3);
    MSG_WriteData(&bulk.msg, payload.data(), int(payload.size()));
    for (uint8_t b : payload) MSG_WriteByte(&single.msg, b);
    EXPECT_EQ(single.Bytes(), bulk.Bytes());
    EXPECT_EQ(single.msg.bitsRequested, bulk.msg.bitsRequested);

    bulk.BeginReading();
    EXPECT_EQ(5, MSG_ReadBits(&bulk.msg, 3));
    std::vector<uint8_t> back(payload.size());
    MSG_ReadData(&bulk.msg, back.data(), int(back.size()));
    EXPECT_EQ(payload, back);
    EXPECT_EQ(single.msg.length, bulk.msg.readOffset);
}

// The bulk reader decodes several symbols per look-up; it must agree with
// byte-by-byte reads everywhere, also when the read runs past the data.
TEST(MsgBitStream, BulkReadsAgreeWithByteReads) {
    uint32_t seed = NetTest::TestSeed();
    SCOPED_TRACE("ORVANE_TEST_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int round = 0; round < 200; round++) {
        Message m;
        int lead = int(rng() % 8);
        // A lead of 0 has to be skipped here because writing a width of 0 drops.
        if (lead) MSG_WriteBits(&m.msg, int32_t(rng()), lead);
        std::vector<uint8_t> payload(rng() % 300);
        for (uint8_t& b : payload) b = uint8_t(rng() % 3 ? rng() % 4 : rng());
        MSG_WriteData(&m.msg, payload.data(), int(payload.size()));
        // Up to 19 bytes are asked for beyond the payload, so both readers also run over the end.
        int extra = int(rng() % 20);
        std::vector<uint8_t> bulk(payload.size() + extra), single(payload.size() + extra);
        m.BeginReading();
        MSG_ReadBits(&m.msg, lead);
        MSG_ReadData(&m.msg, bulk.data(), int(bulk.size()));
        int bulkPos = m.msg.bitPos;
        m.BeginReading();
        MSG_ReadBits(&m.msg, lead);
        // Past the end MSG_ReadByte returns -1, which becomes 0xFF as a byte, the same value the
        // bulk reader fills in.
        for (uint8_t& b : single) b = uint8_t(MSG_ReadByte(&m.msg));
        ASSERT_EQ(single, bulk) << "round " << round;
        // Equal bytes are not enough: code that reads on after bulk data needs the position to be
        // the same as well, even past the end.
        ASSERT_EQ(m.msg.bitPos, bulkPos);
        ASSERT_TRUE(std::equal(payload.begin(), payload.end(), bulk.begin()));
    }
}

TEST(MsgBitStream, DataOverflowRefusesTheRest) {
    Message m;
    std::vector<uint8_t> payload(MAX_MSGLEN, 0xA7);
    MSG_WriteData(&m.msg, payload.data(), int(payload.size()));
    EXPECT_TRUE(m.msg.overflowed);
    // The last accepted byte started at a length of at most MAX_MSGLEN - 32, and the 8 bytes on
    // top leave room for its code.
    EXPECT_LE(m.msg.length, MAX_MSGLEN - 32 + 8);
    // The refused bytes are counted too, so the sum is that of the whole payload.
    EXPECT_EQ(8 * MAX_MSGLEN, m.msg.bitsRequested);
    int length = m.msg.length;
    MSG_WriteByte(&m.msg, 1);
    EXPECT_EQ(length, m.msg.length);
}

TEST(MsgRead, TypedReadsPastTheDataReturnMinusOne) {
    Message m;
    MSG_WriteShort(&m.msg, 0xFFFF);
    MSG_WriteByte(&m.msg, 0xFF);
    MSG_WriteLong(&m.msg, -1);
    m.BeginReading();
    // -1 is also what a stored 0xFFFF reads as, so the return value alone does not show the end of
    // the data. Only overflowed tells the two cases apart, as the checks below show.
    EXPECT_EQ(-1, MSG_ReadShort(&m.msg));
    EXPECT_EQ(255, MSG_ReadByte(&m.msg));
    EXPECT_EQ(-1, MSG_ReadLong(&m.msg));
    EXPECT_FALSE(m.msg.overflowed);
    EXPECT_EQ(-1, MSG_ReadByte(&m.msg));
    EXPECT_EQ(-1, MSG_ReadShort(&m.msg));
    EXPECT_EQ(-1, MSG_ReadLong(&m.msg));
    EXPECT_TRUE(m.msg.overflowed);
    EXPECT_GT(m.msg.readOffset, m.msg.length);
}

TEST(MsgRead, DataPastTheEndIsFF) {
    Message m;
    MSG_WriteData(&m.msg, "ab", 2);
    m.BeginReading();
    uint8_t out[6];
    MSG_ReadData(&m.msg, out, 6);
    EXPECT_EQ('a', out[0]);
    EXPECT_EQ('b', out[1]);
    for (int i = 2; i < 6; i++) EXPECT_EQ(0xFF, out[i]) << i;
    EXPECT_TRUE(m.msg.overflowed);
}

// Random bytes in a buffer no larger than the data: the sanitizer sees any read past it.
TEST(MsgRead, HostileStreamsStayInsideTheBuffer) {
    uint32_t seed = NetTest::TestSeed();
    SCOPED_TRACE("ORVANE_TEST_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int round = 0; round < 500; round++) {
        int size = std::uniform_int_distribution<int>(0, 64)(rng);
        auto buffer = std::make_unique<uint8_t[]>(size + 1);
        for (int i = 0; i < size; i++) buffer[i] = uint8_t(rng());
        msg_t msg;
        MSG_InitOOB(&msg, buffer.get(), size);
        // One round in five reads plain bytes, the others decode a bit stream.
        msg.outOfBand = round % 5 == 0;
        // The bytes were put in directly and not through a write call, so the length has to be set
        // by hand.
        msg.length = size;
        // Every read takes at least one bit, so reading on runs past the end
        // after at most one read per bit; how many reads that takes depends on
        // the bytes (Huffman codes are short or long) and the widths drawn.
        int reads = 0;
        // With no data the first read already fails, hence the + 1; 64 bytes allow up to 513
        // reads.
        const int maxReads = size * 8 + 1;
        while (!msg.overflowed && reads < maxReads) {
            // Out of band only 8, 16 and 32 are drawn, since other widths would drop instead of
            // reading.
            int width = msg.outOfBand ? 8 << (rng() % 3) : int(rng() % 32) + 1;
            MSG_ReadBits(&msg, width);
            reads++;
        }
        ASSERT_TRUE(msg.overflowed) << "size " << size << " after " << reads << " reads";
        EXPECT_GT(msg.readOffset, msg.length);
        // Reads past the end stay past it and never touch memory beyond it.
        char text[16];
        MSG_ReadData(&msg, text, sizeof(text));
        MSG_ReadString(&msg);
        EXPECT_TRUE(msg.overflowed);
        EXPECT_GT(msg.readOffset, msg.length);
    }
}

// The arguments are the old value, then the new one. An equal pair costs a single bit, and the
// reader must pass the same old value and width as the writer to get the new value back.
TEST(MsgDelta, UnchangedCostsOneBit) {
    Message m;
    MSG_WriteDelta(&m.msg, 5, 5, 16);
    EXPECT_EQ(1, m.msg.bitPos);
    MSG_WriteDelta(&m.msg, 5, 300, 16);
    m.BeginReading();
    EXPECT_EQ(5, MSG_ReadDelta(&m.msg, 5, 16));
    EXPECT_EQ(300, MSG_ReadDelta(&m.msg, 5, 16));
}

// GoogleTest allows one stderr capture at a time, so calls cannot be nested, and the given
// function must return normally for the capture to be ended.
std::string CapturedStderr(const std::function<void()>& call) {
    testing::internal::CaptureStderr();
    call();
    return testing::internal::GetCapturedStderr();
}

TEST(MsgString, WriteLimits) {
    struct Case {
        bool big;
        size_t length;
        // Includes the terminating 0, so 1023 characters make 1024 bytes. A string over the limit
        // is not cut but replaced by an empty one, which is 1 byte.
        int bytesWritten;
        bool notice;
    } cases[] = {
        {false, 1023, 1024, false},
        {false, 1024, 1, true},
        {true, 8191, 8192, false},
        {true, 8192, 1, true},
        {false, 0, 1, false},
    };
    for (const Case& c : cases) {
        Message m;
        std::string text(c.length, 'x');
        std::string log = CapturedStderr([&] {
            if (c.big) {
                MSG_WriteBigString(&m.msg, text.c_str());
            } else {
                MSG_WriteString(&m.msg, text.c_str());
            }
        });
        SCOPED_TRACE(std::to_string(c.length) + (c.big ? " big" : ""));
        // The coded size depends on the characters, so the bytes are counted through
        // bitsRequested, 8 for each.
        EXPECT_EQ(8 * c.bytesWritten, m.msg.bitsRequested);
        const char* notice = c.big ? "MSG_WriteBigString: BIG_INFO_STRING exceeded" : "MSG_WriteString: MAX_STRING_CHARS exceeded";
        EXPECT_EQ(c.notice, log.find(notice) != std::string::npos) << log;
    }
    Message m;
    // A null string is written like an empty one: a single 0 byte and nothing after it.
    MSG_WriteString(&m.msg, nullptr);
    m.BeginReading();
    EXPECT_EQ(0, MSG_ReadByte(&m.msg));
    EXPECT_EQ(-1, MSG_ReadByte(&m.msg));
}

TEST(MsgString, LongStringsAreReadUpToTheLimit) {
    Message m;
    std::string text;
    for (int i = 0; i < 2000; i++) text += char('a' + i % 26);
    // Too long for MSG_WriteString, so write the bytes and the 0 directly.
    MSG_WriteData(&m.msg, text.c_str(), int(text.size()) + 1);
    m.BeginReading();
    EXPECT_EQ(text.substr(0, 1023), MSG_ReadString(&m.msg));
    // The first read stopped at its limit of 1023 characters without losing any, so this one
    // returns the other 977 and takes the 0. The third read finds no data and gives an empty
    // string.
    EXPECT_EQ(text.substr(1023), MSG_ReadString(&m.msg));
    EXPECT_STREQ("", MSG_ReadString(&m.msg));

    Message big;
    std::string bigText(9000, 'q');
    MSG_WriteData(&big.msg, bigText.c_str(), int(bigText.size()) + 1);
    big.BeginReading();
    EXPECT_EQ(8191u, std::strlen(MSG_ReadBigString(&big.msg)));
    EXPECT_EQ(9000u - 8191u, std::strlen(MSG_ReadBigString(&big.msg)));
}

TEST(MsgString, FullLengthStringLeavesItsTerminatorUnread) {
    Message m;
    std::string text(1023, 'z');
    MSG_WriteString(&m.msg, text.c_str());
    MSG_WriteString(&m.msg, "next");
    m.BeginReading();
    EXPECT_EQ(text, MSG_ReadString(&m.msg));
    // The reader stops after 1023 characters, before it gets to the 0. That 0 then reads as an
    // empty string of its own, and only the read after it returns "next".
    EXPECT_STREQ("", MSG_ReadString(&m.msg));
    EXPECT_STREQ("next", MSG_ReadString(&m.msg));
}

TEST(MsgString, BytesPassUnchangedAndLinesStopAtNewline) {
    Message m;
    // The percent sign and the bytes from 0x7f up must come back as they were sent, with no
    // replacement on either side.
    const char text[] = "100% \x80\xff\x7f done";
    MSG_WriteString(&m.msg, text);
    MSG_WriteString(&m.msg, "first\nsecond");
    MSG_WriteString(&m.msg, "cut");
    m.BeginReading();
    EXPECT_STREQ(text, MSG_ReadString(&m.msg));
    EXPECT_STREQ("first", MSG_ReadStringLine(&m.msg));
    // The line read takes the newline with it, so the next one starts at "second" and ends at the
    // 0.
    EXPECT_STREQ("second", MSG_ReadStringLine(&m.msg));
    // A read past the data ends the string.
    m.msg.length = m.msg.readOffset + 1;
    EXPECT_STREQ("c", MSG_ReadString(&m.msg));
}

TEST(MsgCopy, CopiesFieldsAndBytes) {
    Message m;
    MSG_WriteString(&m.msg, "copied");
    m.msg.allowOverflow = true;
    std::vector<uint8_t> other(MAX_MSGLEN);
    msg_t copy;
    // The size of the destination is not passed, so the buffer must hold MAX_MSGLEN bytes. The
    // copy points to this buffer and not to that of the source.
    MSG_Copy(&copy, other.data(), &m.msg);
    EXPECT_EQ(other.data(), copy.data);
    EXPECT_EQ(m.msg.length, copy.length);
    EXPECT_EQ(m.msg.bitPos, copy.bitPos);
    EXPECT_TRUE(copy.allowOverflow);
    // The copy takes over the write position of the source, so both read counters go back to 0
    // before the text can be read.
    copy.readOffset = copy.bitPos = 0;
    EXPECT_STREQ("copied", MSG_ReadString(&copy));

    std::vector<uint8_t> large(MAX_MSGLEN + 100);
    msg_t source;
    MSG_InitOOB(&source, large.data(), int(large.size()));
    // The used length is what counts against the limit: 32769 bytes are one too many for 32768.
    source.length = MAX_MSGLEN + 1;
    EXPECT_EQ("MSG_Copy: can't copy 32769 into a smaller 32768 msg_t buffer",
              DropMessage([&] { MSG_Copy(&copy, other.data(), &source); }));
}

} // namespace
