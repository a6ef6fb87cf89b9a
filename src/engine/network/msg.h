// Bit messages: raw little-endian values out of band, Huffman-coded bit
// streams otherwise, and the delta coding of entity and player states.
// Main thread only: the readers' string buffers and the field tables are
// shared. Bad widths, oversized copies and bad network input end the game
// (Sys::ThrowDropError); reads past the data never touch memory beyond `length`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/NetStates.h"
#include "engine/core/InfoString.h"

constexpr int MAX_MSGLEN = 32768;
constexpr int MAX_STRING_CHARS = 1024;

struct msg_t {
    bool allowOverflow;
    bool overflowed;  // a write was refused for lack of room, or a read ran past the data
    bool outOfBand;
    uint8_t* data;    // the caller's buffer, never owned
    int32_t maxsize;
    int32_t length;
    int32_t bitsRequested;
    int32_t readOffset;
    int32_t bitPos;
};

// Bit-stream message over a buffer of MAX_MSGLEN bytes.
void MSG_Init(msg_t* msg, uint8_t* buffer);
// Out-of-band message over a buffer of the given capacity.
void MSG_InitOOB(msg_t* msg, uint8_t* buffer, int capacity);
void MSG_BeginReadingOOB(msg_t* msg);
// Copies source into a MAX_MSGLEN-byte buffer; drops when it does not fit.
void MSG_Copy(msg_t* destination, uint8_t* buffer, const msg_t* source);

// Writes the low |width| bits (width -31..-1 or 1..32). With fewer than 32
// bytes of room nothing is written and `overflowed` is set.
void MSG_WriteBits(msg_t* msg, int32_t value, int width);
// Writes count bits already coded for a bit stream (as written from bit 0 of
// bits on, which is read in whole 8-byte words up to the one holding the
// last bit) and adds requested to `bitsRequested`. False, with nothing
// written, when the message is out of band or within 32 bytes of its end
// after them.
bool MSG_WriteCodedBits(msg_t* msg, const uint8_t* bits, int count, int requested);
// Reads |width| bits, sign-extended for a negative width. Bits past `length`
// read as 0 and set `overflowed`; callers see it as readOffset > length.
int32_t MSG_ReadBits(msg_t* msg, int width);

void MSG_WriteByte(msg_t* msg, int value);
void MSG_WriteShort(msg_t* msg, int value);
void MSG_WriteLong(msg_t* msg, int32_t value);
void MSG_WriteData(msg_t* msg, const void* bytes, int count);
void MSG_WriteString(msg_t* msg, const char* text);
void MSG_WriteBigString(msg_t* msg, const char* text);
void MSG_WriteDelta(msg_t* msg, int32_t oldValue, int32_t newValue, int width);

// Each returns -1 when the read ran past the written data.
int MSG_ReadByte(msg_t* msg);
int MSG_ReadShort(msg_t* msg);
int32_t MSG_ReadLong(msg_t* msg);
// Bytes read past the data are stored as 0xFF.
void MSG_ReadData(msg_t* msg, void* buffer, int count);
int32_t MSG_ReadDelta(msg_t* msg, int32_t oldValue, int width);
// The result lives in a buffer of each reader's own, overwritten by its next call.
const char* MSG_ReadString(msg_t* msg);
const char* MSG_ReadBigString(msg_t* msg);
const char* MSG_ReadStringLine(msg_t* msg);
// A string of exactly a reader's limit leaves its terminating 0 unread: after
// such a read this takes the 0 when it comes next and says whether it did;
// any other byte (the rest of a longer string) stays unread.
bool MSG_ReadStringEnd(msg_t* msg);

// Adaptive Huffman coding in place of the bytes from offset on (the connect
// packet). Compress refuses (sets `overflowed`, leaves the message as it was)
// when the coded form would not fit in the buffer or the text is longer than
// its 16-bit length field.
void Huff_Compress(msg_t* msg, int offset);
void Huff_Decompress(msg_t* msg, int offset);

// Builds the static Huffman code once; MSG_Init calls it.
void MSG_InitHuffman();

// Delta coding.

// A field of a state: width 0 a float, 1..32 unsigned bits, -31..-1 signed
// bits (player state only), NETF_ARRAY 16 consecutive ints (player state only).
struct netField_t {
    std::string name;
    int32_t offset;
    int32_t bits;
    int32_t changeCount;
};
constexpr int NETF_ARRAY = 99;

// The client and the server of one process install their player-state tables
// separately; each side codes with its own.
enum psTableSide_t { PS_TABLE_CLIENT = 0, PS_TABLE_SERVER = 1 };

// The fixed entity table, in transmission order.
const std::vector<netField_t>& MSG_EntityStateFields();
// The installed player-state table of a side (empty when none) and its size.
const std::vector<netField_t>& MSG_PlayerStateFields(psTableSide_t side);
int MSG_PlayerStateSize(psTableSide_t side);

// to == nullptr writes a removal of from (nothing when from is null too).
// A to->number outside 0..1023 is fatal.
void MSG_WriteDeltaEntity(msg_t* msg, const entityState_t* from, const entityState_t* to, bool force);
// The bits that MSG_WriteDeltaEntity (from, to, force) writes, coded once to
// be written into many messages: a server sends the same change of an entity
// to each client that saw it last.
struct entityDelta_t {
    uint8_t bits[256];
    int32_t bitCount;
    int32_t bitsRequested;
    uint64_t changedFields; // a bit per changed field, in table order
};
// False when the delta needs more than the bits' room. Counts no changes.
bool MSG_CodeDeltaEntity(const entityState_t* from, const entityState_t* to, bool force, entityDelta_t* delta);
// Writes a coded delta and counts its changes, as MSG_WriteDeltaEntity would.
// False, with nothing written, when the message is not far enough from its
// end that no write of the delta could have been refused: the caller writes
// the delta itself then.
bool MSG_WriteCodedDeltaEntity(msg_t* msg, const entityDelta_t& delta);
// number was read by the caller; drops on a bad number or field count.
void MSG_ReadDeltaEntity(msg_t* msg, const entityState_t* from, entityState_t* to, int number);

// from == nullptr stands for an all-zero state. Drop when the side has no table.
void MSG_WriteDeltaPlayerstate(msg_t* msg, psTableSide_t side, const playerState_t* from, const playerState_t* to);
void MSG_ReadDeltaPlayerstate(msg_t* msg, psTableSide_t side, const playerState_t* from, playerState_t* to);

// Checks and installs a table received from a game module; drops with
// "bad playerstate netcode table" when it is unusable.
void MSG_InstallPlayerStateTable(psTableSide_t side, std::vector<netField_t> table, int size);
// Forgets a side's table (module shutdown, tests).
void MSG_ClearPlayerStateTable(psTableSide_t side);

// User commands on the wire, each against the previous one (the first
// against an all-zero command).
void MSG_WriteDeltaUsercmd(msg_t* msg, const usercmd_t* from, const usercmd_t* to);
void MSG_ReadDeltaUsercmd(msg_t* msg, const usercmd_t* from, usercmd_t* to);

// Logs both tables of a side ordered by change count ("fieldinfo").
void MSG_ReportChangeVectors(psTableSide_t side);
