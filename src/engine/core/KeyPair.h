// The client's RSA key pair and its file "pubkey" in the home directory.
// Main thread only (client start-up and the connection code).
#pragma once

#include <string>

#include <nettle/rsa.h>

namespace KeyPair {

constexpr unsigned MODULUS_BITS = 2048;
constexpr unsigned long PUBLIC_EXPONENT = 65537;
constexpr const char* KEY_FILE = "pubkey";
// Algorithm name in the key file's S-expression.
constexpr const char* KEY_ALGORITHM = "rsa-pkcs1-sha1";
// A key file larger than this cannot be a key pair written by us; it is
// treated as unparsable instead of being read into memory.
constexpr size_t MAX_KEY_FILE_BYTES = 1 << 20;

// The pair the client holds for the whole process.
rsa_public_key& PublicKey();
rsa_private_key& PrivateKey();
// Initialises both records (once; later calls do nothing until Clear).
void Init();
// Clears both records (client shutdown); Init may run again afterwards.
void Clear();
bool IsInitialized();

// Home directory that Com_GenerateRSAKeyPair writes under; client start sets
// it from the file system's home path.
void SetHomePath(std::string path);
const std::string& HomePath();

enum class KeySource {
    LOADED,    // read from the key file
    GENERATED, // new pair, written to the key file
    UNSAVED,   // new pair in memory only: the file could not be written, or an
               // old unparsable file could not be moved aside
};

// Client start: loads the pair from homePath/fileName or generates a new one.
// A missing or empty file logs the green "not found" notice; an unparsable one
// logs the red "Invalid RSA keypair" notice and is renamed to
// "<fileName>.bad" (or "<fileName>.bad.N" when that exists) before the new
// pair replaces it. Initialises the records first when needed.
KeySource LoadOrGenerate(const std::string& homePath, const std::string& fileName = KEY_FILE);

// Fills the records with a new 2048-bit pair (exponent 65537) and, when save
// is set, writes it to homePath/fileName through "<fileName>.tmp" (mode 0600,
// flushed to disk, renamed over the old file). A file that cannot be created
// is the fatal error "Orvane could not open pubkey for writing the RSA
// keypair"; generation and serialisation failures are fatal too (through
// Crypto::SetFatalHandler). A write failure after that is logged as a warning
// and gives false; the pair in memory is used either way.
bool Generate(const std::string& homePath, const std::string& fileName, bool save = true);

// Parses nettle's S-expression form of a pair, with no size limit.
bool ParseKeyPair(rsa_public_key& pub, rsa_private_key& priv, const std::string& data);
// nettle's canonical S-expression of the pair, named KEY_ALGORITHM; false on failure.
bool SerializeKeyPair(const rsa_public_key& pub, const rsa_private_key& priv, std::string& out);

} // namespace KeyPair

// Generates the client's pair into fileName under KeyPair::HomePath().
// True when the file was written.
bool Com_GenerateRSAKeyPair(const char* fileName);
