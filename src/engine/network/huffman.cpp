// Adaptive Huffman trees, the static message code built from them, and the
// connect-packet coder.
#include "engine/network/huffman.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>

#include "engine/network/msg.h"

// One reference count per byte value, indexed by the byte. The static code follows from these
// numbers, so changing one can change the codes, and both ends of a connection need the same
// table. A zero entry would leave that byte without a leaf, which MSG_InitHuffman needs for every
// symbol.
const uint32_t huffByteCounts[256] = {
    250315, 41193, 6292, 7106, 3730, 3750, 6110, 23283, 33317, 6950, 7838, 9714, 9257, 17259, 3949, 1778,
    8288, 1604, 1590, 1663, 1100, 1213, 1238, 1134, 1749, 1059, 1246, 1149, 1273, 4486, 2805, 3472,
    21819, 1159, 1670, 1066, 1043, 1012, 1053, 1070, 1726, 888, 1180, 850, 960, 780, 1752, 3296,
    10630, 4514, 5881, 2685, 4650, 3837, 2093, 1867, 2584, 1949, 1972, 940, 1134, 1788, 1670, 1206,
    5719, 6128, 7222, 6654, 3710, 3795, 1492, 1524, 2215, 1140, 1355, 971, 2180, 1248, 1328, 1195,
    1770, 1078, 1264, 1266, 1168, 965, 1155, 1186, 1347, 1228, 1529, 1600, 2617, 2048, 2546, 3275,
    2410, 3585, 2504, 2800, 2675, 6146, 3663, 2840, 14253, 3164, 2221, 1687, 3208, 2739, 3512, 4796,
    4091, 3515, 5288, 4016, 7937, 6031, 5360, 3924, 4892, 3743, 4566, 4807, 5852, 6400, 6225, 8291,
    23243, 7838, 7073, 8935, 5437, 4483, 3641, 5256, 5312, 5328, 5370, 3492, 2458, 1694, 1821, 2121,
    1916, 1149, 1516, 1367, 1236, 1029, 1258, 1104, 1245, 1006, 1149, 1025, 1241, 952, 1287, 997,
    1713, 1009, 1187, 879, 1099, 929, 1078, 951, 1656, 930, 1153, 1030, 1262, 1062, 1214, 1060,
    1621, 930, 1106, 912, 1034, 892, 1158, 990, 1175, 850, 1121, 903, 1087, 920, 1144, 1056,
    3462, 2240, 4397, 12136, 7758, 1345, 1307, 3278, 1950, 886, 1023, 1112, 1077, 1042, 1061, 1071,
    1484, 1001, 1096, 915, 1052, 995, 1070, 876, 1111, 851, 1059, 805, 1112, 923, 1103, 817,
    1899, 1872, 976, 841, 1127, 956, 1159, 950, 7791, 954, 1289, 933, 1127, 3207, 1020, 927,
    1355, 768, 1040, 745, 952, 805, 1073, 740, 1013, 805, 1008, 796, 996, 1057, 11457, 13504,
};

namespace {

// A slot in use holds the leader of one block of equal-weight nodes, the block's last node in list
// order. A free slot instead holds the index of the next free one, so the free list needs no
// storage of its own. The caller must set the leader of the slot it gets.
int NewSlot(huffTree_t* tree) {
    if (tree->freeSlot != HUFF_NONE) {
        int slot = tree->freeSlot;
        tree->freeSlot = tree->slots[slot];
        return slot;
    }
    assert(tree->slotsUsed < HUFF_MAX_NODES);
    return tree->slotsUsed++;
}

void FreeSlot(huffTree_t* tree, int slot) {
    tree->slots[slot] = tree->freeSlot;
    tree->freeSlot = slot;
}

} // namespace

// The empty tree is a single HUFF_NYT leaf that is both the root and the head of the list. The
// slots array needs no clearing, because a slot is written before it is read.
void Huff_InitTree(huffTree_t* tree) {
    tree->nodesUsed = 1;
    tree->slotsUsed = 0;
    tree->root = 0;
    tree->head = 0;
    tree->freeSlot = HUFF_NONE;
    for (int& l : tree->loc) l = HUFF_NONE;
    tree->loc[HUFF_NYT] = 0;
    huffNode_t& nyt = tree->nodes[0];
    nyt = {HUFF_NONE, HUFF_NONE, HUFF_NONE, HUFF_NONE, HUFF_NONE, HUFF_NONE, 0, HUFF_NYT};
}

// Exchanges two nodes in the weight-ordered list and leaves the tree alone.
void Huff_SwapList(huffTree_t* tree, int a, int b) {
    huffNode_t* n = tree->nodes;
    std::swap(n[a].next, n[b].next);
    std::swap(n[a].prev, n[b].prev);
    // For neighbours the plain swap makes a node point at itself: with a before b, b.next becomes
    // b and must become a. The prev links are repaired by the next two lines, which must therefore
    // run before the last two use them.
    if (n[a].next == a) n[a].next = b;
    if (n[b].next == b) n[b].next = a;
    if (n[a].next != HUFF_NONE) n[n[a].next].prev = a;
    if (n[b].next != HUFF_NONE) n[n[b].next].prev = b;
    if (n[a].prev != HUFF_NONE) n[n[a].prev].next = a;
    if (n[b].prev != HUFF_NONE) n[n[b].prev].next = b;
}

namespace {

// Exchanges the tree positions of a block's leader and node.
void SwapTree(huffTree_t* tree, int leader, int node) {
    // Both parents are read before any link changes. The children move along with their nodes, and
    // neither node may be an ancestor of the other, or the links would form a cycle.
    huffNode_t* n = tree->nodes;
    int leaderParent = n[leader].parent;
    int nodeParent = n[node].parent;
    if (leaderParent != HUFF_NONE) {
        if (n[leaderParent].left == leader) {
            n[leaderParent].left = node;
        } else {
            n[leaderParent].right = node;
        }
    } else {
        tree->root = node;
    }
    if (nodeParent != HUFF_NONE) {
        if (n[nodeParent].left == node) {
            n[nodeParent].left = leader;
        } else {
            n[nodeParent].right = leader;
        }
    } else {
        tree->root = leader;
    }
    n[leader].parent = nodeParent;
    n[node].parent = leaderParent;
}

} // namespace

// Adds one to the weight of a node and its ancestors while keeping the list in ascending order
// along next. The node first moves to the end of its equal-weight block, so that its new weight
// still fits in front of the following block. With weights A1 B1 C2, incrementing A gives B1 A2
// C2, and A joins C's block.
void Huff_Increment(huffTree_t* tree, int node) {
    huffNode_t* n = tree->nodes;
    // Iterating would change the order of the list fix-ups after each parent;
    // the recursion is at most the tree's depth.
    if (node == HUFF_NONE) return;
    huffNode_t& self = n[node];
    if (self.next != HUFF_NONE && n[self.next].weight == self.weight) {
        int leader = tree->slots[self.slot];
        // A node cannot trade tree places with its own parent, so in that case only the list order
        // changes.
        if (leader != self.parent) SwapTree(tree, leader, node);
        Huff_SwapList(tree, leader, node);
    }
    // The node is leaving its block as the last member: the one before it becomes leader, or the
    // block is empty and its slot is released.
    if (self.prev != HUFF_NONE && n[self.prev].weight == self.weight) {
        tree->slots[self.slot] = self.prev;
    } else {
        FreeSlot(tree, self.slot);
    }
    self.weight++;
    // The following block already has the new weight, so the node joins it as its first member and
    // the leader stays. Otherwise the node leads a new block.
    if (self.next != HUFF_NONE && n[self.next].weight == self.weight) {
        self.slot = n[self.next].slot;
    } else {
        self.slot = NewSlot(tree);
        tree->slots[self.slot] = node;
    }
    if (self.parent != HUFF_NONE) {
        Huff_Increment(tree, self.parent);
        // If the parent was the block's leader, the list swap above put it before its child. Once
        // the parent has its new weight this moves it behind the child again, and it takes over
        // the slot if the child was leading.
        if (self.prev == self.parent) {
            Huff_SwapList(tree, node, self.parent);
            if (tree->slots[self.slot] == node) tree->slots[self.slot] = self.parent;
        }
    }
}

// A known byte only gains weight. For a new one, the HUFF_NYT leaf is replaced by an internal node
// with HUFF_NYT on the left and the new leaf on the right. Coder and decoder must make the same
// calls in the same order, or their trees diverge.
void Huff_AddRef(huffTree_t* tree, uint8_t byte) {
    if (tree->loc[byte] != HUFF_NONE) {
        Huff_Increment(tree, tree->loc[byte]);
        return;
    }
    // Each new byte value takes two nodes, so all 256 values and the initial leaf come to 513.
    assert(tree->nodesUsed + 2 <= HUFF_MAX_NODES);
    huffNode_t* n = tree->nodes;
    int leaf = tree->nodesUsed++;
    int inner = tree->nodesUsed++;
    int head = tree->head;

    // Weight 1 already counts the new leaf, which is why the increment at the end starts at this
    // node's parent.
    n[inner] = {HUFF_NONE, HUFF_NONE, HUFF_NONE, n[head].next, HUFF_NONE, HUFF_NONE, 1, HUFF_INTERNAL};
    if (n[head].next != HUFF_NONE) {
        int after = n[head].next;
        n[after].prev = inner;
        if (n[after].weight == 1) {
            n[inner].slot = n[after].slot;
        } else {
            n[inner].slot = NewSlot(tree);
            tree->slots[n[inner].slot] = inner;
        }
    } else {
        n[inner].slot = NewSlot(tree);
        tree->slots[n[inner].slot] = inner;
    }
    n[head].next = inner;
    n[inner].prev = head;

    // The leaf goes between the head and the internal node. Both weigh 1 and share a slot, and
    // since the leaf comes first the slot's leader does not change.
    n[leaf] = {HUFF_NONE, HUFF_NONE, HUFF_NONE, n[head].next, head, n[inner].slot, 1, byte};
    n[inner].prev = leaf;
    n[head].next = leaf;

    int oldParent = n[head].parent;
    if (oldParent != HUFF_NONE) {
        if (n[oldParent].left == head) {
            n[oldParent].left = inner;
        } else {
            n[oldParent].right = inner;
        }
    } else {
        tree->root = inner;
    }
    n[inner].right = leaf;
    n[inner].left = head;
    n[inner].parent = oldParent;
    n[head].parent = inner;
    n[leaf].parent = inner;
    tree->loc[byte] = leaf;
    Huff_Increment(tree, n[inner].parent);
}

// Parent links run from leaf to root, but a code is read from the root. One pass therefore counts
// the depth and a second fills the array from the back. The root itself has a code of 0 bits.
int Huff_Send(const huffTree_t* tree, int node, uint8_t* bits, [[maybe_unused]] int capacity) {
    const huffNode_t* n = tree->nodes;
    int depth = 0;
    for (int at = node; n[at].parent != HUFF_NONE; at = n[at].parent) depth++;
    assert(depth <= capacity);
    int i = depth;
    for (int at = node; n[at].parent != HUFF_NONE; at = n[at].parent) {
        bits[--i] = n[n[at].parent].right == at ? 1 : 0;
    }
    return depth;
}

int Huff_Transmit(const huffTree_t* tree, int byte, uint8_t* bits, int capacity) {
    int node = tree->loc[byte];
    if (node != HUFF_NONE) return Huff_Send(tree, node, bits, capacity);
    // A byte not seen before is sent as the HUFF_NYT code and its eight plain bits, highest first.
    // In an empty tree the HUFF_NYT code has no bits, so 65 is sent as 0 1 0 0 0 0 0 1. The
    // reduced capacity keeps room for the plain bits.
    int length = Huff_Send(tree, tree->loc[HUFF_NYT], bits, capacity - 8);
    for (int i = 7; i >= 0; i--) bits[length++] = uint8_t((byte >> i) & 1);
    return length;
}

// Static code.

namespace {

struct StaticHuffman {
    huffTree_t tree;
    huffStaticCode_t code;
};

std::unique_ptr<StaticHuffman>& StaticState() {
    static std::unique_ptr<StaticHuffman> state;
    return state;
}

void BuildLookup(huffStaticCode_t& code) {
    int maxLength = 0;
    for (const huffCode_t& c : code.codes) maxLength = std::max<int>(maxLength, c.length);
    code.maxLength = maxLength;
    // The shift below relies on this: a longer code would make its shift count negative.
    assert(maxLength <= HUFF_LUT_BITS && "the fixed frequency table gives codes of at most 11 bits");
    // The code is complete, so every index gets an entry.
    for (int sym = 0; sym <= HUFF_NYT; sym++) {
        const huffCode_t& c = code.codes[sym];
        uint8_t value = sym == HUFF_NYT ? 0 : uint8_t(sym);
        // A code occupies the low bits of the index, and each combination of the bits above it
        // gets the same entry. In an 11-bit table a 3-bit code fills 256 entries.
        for (uint32_t rest = 0; rest < (1u << (HUFF_LUT_BITS - c.length)); rest++) {
            code.primary[c.bits | (rest << c.length)] = {value, c.length};
        }
    }
}

// Decodes as many whole codes (at most three) as lie inside each 12-bit window.
void BuildMultiLookup(huffStaticCode_t& code) {
    for (uint32_t x = 0; x < (1u << HUFF_MULTI_BITS); x++) {
        uint32_t entry = 0;
        int used = 0;
        int count = 0;
        while (count < 3) {
            const huffLut_t& e = code.primary[(x >> used) & ((1u << HUFF_LUT_BITS) - 1)];
            // The shift fills the top of the window with zeros, so a code found near its end may
            // rest on bits that are not there. After codes of 4 and 5 bits, a 6-bit one would end
            // at 15 and is left for the next lookup.
            if (used + e.length > HUFF_MULTI_BITS) break;
            entry |= uint32_t(e.value) << (8 * count);
            used += e.length;
            count++;
        }
        // The values sit in the low three bytes, the first lowest. Bits 24 and 25 hold the count
        // and the bits from 26 up the number of bits used.
        code.multi[x] = entry | uint32_t(count) << 24 | uint32_t(used) << 26;
    }
}

} // namespace

// Later calls return at once. The state is published only when finished, so the accessors below
// return null until then.
void MSG_InitHuffman() {
    auto& state = StaticState();
    if (state) return;
    auto built = std::make_unique<StaticHuffman>();
    // The compressor and decompressor trees receive the same references in the
    // same order, so they are one and the same tree.
    Huff_InitTree(&built->tree);
    for (int b = 0; b < 256; b++) {
        for (uint32_t i = 0; i < huffByteCounts[b]; i++) Huff_AddRef(&built->tree, uint8_t(b));
    }
    for (int sym = 0; sym <= HUFF_NYT; sym++) {
        uint8_t path[HUFF_MAX_NODES];
        int length = Huff_Send(&built->tree, built->tree.loc[sym], path, HUFF_MAX_NODES);
        assert(length <= 32);
        uint32_t bits = 0;
        // The branch taken at the root becomes bit 0, matching the low-bits-first index of the
        // lookup tables: the path 1 0 1 1 gives 13.
        for (int i = 0; i < length; i++) bits |= uint32_t(path[i]) << i;
        built->code.codes[sym] = {bits, uint8_t(length)};
    }
    BuildLookup(built->code);
    BuildMultiLookup(built->code);
    state = std::move(built);
}

const huffStaticCode_t* Huff_StaticCode() {
    auto& state = StaticState();
    return state ? &state->code : nullptr;
}

const huffTree_t* Huff_StaticTree() {
    auto& state = StaticState();
    return state ? &state->tree : nullptr;
}

// Connect-packet coding.

namespace {

constexpr int HUFF_BUFFER = 65536;

// Bits into a bounded buffer; a bit past the end marks the output as too long.
struct BitSink {
    uint8_t* out;
    int capacityBits;
    int pos;
    bool full;
    void Put(int bit) {
        if (pos >= capacityBits) {
            full = true;
        } else {
            // A byte is cleared when its first bit is written, which removes old contents of the
            // reused buffer. Writing must therefore begin on a byte boundary.
            if ((pos & 7) == 0) out[pos >> 3] = 0;
            out[pos >> 3] |= uint8_t(bit << (pos & 7));
        }
        pos++;
    }
};

} // namespace

// Replaces the message from offset on with a two-byte size, high byte first, and the adaptive code
// of the text. The result is built in a separate buffer, so if it does not fit, the data and
// length stay as they were and only overflowed is set.
void Huff_Compress(msg_t* msg, int offset) {
    int limit = std::min(msg->length, msg->maxsize);
    int size = limit - offset;
    if (size <= 0 || offset < 0) return;
    // The length field holds 16 bits; a longer text could not be restored.
    if (size > 0xFFFF) {
        msg->overflowed = true;
        return;
    }
    // The buffer and tree are shared by all calls, so two calls must not overlap.
    static uint8_t seq[HUFF_BUFFER];
    static huffTree_t tree;
    int room = std::min(msg->maxsize - offset, HUFF_BUFFER);
    BitSink sink{seq, room * 8, 16, false};
    if (room < 2) {
        msg->overflowed = true;
        return;
    }
    seq[0] = uint8_t(size >> 8);
    seq[1] = uint8_t(size);
    Huff_InitTree(&tree);
    const uint8_t* in = msg->data + offset;
    uint8_t bits[HUFF_MAX_NODES + 8];
    for (int i = 0; i < size && !sink.full; i++) {
        // The byte is coded with the tree as it was before its own reference is added, because the
        // decoder can update its tree only after it knows the byte.
        int count = Huff_Transmit(&tree, in[i], bits, sizeof(bits));
        for (int b = 0; b < count; b++) sink.Put(bits[b]);
        Huff_AddRef(&tree, in[i]);
    }
    // Rounds up, and adds a whole byte when the bits end on a boundary: 24 and 25 bits both give 4
    // bytes.
    int outBytes = (sink.pos + 8) / 8;
    if (sink.full || outBytes > room) {
        msg->overflowed = true;
        return;
    }
    // The padding bits of the last byte and the extra byte are zero.
    for (int p = sink.pos; p < outBytes * 8; p++) {
        if ((p & 7) == 0) seq[p >> 3] = 0;
    }
    std::memcpy(msg->data + offset, seq, outBytes);
    msg->length = offset + outBytes;
}

// Mirrors Huff_Compress: starting from an empty tree, it decodes a byte and then adds the same
// reference. The output goes to a separate buffer because the coded input lies where the result
// will be stored.
void Huff_Decompress(msg_t* msg, int offset) {
    int limit = std::min(msg->length, msg->maxsize);
    int size = limit - offset;
    if (size <= 0 || offset < 0) return;
    const uint8_t* in = msg->data + offset;
    int sizeBits = size * 8;
    // Every bit is bounded by the coded data; bits past it read as 0.
    auto bitAt = [&](int pos) -> int { return pos < sizeBits ? (in[pos >> 3] >> (pos & 7)) & 1 : 0; };
    int count = in[0] * 256 + (size > 1 ? in[1] : 0);
    // The size comes from the packet, so it is limited to the room in the message. As a 16-bit
    // number it also fits the static buffer.
    count = std::min(count, msg->maxsize - offset);
    static uint8_t seq[HUFF_BUFFER];
    static huffTree_t tree;
    Huff_InitTree(&tree);
    int pos = 16;
    int j = 0;
    for (; j < count; j++) {
        // Coded data that ends early stops the loop here, and the rest of the announced size is
        // filled with zeros below.
        if (pos / 8 > size) break;
        int node = tree.root;
        // For the first byte the root is the HUFF_NYT leaf itself, so no bit is read here and the
        // eight plain bits follow directly.
        while (tree.nodes[node].symbol == HUFF_INTERNAL) {
            node = bitAt(pos++) ? tree.nodes[node].right : tree.nodes[node].left;
        }
        int ch = tree.nodes[node].symbol;
        if (ch == HUFF_NYT) {
            ch = 0;
            for (int i = 0; i < 8; i++) ch = (ch << 1) | bitAt(pos++);
        }
        seq[j] = uint8_t(ch);
        Huff_AddRef(&tree, uint8_t(ch));
    }
    std::memset(seq + j, 0, count - j);
    std::memcpy(msg->data + offset, seq, count);
    msg->length = offset + count;
}
