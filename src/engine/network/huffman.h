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
// The branch bits from the root down to node (1 for a right child), first
// branch first; returns their count.
int Huff_Send(const huffTree_t* tree, int node, uint8_t* bits, int capacity);
// The bits that code byte in an adaptive tree: its path, or the path of the
// not-yet-transmitted node and the byte's 8 bits from bit 7 down. The
// capacity must hold the tree's depth plus 8.
int Huff_Transmit(const huffTree_t* tree, int byte, uint8_t* bits, int capacity);

// The static code, built once from the fixed frequency table. Its longest
// code has 11 bits, so one look-up of the next 11 bits decodes any symbol.
constexpr int HUFF_LUT_BITS = 11;
// Several-symbol decoding over 12 bits: up to three symbols in bits 0..23,
// their count in bits 24..25 and the bits they take in bits 26..29.
constexpr int HUFF_MULTI_BITS = 12;

struct huffCode_t {
    uint32_t bits;  // first branch in bit 0
    uint8_t length;
};

struct huffLut_t {
    uint8_t value;
    uint8_t length;
};

struct huffStaticCode_t {
    huffCode_t codes[HUFF_NYT + 1];  // HUFF_NYT's code decodes as byte 0
    int maxLength;
    huffLut_t primary[1 << HUFF_LUT_BITS];
    uint32_t multi[1 << HUFF_MULTI_BITS];
};

extern const uint32_t huffByteCounts[256];
// Built by MSG_InitHuffman; null before.
const huffStaticCode_t* Huff_StaticCode();
// The static tree itself, for tests and statistics.
const huffTree_t* Huff_StaticTree();
