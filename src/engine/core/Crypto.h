// AES-256 in ECB mode, base64, the random-byte source and the RSA PKCS#1 v1.5
// helpers, over nettle, hogweed and GMP. Unless a comment says otherwise a
// function works on its arguments only and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/String.h"

struct rsa_public_key;
struct rsa_private_key;

namespace Crypto {

constexpr size_t AES_KEY_BYTES = 32;
constexpr size_t AES_BLOCK_BYTES = 16;
// The client's RSA decryption writes into a plain-text buffer of this size.
constexpr size_t RSA_PLAINTEXT_BUFFER = 1008;

// Failure seam shared by the digests, the ciphers and the key pair: by default
// Sys::FatalError; tests install their own. The handler must not return.
// The setters here run at start-up, before other threads use these helpers.
using FatalHandler = void (*)(const std::string& message);
void SetFatalHandler(FatalHandler handler);
[[noreturn]] void Fatal(const std::string& message);

// Random bytes: Sys::FillRandomBytes (getrandom; a failing call is the fatal
// error "Failed getrandom syscall: %s") unless tests install a deterministic
// source.
using RandomSource = void (*)(void* buffer, size_t size);
void SetRandomSource(RandomSource source);
void FillRandomBytes(void* buffer, size_t size);

} // namespace Crypto

// Matches nettle_random_func; the context is unused.
void Com_RandomBytesCallback(void* context, size_t length, uint8_t* destination);

// Decrypts every 16-byte block on its own (ECB) and strips the padding named by
// the last byte. False, with out untouched, when the key is not 32 bytes, the
// cipher text is not whole blocks, or the padding count exceeds the text.
bool AES256_DecryptBuffer(const std::vector<uint8_t>& cipher, const std::vector<uint8_t>& key,
                          std::vector<uint8_t>& out);
// The same without touching the padding: every block decrypted, nothing removed.
bool AES256_DecryptBlocks(const std::vector<uint8_t>& cipher, const std::vector<uint8_t>& key,
                          std::vector<uint8_t>& out);
// Pads with N bytes of value N (1..16) and encrypts every block on its own.
// False, with out untouched, when the key is not 32 bytes.
bool AES256_EncryptBuffer(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& key,
                          std::vector<uint8_t>& out);

namespace Crypto {

// RFC 4648 base64, standard alphabet with "=" padding.
std::string Base64Encode(const std::vector<uint8_t>& bytes);
// False (out untouched) for any character outside the alphabet, misplaced or
// missing padding, or a final group with stray bits. Blanks are skipped.
bool Base64Decode(Str::StringRef text, std::vector<uint8_t>& out);

// The modulus of a public key as lower-case hexadecimal digits.
std::string ModulusHex(const rsa_public_key& key);

// The client's answer to a server's "pubkey_decrypt", with the client's pair:
// cipherHex is a number in hexadecimal (digits only, either case) below the
// modulus; it is decrypted with PKCS#1 v1.5 into a RSA_PLAINTEXT_BUFFER-byte
// buffer and the plain bytes, read as a big-endian number, are written to
// plainHex in lower-case hexadecimal. False when the text is not such a
// number or the decryption fails.
bool RsaDecryptHex(const rsa_public_key& pub, const rsa_private_key& key, Str::StringRef cipherHex,
                   std::string& plainHex);

// The server's challenge encryption: public key with exponent 65537 and the
// modulus given in hexadecimal; message encrypted with PKCS#1 v1.5 (random
// padding from FillRandomBytes) and written to cipherHex in lower-case
// hexadecimal. False when the modulus is not a hexadecimal number, is too
// small for a key, or the message does not fit it.
bool RsaEncryptHex(Str::StringRef modulusHex, const std::vector<uint8_t>& message, std::string& cipherHex);

// Big-endian unsigned bytes as lower-case hexadecimal ("0" for no or zero bytes).
std::string BytesToHexNumber(const uint8_t* bytes, size_t length);

} // namespace Crypto
