// AES-256 ECB, base64, random bytes and RSA PKCS#1 v1.5 over nettle, hogweed and GMP.
#include "engine/core/Crypto.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>


#include <gmp.h>
#include <nettle/aes.h>
#include <nettle/base64.h>
#include <nettle/rsa.h>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/core/Platform.h"

namespace {

// Converts between byte vectors or hex text and the forms nettle and GMP work on. The functions
// that return bool build their result in a local and write the output parameter only on success,
// so a refused input leaves it untouched. Large numbers enter through ParseHexNumber and leave
// through MpzToHex, and the random bytes for RSA padding come from the replaceable source by way
// of Com_RandomBytesCallback. The fatal handler and the random source are plain globals, to be set
// before other threads use them.
[[noreturn]] void DefaultFatal(const std::string& message) {
    Sys::FatalError(message);
}

// Neither this nor the source below is ever null, since their setters turn null into the default;
// both are called unchecked.
Crypto::FatalHandler fatalHandler = DefaultFatal;
Crypto::RandomSource randomSource = Sys::FillRandomBytes;

bool IsHexNumber(Str::StringRef text) {
    if (text.empty()) return false;
    for (char c : text) {
        bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit) return false;
    }
    return true;
}

// GMP's own parser skips blanks and takes a sign; only plain digits are a number here.
bool ParseHexNumber(mpz_t out, Str::StringRef text) {
    if (!IsHexNumber(text)) return false;
    return mpz_set_str(out, text.str().c_str(), 16) == 0;
}

std::string MpzToHex(const mpz_t value) {
    // GMP asks for two bytes beyond the digits, for a sign and the terminator. The value 255 gets
    // a buffer of 4, of which the resize below keeps "ff".
    std::string text(mpz_sizeinbase(value, 16) + 2, '\0');
    mpz_get_str(&text[0], 16, value);
    text.resize(std::strlen(text.c_str()));
    return text;
}

// One mpz_t that cleans up after itself.
struct Mpz {
    Mpz() { mpz_init(value); }
    ~Mpz() { mpz_clear(value); }
    // A copied mpz_t would share its digits with the original, and both destructors would free
    // them.
    Mpz(const Mpz&) = delete;
    Mpz& operator=(const Mpz&) = delete;
    mpz_t value;
};

} // namespace

namespace Crypto {

void SetFatalHandler(FatalHandler handler) {
    fatalHandler = handler ? handler : DefaultFatal;
}

void Fatal(const std::string& message) {
    fatalHandler(message);
    std::abort(); // a handler that returns has broken its contract
}

void SetRandomSource(RandomSource source) {
    randomSource = source ? source : Sys::FillRandomBytes;
}

void FillRandomBytes(void* buffer, size_t size) {
    randomSource(buffer, size);
}

} // namespace Crypto

// Has the signature nettle expects of a random function; the context is unused, so callers pass
// null.
void Com_RandomBytesCallback(void* /*context*/, size_t length, uint8_t* destination) {
    Crypto::FillRandomBytes(destination, length);
}

bool AES256_DecryptBlocks(const std::vector<uint8_t>& cipher, const std::vector<uint8_t>& key,
                          std::vector<uint8_t>& out) {
    // nettle takes the key without a length, so a short one would be read past its end. An empty
    // cipher text passes and gives an empty result.
    if (key.size() != Crypto::AES_KEY_BYTES || cipher.size() % Crypto::AES_BLOCK_BYTES != 0) return false;

    aes256_ctx ctx;
    aes256_set_decrypt_key(&ctx, key.data());
    std::vector<uint8_t> plain(cipher.size());
    for (size_t i = 0; i < cipher.size(); i += Crypto::AES_BLOCK_BYTES) {
        aes256_decrypt(&ctx, Crypto::AES_BLOCK_BYTES, plain.data() + i, cipher.data() + i);
    }
    // Moved only after the last read of the inputs, so out may be the same vector as cipher.
    out = std::move(plain);
    return true;
}

bool AES256_DecryptBuffer(const std::vector<uint8_t>& cipher, const std::vector<uint8_t>& key,
                          std::vector<uint8_t>& out) {
    std::vector<uint8_t> plain;
    if (!AES256_DecryptBlocks(cipher, key, plain)) return false;
    if (!plain.empty()) {
        // The last byte says how many bytes were added: 16 bytes ending in 5 leave 11. An empty
        // text has no last byte to read, hence the check above.
        size_t padding = plain.back();
        // A count larger than the text cannot be padding; refuse rather than cut past the start.
        if (padding > plain.size()) return false;
        plain.resize(plain.size() - padding);
    }
    out = std::move(plain);
    return true;
}

bool AES256_EncryptBuffer(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& key,
                          std::vector<uint8_t>& out) {
    if (key.size() != Crypto::AES_KEY_BYTES) return false;

    // Always 1 to 16, never 0: 11 bytes get five bytes of value 5, and 16 bytes get a whole
    // further block, so that decryption finds a count at the end of any text.
    size_t padding = Crypto::AES_BLOCK_BYTES - plain.size() % Crypto::AES_BLOCK_BYTES;
    std::vector<uint8_t> padded(plain);
    padded.insert(padded.end(), padding, static_cast<uint8_t>(padding));

    aes256_ctx ctx;
    aes256_set_encrypt_key(&ctx, key.data());
    std::vector<uint8_t> cipher(padded.size());
    for (size_t i = 0; i < padded.size(); i += Crypto::AES_BLOCK_BYTES) {
        aes256_encrypt(&ctx, Crypto::AES_BLOCK_BYTES, cipher.data() + i, padded.data() + i);
    }
    out = std::move(cipher);
    return true;
}

namespace Crypto {

std::string Base64Encode(const std::vector<uint8_t>& bytes) {
    // The raw length includes the "=" padding but no terminator: 5 bytes take 8 characters.
    std::string text(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
    if (!text.empty()) base64_encode_raw(&text[0], bytes.size(), bytes.data());
    return text;
}

bool Base64Decode(Str::StringRef text, std::vector<uint8_t>& out) {
    base64_decode_ctx ctx;
    base64_decode_init(&ctx);
    // An upper bound, cut down once the true length is known: "QUI=" reserves 3 bytes and decodes
    // to 2.
    std::vector<uint8_t> bytes(BASE64_DECODE_LENGTH(text.size()));
    size_t length = bytes.size();
    if (!text.empty() && !base64_decode_update(&ctx, &length, bytes.data(), text.size(), text.data())) return false;
    if (text.empty()) length = 0;
    // Fails when the text stops inside a group, such as "QUI" without its "=".
    if (!base64_decode_final(&ctx)) return false;
    bytes.resize(length);
    out = std::move(bytes);
    return true;
}

std::string ModulusHex(const rsa_public_key& key) {
    return MpzToHex(key.n);
}

bool RsaDecryptHex(const rsa_public_key& pub, const rsa_private_key& key, Str::StringRef cipherHex,
                   std::string& plainHex) {
    Mpz cipher;
    if (!ParseHexNumber(cipher.value, cipherHex)) return false;
    // Only residues below the modulus are cipher texts of this key.
    if (mpz_cmp(cipher.value, pub.n) >= 0) return false;

    uint8_t plain[RSA_PLAINTEXT_BUFFER];
    // Room on the way in, message length on the way out; a longer message makes rsa_decrypt fail.
    size_t length = sizeof(plain);
    if (!rsa_decrypt(&key, &length, plain, cipher.value)) return false;
    plainHex = BytesToHexNumber(plain, length);
    return true;
}

bool RsaEncryptHex(Str::StringRef modulusHex, const std::vector<uint8_t>& message, std::string& cipherHex) {
    rsa_public_key pub;
    rsa_public_key_init(&pub);
    bool ok = false;
    Mpz cipher;
    mpz_set_ui(pub.e, 65537);
    // rsa_public_key_prepare works out the key size that rsa_encrypt relies on, and refuses a
    // modulus that is too small.
    if (ParseHexNumber(pub.n, modulusHex) && rsa_public_key_prepare(&pub)) {
        // Fails if the message does not fit with its padding, which takes at least 11 bytes: a
        // 2048-bit modulus holds up to 245. A failure still passes through the clear below, as pub
        // does not free itself.
        ok = rsa_encrypt(&pub, nullptr, Com_RandomBytesCallback, message.size(), message.data(), cipher.value) != 0;
    }
    rsa_public_key_clear(&pub);
    if (ok) cipherHex = MpzToHex(cipher.value);
    return ok;
}

// Reads the bytes as one number, most significant first, so leading zeros are lost: 01 02 gives
// "102", 00 0a gives "a", and no bytes give "0".
std::string BytesToHexNumber(const uint8_t* bytes, size_t length) {
    Mpz number;
    if (length) mpz_import(number.value, length, 1, 1, 0, 0, bytes);
    return MpzToHex(number.value);
}

} // namespace Crypto
