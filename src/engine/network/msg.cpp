// Bit messages: out-of-band values, static-Huffman bit streams and strings.
#include "engine/network/msg.h"

#include <cassert>
#include <cstring>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/network/huffman.h"
#include "engine/network/net_seam.h"

namespace {

const huffStaticCode_t* staticCode = nullptr;

inline const huffStaticCode_t* StaticCode() {
    if (staticCode) return staticCode;
    MSG_InitHuffman();
    staticCode = Huff_StaticCode();
    return staticCode;
}

// The bytes a reader may look at: the written data, never beyond the buffer.
int ReadLimit(const msg_t* msg) {
    int limit = msg->length < msg->maxsize ? msg->length : msg->maxsize;
    return limit > 0 ? limit : 0;
}

// 64 bits of the stream from bit pos on, with at least 57 of them valid;
// bytes at or past limit read as 0.
inline uint64_t Peek(const uint8_t* data, int limit, uint32_t pos) {
    uint32_t byte = pos >> 3;
    uint64_t word = 0;
    if (uint64_t(byte) + 8 <= uint64_t(limit)) {
        std::memcpy(&word, data + byte, 8);  // little-endian host
    } else {
        for (uint32_t i = 0; i < 8 && uint64_t(byte) + i < uint64_t(limit); i++) {
            word |= uint64_t(data[byte + i]) << (8 * i);
        }
    }
    return word >> (pos & 7);
}

// One static-code symbol from the low bits of word.
inline uint32_t DecodeSymbol(const huffStaticCode_t* code, uint64_t word, int& length) {
    const huffLut_t& entry = code->primary[word & ((1u << HUFF_LUT_BITS) - 1)];
    length = entry.length;
    return entry.value;
}

// Writes bits from a byte boundary on with whole-byte stores; only the bytes
// that receive bits are touched, and a byte's first bit clears the rest of it.
struct BitWriter {
    uint8_t* data;
    uint32_t byte;
    uint64_t acc;
    int accBits;

    BitWriter(uint8_t* d, uint32_t pos) : data(d), byte(pos >> 3), acc(0), accBits(pos & 7) {
        if (accBits) acc = data[byte] & ((1u << accBits) - 1);
    }
    void Put(uint64_t bits, int count) {
        acc |= bits << accBits;
        accBits += count;
        while (accBits >= 8) {
            data[byte++] = uint8_t(acc);
            acc >>= 8;
            accBits -= 8;
        }
    }
    void Finish() {
        if (accBits) data[byte] = uint8_t(acc);
    }
};

unsigned Magnitude(int width) {
    return width < 0 ? 0u - unsigned(width) : unsigned(width);
}

} // namespace

void MSG_Init(msg_t* msg, uint8_t* buffer) {
    MSG_InitHuffman();
    *msg = {};
    msg->data = buffer;
    msg->maxsize = MAX_MSGLEN;
}

void MSG_InitOOB(msg_t* msg, uint8_t* buffer, int capacity) {
    MSG_InitHuffman();
    *msg = {};
    msg->data = buffer;
    msg->maxsize = capacity;
    msg->outOfBand = true;
}

void MSG_BeginReadingOOB(msg_t* msg) {
    msg->readOffset = 0;
    msg->bitPos = 0;
    msg->outOfBand = true;
}

void MSG_Copy(msg_t* destination, uint8_t* buffer, const msg_t* source) {
    if (source->length > MAX_MSGLEN) {
        Sys::ThrowDropError("MSG_Copy: can't copy %d into a smaller %d msg_t buffer", source->length, MAX_MSGLEN);
    }
    *destination = *source;
    destination->data = buffer;
    if (source->length > 0) std::memcpy(buffer, source->data, source->length);
}

void MSG_WriteBits(msg_t* msg, int32_t value, int width) {
    unsigned n = Magnitude(width);
    msg->bitsRequested += int32_t(n);
    // The stream position is checked too: a caller that moved it must not
    // make a write land past the buffer.
    if (msg->maxsize - msg->length < 32 || msg->bitPos < 0 || (msg->bitPos >> 3) > msg->maxsize - 32) {
        msg->overflowed = true;
        return;
    }
    if (width == 0 || width < -31 || width > 32) Sys::ThrowDropError("MSG_WriteBits: bad bits %i", width);

    uint32_t v = uint32_t(value);
    if (msg->outOfBand) {
        if (n != 8 && n != 16 && n != 32) Sys::ThrowDropError("can't read %d bits", int(n));
        for (unsigned i = 0; i < n / 8; i++) msg->data[msg->length + i] = uint8_t(v >> (8 * i));
        msg->length += n / 8;
        msg->bitPos += n;
        return;
    }

    if (n < 32) v &= (1u << n) - 1;
    uint32_t pos = uint32_t(msg->bitPos);
    if (n < 8) {
        // Raw bits only, the most common case in delta coding: at most two bytes.
        uint32_t byte = pos >> 3;
        uint32_t shift = pos & 7;
        uint32_t bits = (shift ? msg->data[byte] & ((1u << shift) - 1) : 0) | v << shift;
        msg->data[byte] = uint8_t(bits);
        if (shift + n > 8) msg->data[byte + 1] = uint8_t(bits >> 8);
        pos += n;
        msg->bitPos = int32_t(pos);
        msg->length = int32_t(pos >> 3) + 1;
        return;
    }
    const huffStaticCode_t* code = StaticCode();
    BitWriter out(msg->data, pos);
    unsigned raw = n & 7;
    if (raw) {
        out.Put(v & ((1u << raw) - 1), raw);
        v >>= raw;
        pos += raw;
    }
    for (unsigned i = 0; i < n / 8; i++) {
        const huffCode_t& c = code->codes[v & 0xFF];
        out.Put(c.bits, c.length);
        pos += c.length;
        v >>= 8;
    }
    out.Finish();
    msg->bitPos = int32_t(pos);
    msg->length = int32_t(pos >> 3) + 1;
}

bool MSG_WriteCodedBits(msg_t* msg, const uint8_t* bits, int count, int requested) {
    if (msg->outOfBand || msg->bitPos < 0 || count < 0) return false;
    if (count == 0) {
        msg->bitsRequested += requested;
        return true;
    }
    // Every write that made the bits would have found 32 bytes of room.
    int64_t end = (int64_t(msg->bitPos) + count) >> 3;
    if (msg->length > msg->maxsize - 32 || end + 1 > int64_t(msg->maxsize) - 32) return false;
    // Whole words: the room checked above leaves 32 bytes past the last one
    // that receives bits, and bytes past it are not the message's.
    uint8_t* out = msg->data + (msg->bitPos >> 3);
    unsigned shift = unsigned(msg->bitPos) & 7;
    uint64_t carry = shift ? *out & ((1u << shift) - 1) : 0;
    for (int done = 0; done < count; done += 64, out += 8) {
        uint64_t word;
        std::memcpy(&word, bits + (done >> 3), 8);
        int n = count - done;
        if (n < 64) word &= (uint64_t(1) << n) - 1;
        uint64_t put = carry | word << shift;
        std::memcpy(out, &put, 8);
        carry = shift ? word >> (64 - shift) : 0;
    }
    std::memcpy(out, &carry, 8);
    msg->bitPos += count;
    msg->length = (msg->bitPos >> 3) + 1;
    msg->bitsRequested += requested;
    return true;
}

int32_t MSG_ReadBits(msg_t* msg, int width) {
    unsigned n = Magnitude(width);
    int limit = ReadLimit(msg);
    uint32_t result = 0;

    if (msg->outOfBand) {
        if (n != 8 && n != 16 && n != 32) Sys::ThrowDropError("can't read %d bits", int(n));
        for (unsigned i = 0; i < n / 8; i++) {
            int64_t at = int64_t(msg->readOffset) + i;
            if (at >= 0 && at < limit) result |= uint32_t(msg->data[at]) << (8 * i);
        }
        msg->readOffset += n / 8;
        msg->bitPos += n;
    } else {
        assert(n <= 32 && "MSG_ReadBits: bad width");
        if (n > 32) return 0;
        uint32_t pos = uint32_t(msg->bitPos);
        if (n < 8) {
            // Raw bits only: at most two bytes, each bounded by the data.
            uint32_t byte = pos >> 3;
            uint32_t bits = 0;
            if (uint64_t(byte) < uint64_t(limit)) bits = msg->data[byte];
            if (uint64_t(byte) + 1 < uint64_t(limit)) bits |= uint32_t(msg->data[byte + 1]) << 8;
            result = (bits >> (pos & 7)) & ((1u << n) - 1);
            pos += n;
            msg->bitPos = int32_t(pos);
            msg->readOffset = int32_t(pos >> 3) + 1;
            if (msg->readOffset > msg->length) msg->overflowed = true;
            if (width < 0 && n > 0 && (result & (1u << (n - 1)))) result |= ~((1u << n) - 1);
            return int32_t(result);
        }
        const huffStaticCode_t* code = StaticCode();
        // 7 raw bits and four codes of at most 11 bits fit in one 57-bit window.
        static_assert(7 + 4 * HUFF_LUT_BITS <= 57, "one window holds a whole value");
        uint64_t word = Peek(msg->data, limit, pos);
        unsigned raw = n & 7;
        if (raw) {
            result = uint32_t(word) & ((1u << raw) - 1);
            word >>= raw;
            pos += raw;
        }
        for (unsigned i = 0; i < n / 8; i++) {
            int length;
            uint32_t sym = DecodeSymbol(code, word, length);
            word >>= length;
            pos += length;
            result |= sym << (raw + 8 * i);
        }
        msg->bitPos = int32_t(pos);
        msg->readOffset = int32_t(pos >> 3) + 1;
    }
    if (msg->readOffset > msg->length) msg->overflowed = true;

    if (width < 0 && n < 32 && (result & (1u << (n - 1)))) result |= ~((1u << n) - 1);
    return int32_t(result);
}

void MSG_WriteByte(msg_t* msg, int value) {
    MSG_WriteBits(msg, value, 8);
}

void MSG_WriteShort(msg_t* msg, int value) {
    MSG_WriteBits(msg, value, 16);
}

void MSG_WriteLong(msg_t* msg, int32_t value) {
    MSG_WriteBits(msg, value, 32);
}

void MSG_WriteData(msg_t* msg, const void* bytes, int count) {
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    if (count <= 0) return;
    if (msg->outOfBand) {
        for (int i = 0; i < count; i++) MSG_WriteBits(msg, in[i], 8);
        return;
    }
    // The same as one 8-bit write per byte, without the per-call set-up.
    const huffStaticCode_t* code = StaticCode();
    uint32_t pos = uint32_t(msg->bitPos);
    BitWriter out(msg->data, pos);
    int i = 0;
    for (; i < count; i++) {
        if (msg->maxsize - (int32_t(pos >> 3) + 1) < 32) break;
        const huffCode_t& c = code->codes[in[i]];
        out.Put(c.bits, c.length);
        pos += c.length;
    }
    out.Finish();
    msg->bitsRequested += 8 * count;
    if (i > 0) {
        msg->bitPos = int32_t(pos);
        msg->length = int32_t(pos >> 3) + 1;
    }
    if (i < count) msg->overflowed = true;
}

int MSG_ReadByte(msg_t* msg) {
    int c = MSG_ReadBits(msg, 8) & 0xFF;
    return msg->readOffset > msg->length ? -1 : c;
}

int MSG_ReadShort(msg_t* msg) {
    int c = MSG_ReadBits(msg, -16);
    return msg->readOffset > msg->length ? -1 : c;
}

int32_t MSG_ReadLong(msg_t* msg) {
    int32_t c = MSG_ReadBits(msg, 32);
    return msg->readOffset > msg->length ? -1 : c;
}

void MSG_ReadData(msg_t* msg, void* buffer, int count) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (count <= 0) return;
    if (msg->outOfBand) {
        for (int i = 0; i < count; i++) out[i] = uint8_t(MSG_ReadByte(msg));
        return;
    }
    const huffStaticCode_t* code = StaticCode();
    int limit = ReadLimit(msg);
    uint32_t pos = uint32_t(msg->bitPos);
    uint32_t pastData = uint32_t(msg->length > 0 ? msg->length : 0) * 8;  // readOffset > length from here
    int i = 0;
    // Fast path while 8 whole bytes can be loaded: four look-ups of up to three
    // symbols each per load. Every symbol then ends before the end of the data.
    // Measured on snapshot-like payloads: about twice the speed of one look-up per byte.
    {
        while (i + 13 <= count && uint64_t(pos >> 3) + 8 <= uint64_t(limit)) {
            uint64_t window;
            std::memcpy(&window, msg->data + (pos >> 3), 8);
            window >>= pos & 7;
            for (int k = 0; k < 4; k++) {
                uint32_t entry = code->multi[window & ((1u << HUFF_MULTI_BITS) - 1)];
                std::memcpy(out + i, &entry, 4);  // the fourth byte is overwritten next
                i += (entry >> 24) & 3;
                int used = int(entry >> 26);
                window >>= used;
                pos += used;
            }
        }
    }
    // One look-up per byte; the 64-bit window is refilled only when it may
    // hold less than a whole code.
    uint64_t word = 0;
    int avail = 0;
    for (; i < count; i++) {
        if (avail < code->maxLength) {
            word = Peek(msg->data, limit, pos);
            avail = 64 - int(pos & 7);
        }
        int length;
        uint32_t sym = DecodeSymbol(code, word, length);
        word >>= length;
        avail -= length;
        pos += length;
        out[i] = pos >= pastData ? 0xFF : uint8_t(sym);
    }
    msg->bitPos = int32_t(pos);
    msg->readOffset = int32_t(pos >> 3) + 1;
    if (msg->readOffset > msg->length) msg->overflowed = true;
}

void MSG_WriteDelta(msg_t* msg, int32_t oldValue, int32_t newValue, int width) {
    if (oldValue == newValue) {
        MSG_WriteBits(msg, 0, 1);
        return;
    }
    MSG_WriteBits(msg, 1, 1);
    MSG_WriteBits(msg, newValue, width);
}

int32_t MSG_ReadDelta(msg_t* msg, int32_t oldValue, int width) {
    if (MSG_ReadBits(msg, 1)) return MSG_ReadBits(msg, width);
    return oldValue;
}

namespace {

void WriteLimitedString(msg_t* msg, const char* text, size_t limit, const char* notice) {
    static const uint8_t zero = 0;
    if (!text) {
        MSG_WriteData(msg, &zero, 1);
        return;
    }
    size_t length = std::strlen(text);
    if (length > limit) {
        Log::Notice("%s", notice);
        MSG_WriteData(msg, &zero, 1);
        return;
    }
    MSG_WriteData(msg, text, int(length) + 1);
}

const char* ReadLimitedString(msg_t* msg, char* buffer, int limit, bool stopAtNewline) {
    int l = 0;
    while (l < limit) {
        int c = MSG_ReadByte(msg);
        if (c == -1 || c == 0) break;
        if (stopAtNewline && c == '\n') break;
        buffer[l++] = char(c);
    }
    buffer[l] = '\0';
    return buffer;
}

} // namespace

void MSG_WriteString(msg_t* msg, const char* text) {
    WriteLimitedString(msg, text, MAX_STRING_CHARS - 1, "MSG_WriteString: MAX_STRING_CHARS exceeded\n");
}

void MSG_WriteBigString(msg_t* msg, const char* text) {
    WriteLimitedString(msg, text, BIG_INFO_STRING - 1, "MSG_WriteBigString: BIG_INFO_STRING exceeded\n");
}

const char* MSG_ReadString(msg_t* msg) {
    static char buffer[MAX_STRING_CHARS];
    return ReadLimitedString(msg, buffer, MAX_STRING_CHARS - 1, false);
}

const char* MSG_ReadBigString(msg_t* msg) {
    static char buffer[BIG_INFO_STRING];
    return ReadLimitedString(msg, buffer, BIG_INFO_STRING - 1, false);
}

const char* MSG_ReadStringLine(msg_t* msg) {
    static char buffer[MAX_STRING_CHARS];
    return ReadLimitedString(msg, buffer, MAX_STRING_CHARS - 1, true);
}

bool MSG_ReadStringEnd(msg_t* msg) {
    int readOffset = msg->readOffset, bitPos = msg->bitPos;
    if (MSG_ReadByte(msg) == 0) return true;
    msg->readOffset = readOffset;
    msg->bitPos = bitPos;
    return false;
}
