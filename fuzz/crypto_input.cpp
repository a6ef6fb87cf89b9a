// Untrusted input of the crypto helpers: base64 text, AES cipher text, key
// files (read from a home directory when the reader takes them) and
// hexadecimal RSA numbers. The first byte picks the reader (below
// 0x80: the helpers; from 0x80: the client's answer to a server's
// "pubkey_decrypt", with the rest as its argument (even) or as the plain
// bytes a server encrypted to the client's key (odd)).
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nettle/rsa.h>

#include "engine/client/connection/cl_main.h"
#include "engine/client/connection/cl_parse.h"
#include "engine/core/Command.h"
#include "engine/core/Crypto.h"
#include "engine/core/Errors.h"
#include "engine/core/KeyPair.h"
#include "support/TempDir.h"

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

// The client's own pair, made once (not saved), and its key file's text.
struct ClientKey {
    TestSupport::TempDir home;
    std::string file;
    ClientKey() {
        KeyPair::Generate(home.Path(), "pubkey", false);
        if (!KeyPair::IsInitialized()) std::abort();
        if (!KeyPair::SerializeKeyPair(KeyPair::PublicKey(), KeyPair::PrivateKey(), file)) std::abort();
    }
};

// One pair for the whole run: making another would replace the pair a
// message was just encrypted to.
ClientKey& MakeClientKey() {
    static ClientKey* key = new ClientKey;
    return *key;
}

// The client's start with the text as its key file "pubkey": the pair is
// loaded from it. The client's own pair is loaded back from its file after
// it, as a pair the reader takes need not be one that decrypts.
void LoadKeyFile(const std::string& text) {
    ClientKey& own = MakeClientKey();
    for (const std::string* file : {&text, static_cast<const std::string*>(&own.file)}) {
        own.home.WriteFile(KeyPair::KEY_FILE, *file);
        if (KeyPair::LoadOrGenerate(own.home.Path(), KeyPair::KEY_FILE) != KeyPair::KeySource::LOADED) std::abort();
    }
}



// The text of a server command "pubkey_decrypt"; what the client queues in
// answer is a "pubkey_identify" with a hexadecimal number, or nothing.
void PubkeyDecrypt(const std::string& argument, bool mustAnswer) {
    MakeClientKey();
    clc = clientConnection_t{};
    std::string out;
    try {
        CL_HandleServerCommand("pubkey_decrypt " + Cmd::Escape(argument), out);
    } catch (const Sys::DropErr&) {
        std::abort();
    }
    if (clc.reliableSequence == 0) {
        if (mustAnswer) std::abort();
        return;
    }
    const std::string& answer = clc.reliableCommands[clc.reliableSequence & (MAX_RELIABLE_COMMANDS - 1)];
    if (answer.compare(0, 16, "pubkey_identify ") != 0) std::abort();
    for (size_t i = 16; i < answer.size(); i++)
        if (!std::isxdigit(static_cast<unsigned char>(answer[i]))) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] >= 0x80) {
        std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
        if (!(data[0] & 1)) {
            PubkeyDecrypt(rest, false);
            return 0;
        }
        // A message the key can carry, as a server encrypts it.
        MakeClientKey();
        std::vector<uint8_t> message(data + 1, data + std::min<size_t>(size, 1 + 200));
        std::string cipher;
        if (!Crypto::RsaEncryptHex(Crypto::ModulusHex(KeyPair::PublicKey()), message, cipher)) return 0;
        PubkeyDecrypt(cipher, !message.empty());
        return 0;
    }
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
        bool parsed = KeyPair::ParseKeyPair(pub, priv, text);
        rsa_public_key_clear(&pub);
        rsa_private_key_clear(&priv);
        // A text the reader takes is a key file the client loads as it is
        // (any other would make a new pair, seconds of work an input).
        if (parsed) LoadKeyFile(text);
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
