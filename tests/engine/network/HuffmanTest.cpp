// The adaptive Huffman coder (connect packets) and the static message code.
#include "engine/network/huffman.h"

#include <cstring>
#include <queue>
#include <gtest/gtest.h>

#include "NetTestUtil.h"

namespace {

const char connectPrefix[] = "\xff\xff\xff\xff" "connect ";  // the 12 bytes before the coded text
constexpr int OFFSET = 12;

std::vector<uint8_t> Compressed(const std::string& text, int capacity = MAX_MSGLEN) {
    std::vector<uint8_t> buffer(capacity);
    msg_t msg;
    MSG_InitOOB(&msg, buffer.data(), capacity);
    std::memcpy(buffer.data(), connectPrefix, OFFSET);
    std::memcpy(buffer.data() + OFFSET, text.data(), text.size());
    msg.length = OFFSET + int(text.size());
    Huff_Compress(&msg, OFFSET);
    EXPECT_FALSE(msg.overflowed);
    EXPECT_EQ(0, std::memcmp(buffer.data(), connectPrefix, OFFSET));
    return {buffer.begin() + OFFSET, buffer.begin() + msg.length};
}

std::string Decompressed(const std::vector<uint8_t>& coded, int capacity = MAX_MSGLEN) {
    std::vector<uint8_t> buffer(capacity);
    msg_t msg;
    MSG_InitOOB(&msg, buffer.data(), capacity);
    std::memcpy(buffer.data(), connectPrefix, OFFSET);
    std::memcpy(buffer.data() + OFFSET, coded.data(), coded.size());
    msg.length = OFFSET + int(coded.size());
    Huff_Decompress(&msg, OFFSET);
    return std::string(buffer.begin() + OFFSET, buffer.begin() + msg.length);
}

// Worked by hand from the tree-update rules: an empty tree's not-yet-
// transmitted node is the root (empty path), new bytes follow its path as 8
// bits from bit 7 down, and "abb" moves b's leaf next to the root.
TEST(HuffCompress, GoldenBytesOfShortTexts) {
    struct Case {
        const char* text;
        std::vector<uint8_t> coded;
    } cases[] = {
        {"a", {0x00, 0x01, 0x86, 0x00}},             // 8 raw bits, then the extra zero byte
        {"aa", {0x00, 0x02, 0x86, 0x01}},            // second a: right child of the root
        {"ab", {0x00, 0x02, 0x86, 0x8C, 0x00}},      // b: path 0 to the new-byte node, raw 0x62
        {"abb", {0x00, 0x03, 0x86, 0x8C, 0x04}},     // b now at 0,1
        {"abbb", {0x00, 0x04, 0x86, 0x8C, 0x0C}},    // b swapped up to the root's right: 1
        {"abba", {0x00, 0x04, 0x86, 0x8C, 0x14}},    // a moved down to 0,1
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.coded, Compressed(c.text)) << c.text;
        EXPECT_EQ(c.text, Decompressed(c.coded)) << c.text;
    }
}

TEST(HuffCompress, EmptyOrNegativeSizeLeavesMessage) {
    std::vector<uint8_t> buffer(64, 0xAB);
    msg_t msg;
    MSG_InitOOB(&msg, buffer.data(), 64);
    msg.length = OFFSET;
    Huff_Compress(&msg, OFFSET);
    EXPECT_EQ(OFFSET, msg.length);
    Huff_Decompress(&msg, OFFSET);
    EXPECT_EQ(OFFSET, msg.length);
    EXPECT_EQ(std::vector<uint8_t>(64, 0xAB), buffer);
}

TEST(HuffCompress, RoundTripsRandomTexts) {
    uint32_t seed = NetTest::TestSeed();
    SCOPED_TRACE("ORVANE_TEST_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int round = 0; round < 200; round++) {
        int length = std::uniform_int_distribution<int>(1, 1500)(rng);
        // Mostly text-like, sometimes any byte.
        int alphabet = round % 3 == 0 ? 256 : 40;
        std::string text(length, '\0');
        for (char& c : text) c = char(round % 3 == 0 ? rng() % 256 : ' ' + rng() % alphabet);
        EXPECT_EQ(text, Decompressed(Compressed(text)));
    }
}

TEST(HuffCompress, RefusesOutputLargerThanTheBuffer) {
    // Random bytes grow under adaptive coding; the buffer holds the input only.
    std::mt19937 rng(7);
    std::string text(400, '\0');
    for (char& c : text) c = char(rng());
    const int capacity = OFFSET + int(text.size());
    std::vector<uint8_t> buffer(capacity);
    msg_t msg;
    MSG_InitOOB(&msg, buffer.data(), capacity);
    std::memcpy(buffer.data(), connectPrefix, OFFSET);
    std::memcpy(buffer.data() + OFFSET, text.data(), text.size());
    msg.length = capacity;
    std::vector<uint8_t> before = buffer;
    Huff_Compress(&msg, OFFSET);
    EXPECT_TRUE(msg.overflowed);
    EXPECT_EQ(capacity, msg.length);
    EXPECT_EQ(before, buffer);
}

TEST(HuffCompress, RefusesTextLongerThanItsLengthField) {
    std::vector<uint8_t> buffer(OFFSET + 70000, 'x');
    msg_t msg;
    MSG_InitOOB(&msg, buffer.data(), int(buffer.size()));
    msg.length = int(buffer.size());
    Huff_Compress(&msg, OFFSET);
    EXPECT_TRUE(msg.overflowed);
    EXPECT_EQ(int(buffer.size()), msg.length);
}

TEST(HuffDecompress, DeclaredLengthBeyondTheDataFillsZeros) {
    // Decoding goes on over zero bits until the position passes the coded
    // size (at most 16 more symbols here), then stops and pads with zeros.
    std::vector<uint8_t> coded = Compressed("a");
    coded[1] = 30;
    std::string out = Decompressed(coded);
    ASSERT_EQ(30u, out.size());
    EXPECT_EQ('a', out[0]);
    EXPECT_EQ(std::string(13, '\0'), out.substr(17));
}

TEST(HuffDecompress, DeclaredLengthIsCappedByTheBuffer) {
    std::vector<uint8_t> coded = {0xFF, 0xFF, 0x86};
    std::string out = Decompressed(coded, 64);
    EXPECT_EQ(64u - OFFSET, out.size());
    EXPECT_EQ('a', out[0]);
}

// Each buffer is exactly as large as the data, so the sanitizer sees any read past it.
TEST(HuffDecompress, HostileInputStaysInsideTheBuffer) {
    uint32_t seed = NetTest::TestSeed();
    SCOPED_TRACE("ORVANE_TEST_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int round = 0; round < 300; round++) {
        int size = std::uniform_int_distribution<int>(1, 300)(rng);
        auto buffer = std::make_unique<uint8_t[]>(OFFSET + size);
        for (int i = 0; i < OFFSET + size; i++) buffer[i] = uint8_t(rng());
        msg_t msg;
        MSG_InitOOB(&msg, buffer.get(), OFFSET + size);
        msg.length = OFFSET + size;
        Huff_Decompress(&msg, OFFSET);
        EXPECT_LE(msg.length, msg.maxsize);
    }
    for (int size = 1; size <= 2; size++) {
        auto buffer = std::make_unique<uint8_t[]>(OFFSET + size);
        std::memset(buffer.get(), 0xFF, OFFSET + size);
        msg_t msg;
        MSG_InitOOB(&msg, buffer.get(), OFFSET + size);
        msg.length = OFFSET + size;
        Huff_Decompress(&msg, OFFSET);
        EXPECT_EQ(OFFSET + size, msg.length);
    }
}

TEST(HuffStaticCode, FrequencyTableTotals) {
    uint64_t total = 0;
    uint32_t smallest = ~0u;
    for (uint32_t c : huffByteCounts) {
        total += c;
        smallest = std::min(smallest, c);
    }
    EXPECT_EQ(1053340u, total);
    EXPECT_EQ(740u, smallest);
    EXPECT_EQ(250315u, huffByteCounts[0]);
    EXPECT_EQ(13504u, huffByteCounts[255]);
}

TEST(HuffStaticCode, TreeKeepsWeightsAndListOrder) {
    MSG_InitHuffman();
    const huffTree_t* tree = Huff_StaticTree();
    ASSERT_NE(nullptr, tree);
    const huffNode_t* n = tree->nodes;
    EXPECT_EQ(1053340, n[tree->root].weight);
    EXPECT_EQ(1 + 2 * 256, tree->nodesUsed);
    for (int i = 0; i < tree->nodesUsed; i++) {
        if (n[i].symbol == HUFF_INTERNAL) EXPECT_EQ(n[n[i].left].weight + n[n[i].right].weight, n[i].weight);
    }
    // The list runs from the not-yet-transmitted node upwards in weight.
    int visited = 0;
    for (int at = tree->head; at != HUFF_NONE; at = n[at].next) {
        if (n[at].next != HUFF_NONE) EXPECT_LE(n[at].weight, n[n[at].next].weight);
        visited++;
    }
    EXPECT_EQ(tree->nodesUsed, visited);
    EXPECT_EQ(0, n[tree->head].weight);
}

// The code is complete and prefix-free, and no code assignment could be shorter.
TEST(HuffStaticCode, IsACompleteOptimalCode) {
    MSG_InitHuffman();
    const huffStaticCode_t* code = Huff_StaticCode();
    ASSERT_NE(nullptr, code);
    ASSERT_EQ(HUFF_LUT_BITS, code->maxLength);  // one look-up decodes any symbol
    uint64_t kraft = 0;
    uint64_t cost = 0;
    for (int s = 0; s <= HUFF_NYT; s++) {
        ASSERT_GT(code->codes[s].length, 0) << s;
        kraft += uint64_t(1) << (code->maxLength - code->codes[s].length);
        if (s < 256) cost += uint64_t(huffByteCounts[s]) * code->codes[s].length;
    }
    EXPECT_EQ(uint64_t(1) << code->maxLength, kraft);
    for (int a = 0; a <= HUFF_NYT; a++) {
        for (int b = 0; b <= HUFF_NYT; b++) {
            if (a == b || code->codes[a].length > code->codes[b].length) continue;
            uint32_t mask = (uint32_t(1) << code->codes[a].length) - 1;
            EXPECT_NE(code->codes[a].bits, code->codes[b].bits & mask) << a << " is a prefix of " << b;
        }
    }
    std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<uint64_t>> heap;
    for (uint32_t c : huffByteCounts) heap.push(c);
    heap.push(0);
    uint64_t optimal = 0;
    while (heap.size() > 1) {
        uint64_t x = heap.top();
        heap.pop();
        uint64_t y = heap.top();
        heap.pop();
        optimal += x + y;
        heap.push(x + y);
    }
    EXPECT_EQ(optimal, cost);
    EXPECT_LT(code->codes[0].length, 4);  // byte 0 is nearly a quarter of all bytes
}

// The look-up tables against one tree step per bit over random streams.
TEST(HuffStaticCode, TablesDecodeAsTheTreeWalk) {
    MSG_InitHuffman();
    const huffTree_t* tree = Huff_StaticTree();
    uint32_t seed = NetTest::TestSeed();
    SCOPED_TRACE("ORVANE_TEST_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<uint8_t> stream(4096);
    for (uint8_t& b : stream) b = uint8_t(rng());
    msg_t msg;
    MSG_InitOOB(&msg, stream.data(), int(stream.size()));
    msg.outOfBand = false;
    msg.length = int(stream.size());
    int pos = 0;
    for (int i = 0; i < 2000; i++) {
        int node = tree->root;
        while (tree->nodes[node].symbol == HUFF_INTERNAL) {
            int bit = (stream[pos >> 3] >> (pos & 7)) & 1;
            pos++;
            node = bit ? tree->nodes[node].right : tree->nodes[node].left;
        }
        int symbol = tree->nodes[node].symbol == HUFF_NYT ? 0 : tree->nodes[node].symbol;
        ASSERT_EQ(symbol, MSG_ReadBits(&msg, 8)) << "symbol " << i;
        ASSERT_EQ(pos, msg.bitPos);
    }
}

} // namespace
