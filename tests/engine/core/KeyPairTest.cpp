// The client key pair: generation, the key file's form and mode, reloading, and bad or unwritable files.
#include "engine/core/KeyPair.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <nettle/buffer.h>

#include "engine/core/Crypto.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

// Carries a fatal error back into the test as an exception, so that the test can read the message
// and go on.
struct FatalCalled : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Installed as the fatal handler by the fixture. It leaves by throwing, which keeps the promise
// that control doesn't return to the caller.
[[noreturn]] void ThrowFatal(const std::string& message) {
    throw FatalCalled(message);
}

using TestSupport::ReadWholeFile;

// Replaces any earlier content. The stream is a temporary that closes at the end of the statement,
// so the file is complete once this returns.
void WriteFile(const fs::path& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

// Returns the permission bits with the setuid, setgid and sticky bits, or 0 when stat fails. A
// missing file therefore fails a comparison with 0600.
unsigned Mode(const fs::path& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Gives each test an empty home directory, a fatal handler that throws, and no key pair in memory.
// The pair and the handler live outside the fixture, so both are reset before and after a test.
class KeyPairTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array.
        char pattern[] = "/tmp/orvane-keypair-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        Crypto::SetFatalHandler(ThrowFatal);
        KeyPair::Clear();
    }
    void TearDown() override {
        KeyPair::Clear();
        Crypto::SetFatalHandler(nullptr);
        // The overload with an error code doesn't throw when the removal fails.
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

    // Runs a load and returns what it logged.
    std::string Load(KeyPair::KeySource expected) {
        // The capture must begin before the load, or the messages would be missed.
        LogCapture logCapture;
        KeyPair::KeySource got = KeyPair::LoadOrGenerate(home_.string());
        std::string log = logCapture.Text();
        // The values are compared as integers so that a mismatch prints as numbers. The log goes
        // with the failure to show which path the load took.
        EXPECT_EQ(static_cast<int>(got), static_cast<int>(expected)) << log;
        return log;
    }

    static std::string Modulus() { return Crypto::ModulusHex(KeyPair::PublicKey()); }

    static void ExpectUsableFreshPair() {
        EXPECT_EQ(mpz_sizeinbase(KeyPair::PublicKey().n, 2), 2048u);
        EXPECT_EQ(mpz_cmp_ui(KeyPair::PublicKey().e, 65537), 0);
        // A 2048 bit modulus is 256 bytes long, and PKCS#1 v1.5 padding takes at least 11 of them,
        // so 245 bytes is the longest message that leaves room for it.
        std::vector<uint8_t> challenge(245, 0x42);
        std::string cipher, plain;
        ASSERT_TRUE(Crypto::RsaEncryptHex(Modulus(), challenge, cipher));
        ASSERT_TRUE(Crypto::RsaDecryptHex(KeyPair::PublicKey(), KeyPair::PrivateKey(), cipher, plain));
        // Decryption yields the message as a hex number, so the challenge goes through the same
        // conversion before the comparison.
        EXPECT_EQ(plain, Crypto::BytesToHexNumber(challenge.data(), challenge.size()));
    }

    fs::path home_;
};

TEST_F(KeyPairTest, CreatedOwnerOnlyAndReloadedUnchanged) {
    // A permissive umask may not widen the mode.
    mode_t oldMask = umask(0);
    std::string log = Load(KeyPair::KeySource::GENERATED);
    // The umask belongs to the whole process, so it is put back before any check can end the test.
    umask(oldMask);

    size_t loading = log.find("Loading RSA keys from pubkey");
    size_t notFound = log.find("^2Orvane RSA public-key file not found, regenerating");
    size_t regenerating = log.find("^5Regenerating RSA keypair; writing to pubkey");
    size_t generated = log.find("Orvane RSA keys generated");
    // This one check covers all four messages. A missing text gives npos, the largest size_t, and
    // one of the comparisons below then fails.
    ASSERT_NE(generated, std::string::npos) << log;
    EXPECT_LT(loading, notFound);
    EXPECT_LT(notFound, regenerating);
    EXPECT_LT(regenerating, generated);

    fs::path key = home_ / "pubkey";
    EXPECT_EQ(Mode(key), 0600u);
    EXPECT_FALSE(fs::exists(home_ / "pubkey.tmp"));
    std::string file = ReadWholeFile(key);
    // rfind with start 0 matches at the very beginning only, which makes it a prefix test. In this
    // form each text is preceded by its length: "private-key" has 11 characters and
    // "rsa-pkcs1-sha1" has 14.
    EXPECT_EQ(file.rfind("(11:private-key(14:rsa-pkcs1-sha1(1:n", 0), 0u) << file.substr(0, 40);
    ExpectUsableFreshPair();
    std::string modulus = Modulus();

    // Drops the pair from memory, so an equal modulus after the second load can only have come
    // from the file.
    KeyPair::Clear();
    log = Load(KeyPair::KeySource::LOADED);
    EXPECT_THAT(log, HasSubstr("Orvane RSA public-key found."));
    EXPECT_THAT(log, Not(HasSubstr("Regenerating")));
    EXPECT_EQ(Modulus(), modulus);
    // Loading must not rewrite the file, not even with an equivalent form.
    EXPECT_EQ(ReadWholeFile(key), file);
    ExpectUsableFreshPair();
}

// Leaves something under the temporary name before each generation. Neither its mode nor its link
// target may carry over to the finished key file.
TEST_F(KeyPairTest, LeftOverTemporaryFilesAreReplaced) {
    fs::path outside = home_ / "elsewhere";
    struct Case {
        const char* what;
        void (*make)(const fs::path& tmp, const fs::path& outside);
    } cases[] = {
        {"a readable file", [](const fs::path& tmp, const fs::path&) {
             WriteFile(tmp, "stale");
             // The mode is set separately because the umask narrows what a newly created file
             // gets.
             chmod(tmp.c_str(), 0666);
         }},
        {"a link to another file", [](const fs::path& tmp, const fs::path& outside) {
             WriteFile(outside, "not to be touched");
             fs::create_symlink(outside, tmp);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first round leaves a valid key here. Without the removal the second round would load
        // it and never touch the temporary file.
        fs::remove(home_ / "pubkey");
        c.make(home_ / "pubkey.tmp", outside);
        Load(KeyPair::KeySource::GENERATED);
        EXPECT_EQ(Mode(home_ / "pubkey"), 0600u);
        // Writing through the link and renaming it into place would leave "pubkey" as a link to
        // the other file.
        EXPECT_FALSE(fs::is_symlink(home_ / "pubkey"));
        // symlink_status looks at the link itself, so a link whose target is gone would also be
        // noticed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(home_ / "pubkey.tmp")));
        KeyPair::Clear();
    }
    EXPECT_EQ(ReadWholeFile(outside), "not to be touched");
}

TEST_F(KeyPairTest, EmptyFileCountsAsMissing) {
    WriteFile(home_ / "pubkey", "");
    std::string log = Load(KeyPair::KeySource::GENERATED);
    EXPECT_THAT(log, HasSubstr("Orvane RSA public-key file not found, regenerating"));
    // An empty file holds no key worth keeping, so it is overwritten and not moved aside.
    EXPECT_FALSE(fs::exists(home_ / "pubkey.bad"));
    EXPECT_GT(fs::file_size(home_ / "pubkey"), 0u);
}

// The cases fail in different ways: no key syntax at all, a well-formed expression without the
// private part, and a file one byte over the size limit.
TEST_F(KeyPairTest, UnparsableFileIsMovedAsideBeforeANewPair) {
    struct Case {
        const char* what;
        std::string contents;
    } cases[] = {
        {"garbage", "this is not a key"},
        {"a public key only", "(10:public-key(3:rsa(1:n1:\x05)(1:e1:\x03)))"},
        {"too large to be a key", std::string(KeyPair::MAX_KEY_FILE_BYTES + 1, '(')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Frees the plain ".bad" name, so each round finds its own contents there and not under a
        // numbered name.
        fs::remove(home_ / "pubkey.bad");
        WriteFile(home_ / "pubkey", c.contents);
        std::string log = Load(KeyPair::KeySource::GENERATED);
        EXPECT_THAT(log, HasSubstr("^1Invalid RSA keypair in file, regenerating"));
        EXPECT_THAT(log, HasSubstr("pubkey.bad"));
        EXPECT_EQ(ReadWholeFile(home_ / "pubkey.bad"), c.contents);
        KeyPair::Clear();
        // Loading again shows that the new pair was saved under the original name after the bad
        // file had been moved away.
        Load(KeyPair::KeySource::LOADED);
    }

    // An earlier ".bad" file is kept as well.
    WriteFile(home_ / "pubkey", "second bad key");
    // A pair is still in memory here, yet the load reads the file again. ".bad" holds the last
    // case's contents, so this file moves on to ".bad.1".
    Load(KeyPair::KeySource::GENERATED);
    EXPECT_EQ(ReadWholeFile(home_ / "pubkey.bad.1"), "second bad key");
    EXPECT_EQ(ReadWholeFile(home_ / "pubkey.bad"), cases[2].contents);
}

TEST_F(KeyPairTest, KeepsTheBadFileWhenItCannotBeMovedAside) {
    // The directory takes the plain name and the loop takes the numbers 1 to 99, so no free name
    // is left to move the bad file to.
    fs::create_directory(home_ / "pubkey.bad");
    for (int i = 1; i < 100; i++) WriteFile(home_ / ("pubkey.bad." + std::to_string(i)), "taken");
    WriteFile(home_ / "pubkey", "not a key");

    // The new pair then lives in memory only: it works for this run, and the unreadable file stays
    // as it was.
    std::string log = Load(KeyPair::KeySource::UNSAVED);
    EXPECT_THAT(log, HasSubstr("will not be saved"));
    EXPECT_THAT(log, Not(HasSubstr("Orvane RSA keys generated")));
    EXPECT_EQ(ReadWholeFile(home_ / "pubkey"), "not a key");
    ExpectUsableFreshPair();
}

TEST_F(KeyPairTest, AKeyFileThatCannotBeCreatedIsFatal) {
    // A directory under the key file's name can't be replaced by a file. It is first reported as
    // not found, and the attempt to write a new pair then ends in the fatal error.
    fs::create_directory(home_ / "pubkey");
    LogCapture logCapture;
    try {
        KeyPair::LoadOrGenerate(home_.string());
        // Reached when the load returns normally. Without it the test would pass although no error
        // was raised.
        ADD_FAILURE() << "no fatal error";
    } catch (const FatalCalled& e) {
        EXPECT_STREQ(e.what(), "Orvane could not open pubkey for writing the RSA keypair");
    }
    std::string log = logCapture.Text();
    EXPECT_THAT(log, HasSubstr("file not found"));
    EXPECT_TRUE(fs::is_directory(home_ / "pubkey"));

    // Also when the file is made under another name.
    KeyPair::SetHomePath(home_.string());
    // This time the directory blocks the temporary name, so the failure comes before the final
    // name is touched. The message still says "pubkey" although the file is called "other".
    fs::create_directory(home_ / "other.tmp");
    try {
        Com_GenerateRSAKeyPair("other");
        ADD_FAILURE() << "no fatal error";
    } catch (const FatalCalled& e) {
        EXPECT_STREQ(e.what(), "Orvane could not open pubkey for writing the RSA keypair");
    }
}

TEST_F(KeyPairTest, AFailedWriteIsReportedAsFailure) {
    // The file size limit makes the write itself fail (EFBIG) even for root.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Only the soft limit is lowered. The hard limit stays, which is what allows the process to
    // raise the soft one again.
    struct rlimit small = old;
    small.rlim_cur = 600; // below the key file, above what the log capture needs
    // Going over the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
    // the write returns an error that the code can handle.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    LogCapture logCapture;
    KeyPair::KeySource got = KeyPair::LoadOrGenerate(home_.string());
    std::string log = logCapture.Text();
    // The limit applies to every file the process writes, so it is lifted before the checks, which
    // may print or write themselves.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(got, KeyPair::KeySource::UNSAVED);
    EXPECT_THAT(log, HasSubstr("Could not write the RSA keypair to pubkey"));
    EXPECT_THAT(log, Not(HasSubstr("Orvane RSA keys generated")));
    // Neither a partial key file nor the temporary one may stay behind. A partial one would be
    // taken for a bad key at the next start.
    EXPECT_FALSE(fs::exists(home_ / "pubkey"));
    EXPECT_FALSE(fs::exists(home_ / "pubkey.tmp"));
    ExpectUsableFreshPair();

    // The next start writes it.
    KeyPair::Clear();
    Load(KeyPair::KeySource::GENERATED);
    EXPECT_EQ(Mode(home_ / "pubkey"), 0600u);
}

TEST(KeyPairText, SerializeParsesBack) {
    rsa_public_key pub;
    rsa_private_key priv;
    rsa_public_key_init(&pub);
    rsa_private_key_init(&priv);
    // The exponent has to be set before the call: with a final argument of 0, nettle uses the one
    // already in the public key and doesn't pick one.
    mpz_set_ui(pub.e, 65537);
    ASSERT_TRUE(rsa_generate_keypair(&pub, &priv, nullptr, Com_RandomBytesCallback, nullptr, nullptr, 1024, 0));
    std::string text;
    ASSERT_TRUE(KeyPair::SerializeKeyPair(pub, priv, text));

    rsa_public_key pub2;
    rsa_private_key priv2;
    rsa_public_key_init(&pub2);
    rsa_private_key_init(&priv2);
    // Another key size in the same form is accepted.
    ASSERT_TRUE(KeyPair::ParseKeyPair(pub2, priv2, text));
    EXPECT_EQ(mpz_cmp(pub.n, pub2.n), 0);
    EXPECT_EQ(mpz_cmp(priv.d, priv2.d), 0);
    // Without its last byte the expression lacks the closing parenthesis, so it has to be refused
    // even though all the numbers are there.
    EXPECT_FALSE(KeyPair::ParseKeyPair(pub2, priv2, text.substr(0, text.size() - 1)));

    // Files written with nettle's own default algorithm name load too.
    nettle_buffer buffer;
    nettle_buffer_init(&buffer);
    ASSERT_TRUE(rsa_keypair_to_sexp(&buffer, nullptr, &pub, &priv));
    // The buffer isn't terminated, so its size is passed along. The text is copied out before the
    // buffer is cleared.
    std::string plainName(reinterpret_cast<const char*>(buffer.contents), buffer.size);
    nettle_buffer_clear(&buffer);
    EXPECT_TRUE(KeyPair::ParseKeyPair(pub2, priv2, plainName));
    EXPECT_FALSE(KeyPair::ParseKeyPair(pub2, priv2, ""));

    // Each key holds GMP numbers with memory of their own, which the clear calls release.
    rsa_public_key_clear(&pub);
    rsa_private_key_clear(&priv);
    rsa_public_key_clear(&pub2);
    rsa_private_key_clear(&priv2);
}

} // namespace
