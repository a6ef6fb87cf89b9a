// MD5 (the engine's own) and SHA-256 (nettle) digests. Everything here works
// on its arguments only and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/String.h"

constexpr size_t MD5_DIGEST_BYTES = 16;
constexpr size_t SHA256_DIGEST_BYTES = 32;

struct MD5Context {
    uint32_t state[4];  // chaining words
    uint32_t bits[2];   // bit count, low word first
    uint8_t buffer[64]; // bytes of a block not yet transformed
};

void Com_MD5Init(MD5Context* ctx);
void Com_MD5Update(MD5Context* ctx, const void* data, size_t length);
// Pads, writes the 16-byte digest (chaining words little-endian) and clears ctx.
void Com_MD5Final(MD5Context* ctx, uint8_t digest[MD5_DIGEST_BYTES]);
// One 64-byte block into the four chaining words.
void Com_MD5Transform(uint32_t state[4], const uint8_t block[64]);

// The MD5 digest folded to 32 bits: the XOR of its four little-endian words.
// A negative length hashes nothing.
uint32_t Com_BlockChecksum(const void* data, int length);
// Appends the MD5 digest as 32 upper-case hexadecimal digits to the text in
// out, keeping as many digits as fit in size bytes (33 hold them all). A null
// out or a size below 1 changes nothing; an out with no terminator within size
// bytes is already overflowed, which is a fatal error (see Crypto::SetFatalHandler).
void Com_MD5Buffer(const char* data, int length, char* out, int size);

// The 32-byte SHA-256 digest.
std::vector<uint8_t> SHA256_Digest(const void* data, size_t length);
inline std::vector<uint8_t> SHA256_Digest(Str::StringRef text) { return SHA256_Digest(text.data(), text.size()); }
inline std::vector<uint8_t> SHA256_Digest(const std::vector<uint8_t>& bytes) {
    return SHA256_Digest(bytes.data(), bytes.size());
}
