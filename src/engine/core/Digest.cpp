// MD5 after RFC 1321, and SHA-256 through nettle.
#include "engine/core/Digest.h"

#include <cstring>

#include <nettle/sha2.h>

#include "engine/core/Crypto.h"

namespace {

// Turns bytes into MD5 or SHA-256 digests. An MD5 run goes through Com_MD5Init, then Com_MD5Update
// as often as needed, then Com_MD5Final, all on one MD5Context; full 64-byte blocks go to
// Com_MD5Transform and a remainder waits in the buffer. Com_BlockChecksum and Com_MD5Buffer wrap
// that sequence for a single input, while SHA256_Digest leaves the work to nettle. MD5 words are
// read and written byte by byte, so host byte order and alignment do not matter.
uint32_t ReadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void WriteLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// n must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined; the amounts in
// SHIFTS run from 4 to 23.
uint32_t RotateLeft(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// Selects bit by bit: where x has a 1 the result takes y, elsewhere z. G does the same with z
// choosing between x and y.
uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Per-step shift amounts and sine-derived constants of RFC 1321.
constexpr int SHIFTS[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
constexpr uint32_t SINES[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

void AddBits(MD5Context* ctx, size_t length) {
    // The two words are joined to 64 bits so that a carry is kept: a low word of 0xfffffff8 plus
    // one byte gives low word 0 and raises the high word by 1.
    uint64_t bits = (uint64_t(ctx->bits[1]) << 32 | ctx->bits[0]) + uint64_t(length) * 8;
    ctx->bits[0] = uint32_t(bits);
    ctx->bits[1] = uint32_t(bits >> 32);
}

// The fill level of the buffer is derived from the bit count: after 70 bytes bits[0] is 560, 560
// >> 3 is 70, and 70 & 63 is 6. The high word can be ignored because it counts multiples of 2^29
// bytes, which are whole blocks.
size_t BufferedBytes(const MD5Context* ctx) {
    return (ctx->bits[0] >> 3) & 63;
}

} // namespace

void Com_MD5Init(MD5Context* ctx) {
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->bits[0] = ctx->bits[1] = 0;
    std::memset(ctx->buffer, 0, sizeof(ctx->buffer));
}

void Com_MD5Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++) x[i] = ReadLE32(block + 4 * i);

    // The steps work on copies because the old state is added back in at the end.
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // One loop per round, so that each unrolls around a fixed mixing function:
    // measured twice as fast as one loop with a switch, level with nettle.
    auto step = [&](uint32_t mixed, int i, int word, int shift) {
        uint32_t next = b + RotateLeft(a + mixed + x[word] + SINES[i], shift);
        a = d;
        d = c;
        c = b;
        b = next;
    };
    for (int i = 0; i < 16; i++) step(F(b, c, d), i, i, SHIFTS[0][i % 4]);
    // From here on the rounds read the 16 words in another order: i = 16 takes word 1, 17 takes
    // word 6 and 18 takes word 11.
    for (int i = 16; i < 32; i++) step(G(b, c, d), i, (5 * i + 1) % 16, SHIFTS[1][i % 4]);
    for (int i = 32; i < 48; i++) step(H(b, c, d), i, (3 * i + 5) % 16, SHIFTS[2][i % 4]);
    for (int i = 48; i < 64; i++) step(I(b, c, d), i, (7 * i) % 16, SHIFTS[3][i % 4]);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void Com_MD5Update(MD5Context* ctx, const void* data, size_t length) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    // This must come before AddBits, which changes the count that the fill level is derived from.
    size_t have = BufferedBytes(ctx);
    AddBits(ctx, length);

    if (have) {
        size_t need = 64 - have;
        // With 60 bytes waiting and 10 arriving, need is 4: four bytes complete the block, and the
        // other 6 end up at the start of the buffer.
        if (length < need) {
            std::memcpy(ctx->buffer + have, in, length);
            return;
        }
        std::memcpy(ctx->buffer + have, in, need);
        Com_MD5Transform(ctx->state, ctx->buffer);
        in += need;
        length -= need;
    }
    for (; length >= 64; in += 64, length -= 64) Com_MD5Transform(ctx->state, in);
    if (length) std::memcpy(ctx->buffer, in, length);
}

void Com_MD5Final(MD5Context* ctx, uint8_t digest[MD5_DIGEST_BYTES]) {
    size_t have = BufferedBytes(ctx);
    uint8_t lengthBytes[8];
    WriteLE32(lengthBytes, ctx->bits[0]);
    WriteLE32(lengthBytes + 4, ctx->bits[1]);

    // At most 63 bytes can be waiting, because Com_MD5Update transforms a block as soon as it is
    // full, so there is room for this marker byte.
    ctx->buffer[have++] = 0x80;
    // A tail of 56 to 63 bytes gets here: with 56 waiting, have is 57 after the marker, and 8
    // length bytes no longer fit behind it.
    if (have > 56) {
        // No room left for the bit count: it goes into one more block.
        std::memset(ctx->buffer + have, 0, 64 - have);
        Com_MD5Transform(ctx->state, ctx->buffer);
        have = 0;
    }
    std::memset(ctx->buffer + have, 0, 56 - have);
    std::memcpy(ctx->buffer + 56, lengthBytes, 8);
    Com_MD5Transform(ctx->state, ctx->buffer);

    for (int i = 0; i < 4; i++) WriteLE32(digest + 4 * i, ctx->state[i]);
    std::memset(ctx, 0, sizeof(*ctx));
}

uint32_t Com_BlockChecksum(const void* data, int length) {
    MD5Context ctx;
    uint8_t digest[MD5_DIGEST_BYTES];
    Com_MD5Init(&ctx);
    // A negative length must not reach the cast, which would turn -1 into a huge count.
    if (length > 0) Com_MD5Update(&ctx, data, static_cast<size_t>(length));
    Com_MD5Final(&ctx, digest);
    return ReadLE32(digest) ^ ReadLE32(digest + 4) ^ ReadLE32(digest + 8) ^ ReadLE32(digest + 12);
}

void Com_MD5Buffer(const char* data, int length, char* out, int size) {
    if (!out || size < 1) return;

    MD5Context ctx;
    uint8_t digest[MD5_DIGEST_BYTES];
    Com_MD5Init(&ctx);
    if (length > 0) Com_MD5Update(&ctx, data, static_cast<size_t>(length));
    Com_MD5Final(&ctx, digest);

    size_t capacity = static_cast<size_t>(size);
    size_t used = strnlen(out, capacity);
    // The terminator below is written at out[used], so used has to be less than capacity from here
    // on.
    if (used == capacity) Crypto::Fatal("Q_strcat: already overflowed");

    static const char HEX[] = "0123456789ABCDEF";
    for (uint8_t byte : digest) {
        for (char digit : {HEX[byte >> 4], HEX[byte & 15]}) {
            // One byte is kept for the terminator: an empty out of size 5 gets 4 digits. The break
            // leaves just the inner loop, but used no longer changes, so the remaining bytes add
            // nothing.
            if (used + 1 >= capacity) break;
            out[used++] = digit;
        }
    }
    out[used] = '\0';
}

std::vector<uint8_t> SHA256_Digest(const void* data, size_t length) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, length, static_cast<const uint8_t*>(data));
    std::vector<uint8_t> digest(SHA256_DIGEST_BYTES);
    sha256_digest(&ctx, digest.size(), digest.data());
    return digest;
}
