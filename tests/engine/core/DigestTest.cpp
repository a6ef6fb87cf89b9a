// MD5 against RFC 1321 and nettle, its checksum and text forms, and SHA-256 against FIPS 180-2.
#include "engine/core/Digest.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nettle/md5.h>

#include "engine/core/Crypto.h"

namespace {

// Checks digests by turning their raw bytes into lower-case hex and comparing the text with fixed
// published values, or with what nettle's MD5 gives for the same bytes. Both MD5 helpers end in
// the same hex conversion, so a mismatch between them comes from the digests themselves. The
// misuse test installs a fatal handler that throws, and passes a null handler once it is done.
std::string Hex(const uint8_t* bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; i++) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string Md5Hex(const std::string& data) {
    MD5Context ctx;
    uint8_t digest[MD5_DIGEST_BYTES];
    Com_MD5Init(&ctx);
    Com_MD5Update(&ctx, data.data(), data.size());
    Com_MD5Final(&ctx, digest);
    return Hex(digest, sizeof(digest));
}

std::string NettleMd5Hex(const std::string& data) {
    md5_ctx ctx;
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_init(&ctx);
    md5_update(&ctx, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
    md5_digest(&ctx, sizeof(digest), digest);
    return Hex(digest, sizeof(digest));
}

struct FatalCalled : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Throwing keeps the promise not to return, yet hands control back to the test that provoked the
// error.
[[noreturn]] void ThrowFatal(const std::string& message) {
    throw FatalCalled(message);
}

TEST(MD5, Rfc1321TestSuite) {
    struct Case {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // The 62-byte input leaves no room for the padding in its first 64-byte block; the 80-byte one
    // spans two blocks.
    for (const Case& c : cases) EXPECT_EQ(Md5Hex(c.input), c.digest) << '"' << c.input << '"';
}

// MD5 adds one marker byte and an 8-byte length: 55 + 1 + 8 fills a 64-byte block exactly, while
// 56 bytes need a second one. 119 and 120 repeat that edge one block later.
TEST(MD5, PaddingBoundariesMatchNettle) {
    for (size_t length : {55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000}) {
        std::string data;
        for (size_t i = 0; i < length; i++) data += static_cast<char>(i * 7 + 3);
        EXPECT_EQ(Md5Hex(data), NettleMd5Hex(data)) << length << " bytes";
    }
}

TEST(MD5, PiecewiseUpdatesEqualOneShot) {
    std::string data(300, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i);
    // Pieces of 13 leave a partial block to carry between calls; pieces of 200 end with a shorter
    // one of 100.
    for (size_t split : {1, 13, 63, 64, 65, 200}) {
        MD5Context ctx;
        uint8_t digest[MD5_DIGEST_BYTES];
        Com_MD5Init(&ctx);
        for (size_t at = 0; at < data.size(); at += split) {
            Com_MD5Update(&ctx, data.data() + at, std::min(split, data.size() - at));
        }
        Com_MD5Final(&ctx, digest);
        EXPECT_EQ(Hex(digest, sizeof(digest)), NettleMd5Hex(data)) << "pieces of " << split;
    }
}

TEST(MD5, BlockChecksumFoldsTheDigest) {
    // The digest's little-endian words are 98500190, b04fd23c, 7d3f96d6 and 727fe128, whose XOR is
    // 275fa452.
    EXPECT_EQ(Com_BlockChecksum("abc", 3), 0x275FA452u);
    // d41d8cd9 8f00b204 e9800998 ecf8427e, read little-endian and XORed.
    EXPECT_EQ(Com_BlockChecksum("", 0), 0xd98c1dd4u ^ 0x04b2008fu ^ 0x980980e9u ^ 0x7e42f8ecu);
    EXPECT_EQ(Com_BlockChecksum("abc", -1), Com_BlockChecksum("", 0));
}

// The size counts the whole buffer, prefix and terminator included: size 5 with prefix "ab" leaves
// room for two digits, and with "abcd" for none.
TEST(MD5, BufferAppendsUpperCaseDigits) {
    struct Case {
        const char* data;
        const char* prefix;
        int size;
        const char* expected;
    } cases[] = {
        {"", "", 33, "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "", 33, "900150983CD24FB0D6963F7D28E17F72"},
        {"abc", "/tmp/.korvessa-", 64, "/tmp/.korvessa-900150983CD24FB0D6963F7D28E17F72"},
        {"abc", "", 32, "900150983CD24FB0D6963F7D28E17F7"},
        {"abc", "", 2, "9"},
        {"abc", "", 1, ""},
        {"abc", "ab", 5, "ab90"},
        {"abc", "abcd", 5, "abcd"},
    };
    for (const Case& c : cases) {
        // The bytes after the prefix are 'x', so a missing or late terminator makes the string
        // longer than expected.
        std::vector<char> out(c.size + 8, 'x');
        std::strcpy(out.data(), c.prefix);
        Com_MD5Buffer(c.data, static_cast<int>(std::strlen(c.data)), out.data(), c.size);
        EXPECT_STREQ(out.data(), c.expected) << "size " << c.size << " prefix \"" << c.prefix << '"';
    }
}

// Four characters without a terminator in a buffer of 4 are fatal. A zero size or a null buffer
// must return quietly, which the handler still in place would show by throwing.
TEST(MD5, BufferMisuse) {
    Crypto::SetFatalHandler(ThrowFatal);
    char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_THROW(Com_MD5Buffer("abc", 3, full, 4), FatalCalled);

    char untouched[4] = "xy";
    Com_MD5Buffer("abc", 3, untouched, 0);
    EXPECT_STREQ(untouched, "xy");
    Com_MD5Buffer("abc", 3, nullptr, 33);
    Crypto::SetFatalHandler(nullptr);
}

TEST(SHA256, Fips180Vectors) {
    struct Case {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        // The million-byte input is exactly 15625 blocks of 64 bytes, so its padding takes a block
        // of its own.
        std::vector<uint8_t> digest = SHA256_Digest(Str::StringRef(c.input));
        ASSERT_EQ(digest.size(), SHA256_DIGEST_BYTES);
        EXPECT_EQ(Hex(digest.data(), digest.size()), c.digest) << c.input.size() << " bytes";
    }
}

} // namespace
