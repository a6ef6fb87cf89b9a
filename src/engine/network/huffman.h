// The Huffman trees behind bit messages: the adaptive tree (also used for the
// connect packet) and the static code derived from it for message coding.
// Main thread only.
#pragma once

#include <cstdint>

constexpr int HUFF_NYT = 256;
constexpr int HUFF_INTERNAL = 257;
constexpr int HUFF_MAX_NODES = 768;
constexpr int HUFF_NONE = -1;

// Nodes refer to each other by index into the tree's pool.
struct huffNode_t {
    int left, right, parent;
    int next, prev;  // node list: next towards higher weight
    int slot;        // block slot naming the leader of the node's block
    int32_t weight;
    int32_t symbol;
};

struct huffTree_t {
    int nodesUsed;
    int slotsUsed;
    int root;
    int head;  // the not-yet-transmitted node
    int loc[HUFF_NYT + 1];
    int freeSlot;  // free slots are linked through the slot pool
    huffNode_t nodes[HUFF_MAX_NODES];
    int slots[HUFF_MAX_NODES];
};

// A tree holding only the not-yet-transmitted node.
void Huff_InitTree(huffTree_t* tree);
void Huff_AddRef(huffTree_t* tree, uint8_t byte);
void Huff_Increment(huffTree_t* tree, int node);
void Huff_SwapList(huffTree_t* tree, int a, int b);
// The branch bits from the root to node, first branch in bit 0; returns the count.
int Huff_Path(const huffTree_t* tree, int node, uint8_t* bits, int capacity);

// The static code, built once from the fixed frequency table.
constexpr int HUFF_LUT_BITS = 11;

struct huffCode_t {
    uint32_t bits;  // first branch in bit 0
    uint8_t length;
};

// Decoding table entry: a symbol and the bits it takes, or (length 0) the
// start of a second-level table indexed by the bits after the first level.
struct huffLut_t {
    uint16_t value;
    uint8_t length;
};

// Several-symbol decoding table over 12 bits: up to three symbols in bits
// 0..23, their count in bits 24..25 and the bits they take in bits 26..29.
constexpr int HUFF_MULTI_BITS = 12;

struct huffStaticCode_t {
    huffCode_t codes[HUFF_NYT + 1];  // HUFF_NYT's code decodes as byte 0
    int maxLength;
    int subBits;  // index width of each second-level table
    huffLut_t primary[1 << HUFF_LUT_BITS];
    huffLut_t secondary[1 << 14];
    int secondaryUsed;
    uint32_t multi[1 << HUFF_MULTI_BITS];
};

extern const uint32_t huffByteCounts[256];
// Built by MSG_InitHuffman; null before.
const huffStaticCode_t* Huff_StaticCode();
// The static tree itself, for tests and statistics.
const huffTree_t* Huff_StaticTree();
