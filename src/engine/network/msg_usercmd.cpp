// User commands on the wire: a time step or a full time, then each field
// behind a changed bit.
#include "engine/network/msg.h"

namespace {

// Packs a user command as its difference from an earlier one and unpacks it against that same
// earlier one. Both sides must hold the same base command, or none, which counts as all zeros,
// because unchanged values are left out and taken from the base. Writer and reader must go through
// the fields in the same order and with the same widths, since nothing on the wire names a field.
int32_t ReadField(msg_t* msg, int32_t old, int bits) { return MSG_ReadBits(msg, 1) ? MSG_ReadBits(msg, bits) : old; }

void WriteField(msg_t* msg, int32_t old, int32_t value, int bits) {
    uint32_t mask = bits == 32 ? 0xffffffffu : (1u << bits) - 1;
    // Only the bits that travel are compared: at 16 bits, an old 0 and a new 65536 count as equal.
    if ((uint32_t(old) & mask) == (uint32_t(value) & mask)) {
        MSG_WriteBits(msg, 0, 1);
        return;
    }
    MSG_WriteBits(msg, 1, 1);
    MSG_WriteBits(msg, value, bits);
}

// Takes the low 8 bits as a signed value, so 200 reads as -56. -128 has no positive counterpart in
// 8 bits and becomes -127.
int8_t Movement(int32_t value) {
    int8_t v = int8_t(value);
    return v == -128 ? int8_t(-127) : v;
}

} // namespace

void MSG_WriteDeltaUsercmd(msg_t* msg, const usercmd_t* from, const usercmd_t* to) {
    usercmd_t zero{};
    if (!from) from = &zero;
    // The 64-bit difference cannot overflow. From 1000 to 1255 the step 255 fits the 8-bit form;
    // 1256, or a time before 1000, sends all 32 bits.
    int64_t step = int64_t(to->serverTime) - from->serverTime;
    if (step >= 0 && step < 256) {
        MSG_WriteBits(msg, 1, 1);
        MSG_WriteBits(msg, int32_t(step), 8);
    } else {
        MSG_WriteBits(msg, 0, 1);
        MSG_WriteBits(msg, to->serverTime, 32);
    }
    bool same = from->angles[0] == to->angles[0] && from->angles[1] == to->angles[1] &&
                from->angles[2] == to->angles[2] && from->forwardmove == to->forwardmove &&
                from->rightmove == to->rightmove && from->upmove == to->upmove && from->buttons == to->buttons &&
                from->cgameValueA == to->cgameValueA && from->cgameValueB == to->cgameValueB &&
                (from->doubleTap & 7) == (to->doubleTap & 7);
    if (same) {
        MSG_WriteBits(msg, 0, 1);
        return;
    }
    MSG_WriteBits(msg, 1, 1);
    for (int i = 0; i < 3; i++) WriteField(msg, from->angles[i], to->angles[i], 16);
    WriteField(msg, from->forwardmove, to->forwardmove, 8);
    WriteField(msg, from->rightmove, to->rightmove, 8);
    WriteField(msg, from->upmove, to->upmove, 8);
    WriteField(msg, from->buttons & 0xff, to->buttons & 0xff, 8);
    WriteField(msg, from->buttons >> 8, to->buttons >> 8, 8);
    WriteField(msg, from->cgameValueA, to->cgameValueA, 8);
    WriteField(msg, from->cgameValueB, to->cgameValueB, 8);
    WriteField(msg, from->doubleTap, to->doubleTap, 3);
}

void MSG_ReadDeltaUsercmd(msg_t* msg, const usercmd_t* from, usercmd_t* to) {
    usercmd_t zero{};
    if (!from) from = &zero;
    // Decoding into a copy lets to and from be the same object.
    usercmd_t out = *from;
    if (MSG_ReadBits(msg, 1))
        out.serverTime = from->serverTime + MSG_ReadBits(msg, 8);
    else
        out.serverTime = MSG_ReadBits(msg, 32);
    if (MSG_ReadBits(msg, 1)) {
        for (int i = 0; i < 3; i++) out.angles[i] = ReadField(msg, from->angles[i], 16);
        out.forwardmove = Movement(ReadField(msg, from->forwardmove, 8));
        out.rightmove = Movement(ReadField(msg, from->rightmove, 8));
        out.upmove = Movement(ReadField(msg, from->upmove, 8));
        int low = ReadField(msg, from->buttons & 0xff, 8);
        int high = ReadField(msg, from->buttons >> 8, 8);
        out.buttons = uint16_t((high & 0xff) << 8 | (low & 0xff));
        out.cgameValueA = uint8_t(ReadField(msg, from->cgameValueA, 8));
        out.cgameValueB = uint8_t(ReadField(msg, from->cgameValueB, 8));
        out.doubleTap = uint8_t(ReadField(msg, from->doubleTap, 3) & 7);
    }
    *to = out;
}
