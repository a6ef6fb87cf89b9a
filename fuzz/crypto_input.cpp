// Untrusted input of the crypto helpers: base64 text, AES cipher text, key
// files and hexadecimal RSA numbers. The first byte picks the reader.
#include <cstdint>
#include <string>
#include <vector>

#include <nettle/rsa.h>

#include "engine/core/Crypto.h"
#include "engine/core/KeyPair.h"

namespace {

struct FuzzKey {
    FuzzKey() {
        rsa_public_key_init(&pub);
        rsa_private_key_init(&priv);
        mpz_set_ui(pub.e, 65537);
        rsa_generate_keypair(&pub, &priv, nullptr, Com_RandomBytesCallback, nullptr, nullptr, 1024, 0);
    }
    rsa_public_key pub;
    rsa_private_key priv;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t mode = data[0] % 4;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<uint8_t> bytes(data + 1, data + size);

    switch (mode) {
    case 0: {
        std::vector<uint8_t> decoded, again;
        if (Crypto::Base64Decode(text, decoded)) {
            if (!Crypto::Base64Decode(Crypto::Base64Encode(decoded), again) || again != decoded) __builtin_trap();
        }
        break;
    }
    case 1: {
        static const std::vector<uint8_t> key(32, 0x24);
        std::vector<uint8_t> plain;
        if (AES256_DecryptBuffer(bytes, key, plain) && plain.size() > bytes.size()) __builtin_trap();
        break;
    }
    case 2: {
        rsa_public_key pub;
        rsa_private_key priv;
        rsa_public_key_init(&pub);
        rsa_private_key_init(&priv);
        KeyPair::ParseKeyPair(pub, priv, text);
        rsa_public_key_clear(&pub);
        rsa_private_key_clear(&priv);
        break;
    }
    default: {
        static FuzzKey key;
        std::string plain;
        Crypto::RsaDecryptHex(key.pub, key.priv, text, plain);
        std::string cipher;
        Crypto::RsaEncryptHex(text, std::vector<uint8_t>(8, 1), cipher);
        break;
    }
    }
    return 0;
}
