// The client's RSA key pair: generation, the key file and loading it back.
#include "engine/core/KeyPair.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nettle/buffer.h>

#include "common/String.h"
#include "engine/core/Crypto.h"
#include "engine/core/Log.h"

namespace {

// These records hold big integers that need Init before use and Clear afterwards, and
// s_initialized tracks which state they are in. Generate and LoadOrGenerate call Init themselves;
// PublicKey and PrivateKey hand out references without checking.
rsa_public_key s_publicKey;
rsa_private_key s_privateKey;
bool s_initialized = false;
std::string s_homePath;

std::string JoinPath(const std::string& dir, const std::string& name) {
    // An empty directory gives a path relative to the working directory; SyncDirectory matches
    // this by opening ".".
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

bool WriteAll(int fd, const std::string& data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        // write may accept only part of the data, so the loop advances by what was taken. An
        // interrupted call is simply repeated.
        ssize_t written = write(fd, p, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) {
            // A zero-byte write sets no errno, so one is supplied for the caller's warning to
            // report.
            errno = EIO;
            return false;
        }
        p += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

// Makes the rename itself durable; a directory that cannot be synced only
// weakens that, it does not undo the write.
void SyncDirectory(const std::string& dir) {
    int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// The difference matters to LoadOrGenerate: MISSING generates a pair straight away, while
// TOO_LARGE and FAILED first have the existing file moved aside.
enum class ReadResult { MISSING, TOO_LARGE, FAILED, OK };

// A file that is absent, not a regular file, or empty counts as missing.
ReadResult ReadKeyFile(const std::string& path, std::string& out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ReadResult::MISSING;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        close(fd);
        return ReadResult::MISSING;
    }
    // The size is known to be positive here, so the cast to unsigned cannot turn a negative value
    // into a huge one.
    if (static_cast<unsigned long long>(st.st_size) > KeyPair::MAX_KEY_FILE_BYTES) {
        close(fd);
        return ReadResult::TOO_LARGE;
    }
    out.assign(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = read(fd, &out[got], out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // End of file or a read error ends the loop. Whatever was read is kept and trimmed to its
        // real length below, leaving the parser to judge it; only a read that yields nothing is
        // FAILED.
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got == 0) return ReadResult::FAILED;
    out.resize(got);
    return ReadResult::OK;
}

bool PathExists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so even a dangling link counts as a name in use and is not
    // replaced by the rename.
    return lstat(path.c_str(), &st) == 0;
}

// Renames an unparsable key file to a name not in use, so the identity it may
// still hold is never overwritten. Empty on failure, with the reason in error.
std::string MoveAside(const std::string& homePath, const std::string& fileName, std::string& error) {
    std::string path = JoinPath(homePath, fileName);
    // Tries "pubkey.bad", then "pubkey.bad.1" up to "pubkey.bad.99", and gives up after these 100
    // names.
    for (int i = 0; i < 100; i++) {
        std::string name = i == 0 ? fileName + ".bad" : Str::Format("%s.bad.%d", fileName, i);
        std::string target = JoinPath(homePath, name);
        if (PathExists(target)) continue;
        if (rename(path.c_str(), target.c_str()) != 0) {
            error = std::strerror(errno);
            return "";
        }
        return name;
    }
    error = "no free name for it";
    return "";
}

// Writes through "<name>.tmp" so that an interrupted write never leaves a
// truncated key file behind.
bool WriteKeyFile(const std::string& homePath, const std::string& fileName, const std::string& contents) {
    std::string path = JoinPath(homePath, fileName);
    std::string tmpPath = path + ".tmp";

    struct stat st;
    // A missing target makes stat fail and is fine. An existing target that is not a regular file,
    // such as a directory, leaves fd at -1 and ends in the fatal error below.
    bool targetIsUnusable = stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    int fd = -1;
    if (!targetIsUnusable) {
        // A left-over temporary file (or a link planted under its name) is
        // replaced, never written through.
        unlink(tmpPath.c_str());
        // O_EXCL makes the open fail if the name has reappeared since the unlink, so the key is
        // only written to a file created here with owner-only access.
        fd = open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (fd < 0) Crypto::Fatal(Str::Format("Orvane could not open %s for writing the RSA keypair", KeyPair::KEY_FILE));

    // The mode is set explicitly rather than through the process-wide umask.
    bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, contents) && fsync(fd) == 0;
    // Saved before close and unlink, which may overwrite errno. The chain above stops at its first
    // failure, so this is that call's reason.
    int savedErrno = errno;
    // close can report a delayed write error, so it counts as a failure, but it does not replace
    // an earlier reason.
    if (close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    // Both names are in the same directory, so the rename swaps the file in one step. It comes
    // after fsync so that the final name never refers to unflushed contents.
    if (ok && rename(tmpPath.c_str(), path.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        unlink(tmpPath.c_str());
        Log::Warn("Could not write the RSA keypair to %s: %s", fileName, std::strerror(savedErrno));
        return false;
    }
    SyncDirectory(homePath);
    return true;
}

} // namespace

namespace KeyPair {

rsa_public_key& PublicKey() {
    return s_publicKey;
}

rsa_private_key& PrivateKey() {
    return s_privateKey;
}

void Init() {
    // Initialising a live record again would lose the memory its integers already own.
    if (s_initialized) return;
    rsa_public_key_init(&s_publicKey);
    rsa_private_key_init(&s_privateKey);
    s_initialized = true;
}

void Clear() {
    if (!s_initialized) return;
    rsa_public_key_clear(&s_publicKey);
    rsa_private_key_clear(&s_privateKey);
    s_initialized = false;
}

bool IsInitialized() {
    return s_initialized;
}

void SetHomePath(std::string path) {
    s_homePath = std::move(path);
}

const std::string& HomePath() {
    return s_homePath;
}

bool ParseKeyPair(rsa_public_key& pub, rsa_private_key& priv, const std::string& data) {
    return rsa_keypair_from_sexp(&pub, &priv, 0, data.size(), reinterpret_cast<const uint8_t*>(data.data())) != 0;
}

bool SerializeKeyPair(const rsa_public_key& pub, const rsa_private_key& priv, std::string& out) {
    nettle_buffer buffer;
    nettle_buffer_init(&buffer);
    // The name is given explicitly: newer nettle writes "rsa-pkcs1" by default,
    // and the file's form is fixed as "rsa-pkcs1-sha1".
    bool ok = rsa_keypair_to_sexp(&buffer, KEY_ALGORITHM, &pub, &priv) != 0;
    // The bytes are copied out before the buffer is released, and out is left untouched on
    // failure. The buffer is cleared on both paths.
    if (ok) out.assign(reinterpret_cast<const char*>(buffer.contents), buffer.size);
    nettle_buffer_clear(&buffer);
    return ok;
}

bool Generate(const std::string& homePath, const std::string& fileName, bool save) {
    Init();
    // The exponent must be set before generating: the final argument 0 tells nettle to use the e
    // already in the public key instead of choosing a random one.
    mpz_set_ui(s_publicKey.e, PUBLIC_EXPONENT);
    if (!rsa_generate_keypair(&s_publicKey, &s_privateKey, nullptr, Com_RandomBytesCallback, nullptr, nullptr,
                              MODULUS_BITS, 0)) {
        Crypto::Fatal("Error generating RSA keypair");
    }

    std::string contents;
    if (!SerializeKeyPair(s_publicKey, s_privateKey, contents)) Crypto::Fatal("Error converting RSA keypair to sexp");

    // False here means only that nothing was written; the new pair is already in the records.
    if (!save) return false;

    Log::Notice("^5Regenerating RSA keypair; writing to %s\n", fileName);
    if (!WriteKeyFile(homePath, fileName, contents)) return false;
    Log::Notice("Orvane RSA keys generated");
    return true;
}

KeySource LoadOrGenerate(const std::string& homePath, const std::string& fileName) {
    Init();
    Log::Notice("Loading RSA keys from %s", fileName);

    std::string contents;
    ReadResult read = ReadKeyFile(JoinPath(homePath, fileName), contents);
    if (read == ReadResult::MISSING) {
        Log::Notice("^2Orvane RSA public-key file not found, regenerating\n");
        return Generate(homePath, fileName) ? KeySource::GENERATED : KeySource::UNSAVED;
    }
    // An oversized or unreadable file skips the parser and takes the same path as an unparsable
    // one.
    if (read == ReadResult::OK && ParseKeyPair(s_publicKey, s_privateKey, contents)) {
        Log::Notice("Orvane RSA public-key found.");
        return KeySource::LOADED;
    }

    Log::Notice("^1Invalid RSA keypair in file, regenerating");
    std::string error;
    std::string badName = MoveAside(homePath, fileName, error);
    if (badName.empty()) {
        Log::Warn("Could not move the invalid RSA keypair file %s aside (%s); the new keypair will not be saved",
                  fileName, error);
        // The old file still holds its name, so saving is switched off to avoid replacing it. The
        // result is ignored because it is false whenever save is off.
        Generate(homePath, fileName, false);
        return KeySource::UNSAVED;
    }
    Log::Warn("The invalid RSA keypair file was kept as %s", badName);
    return Generate(homePath, fileName) ? KeySource::GENERATED : KeySource::UNSAVED;
}

} // namespace KeyPair

bool Com_GenerateRSAKeyPair(const char* fileName) {
    // A null name falls back to KEY_FILE. SetHomePath should have run before this, since an empty
    // home path means the working directory.
    return KeyPair::Generate(KeyPair::HomePath(), fileName ? fileName : KeyPair::KEY_FILE);
}
