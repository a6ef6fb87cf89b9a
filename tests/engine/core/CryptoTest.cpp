// AES-256 against FIPS 197 and SP 800-38A, base64 against RFC 4648, and the RSA PKCS#1 v1.5 helpers.
#include "engine/core/Crypto.h"

#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmp.h>
#include <gtest/gtest.h>
#include <nettle/aes.h>
#include <nettle/rsa.h>

#include "engine/core/KeyPair.h"

namespace {

// Reads two digits per byte. The bound i + 1 leaves out an unpaired last digit and also holds for
// an empty string, where size() - 1 would wrap around.
std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Raw ECB encryption without padding, to build cipher texts with chosen last bytes.
std::vector<uint8_t> EncryptBlocks(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& key) {
    // Calls nettle directly, so the expected values do not depend on the padding code under test.
    // The text must be a multiple of 16 bytes and the key 32 bytes long: the loop handles whole
    // blocks and would run past both buffers on a partial one.
    aes256_ctx ctx;
    aes256_set_encrypt_key(&ctx, key.data());
    std::vector<uint8_t> out(plain.size());
    for (size_t i = 0; i < plain.size(); i += 16) aes256_encrypt(&ctx, 16, out.data() + i, plain.data() + i);
    return out;
}

const std::vector<uint8_t> SP800_KEY = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const char* SP800_PLAIN[] = {"6bc1bee22e409f96e93d7e117393172a", "ae2d8a571e03ac9c9eb76fac45af8e51",
                             "30c81c46a35ce411e5fbc1191a0a52ef", "f69f2445df4f9b17ad2b417be66c3710"};
const char* SP800_CIPHER[] = {"f3eed1bdb5d2a03c064b5a7e3db181f8", "591ccb10d410ed26dc5ba74a31362870",
                              "b6ed21b99ca6f4f9f153e7b1beafed1d", "23304b7a39f9f3ff067d8d8f9e24ecc7"};

TEST(AES256, EncryptMatchesKnownAnswers) {
    struct Case {
        std::vector<uint8_t> key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        // FIPS 197 appendix C.3
        {FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
        // SP 800-38A F.1.5, ECB-AES256
        {SP800_KEY, SP800_PLAIN[0], SP800_CIPHER[0]},
        {SP800_KEY, SP800_PLAIN[1], SP800_CIPHER[1]},
        {SP800_KEY, SP800_PLAIN[2], SP800_CIPHER[2]},
        {SP800_KEY, SP800_PLAIN[3], SP800_CIPHER[3]},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        ASSERT_TRUE(AES256_EncryptBuffer(FromHex(c.plain), c.key, out));
        // One whole block of padding follows a text that is already whole blocks.
        ASSERT_EQ(out.size(), 32u);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 16), FromHex(c.cipher)) << c.plain;
        // The padding block is sixteen bytes of value 16, encrypted on its own under the same key,
        // since ECB does not chain blocks.
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 16, out.end()), EncryptBlocks(std::vector<uint8_t>(16, 16), c.key));
    }
}

TEST(AES256, DecryptsBlocksIndependently) {
    // The four SP 800-38A blocks: the last plain text byte is 0x10, so the
    // last block is taken for padding and removed whole.
    std::vector<uint8_t> cipher, plain;
    for (const char* block : SP800_CIPHER) {
        std::vector<uint8_t> b = FromHex(block);
        cipher.insert(cipher.end(), b.begin(), b.end());
    }
    // Only three of the four blocks are expected back: 64 bytes less the 16 taken as padding
    // leaves 48.
    for (int i = 0; i < 3; i++) {
        std::vector<uint8_t> b = FromHex(SP800_PLAIN[i]);
        plain.insert(plain.end(), b.begin(), b.end());
    }
    std::vector<uint8_t> out;
    ASSERT_TRUE(AES256_DecryptBuffer(cipher, SP800_KEY, out));
    EXPECT_EQ(out, plain);

    // ECB: blocks in another order decrypt to the same blocks in that order.
    std::vector<uint8_t> swapped = FromHex(std::string(SP800_CIPHER[1]) + SP800_CIPHER[0] + SP800_CIPHER[3]);
    ASSERT_TRUE(AES256_DecryptBuffer(swapped, SP800_KEY, out));
    EXPECT_EQ(out, FromHex(std::string(SP800_PLAIN[1]) + SP800_PLAIN[0]));
}

TEST(AES256, PaddingAndRoundTrips) {
    std::vector<uint8_t> key(32);
    for (size_t i = 0; i < key.size(); i++) key[i] = static_cast<uint8_t>(i * 5);
    // The lengths lie on and around the block boundaries, where the amount of padding changes.
    for (size_t length : {0, 1, 15, 16, 17, 31, 32, 100}) {
        std::vector<uint8_t> plain(length);
        for (size_t i = 0; i < length; i++) plain[i] = static_cast<uint8_t>(i + 1);
        std::vector<uint8_t> cipher, back;
        ASSERT_TRUE(AES256_EncryptBuffer(plain, key, cipher));
        // Padding is always added: 15 bytes become 16, 16 become 32, and an empty text still gives
        // one block of 16.
        EXPECT_EQ(cipher.size(), (length / 16 + 1) * 16) << length;
        ASSERT_TRUE(AES256_DecryptBuffer(cipher, key, back));
        EXPECT_EQ(back, plain) << length;
    }

    // The last plain text byte alone says how many bytes to remove, from 0 up to the whole text.
    struct Case {
        uint8_t lastByte;
        bool ok;
        size_t keptBytes;
    } cases[] = {
        {0, true, 32},   // no padding: every byte kept
        {1, true, 31},
        {16, true, 16},  // a whole block
        {32, true, 0},   // everything
        {33, false, 0},  // more than there is: refused
        {255, false, 0},
    };
    for (const Case& c : cases) {
        // The 0xAA filler never equals the last byte, so the cases show that the other bytes are
        // not compared with it: with 16 at the end, fifteen filler bytes are removed as well.
        std::vector<uint8_t> plain(32, 0xAA);
        plain.back() = c.lastByte;
        std::vector<uint8_t> out = {1, 2, 3};
        EXPECT_EQ(AES256_DecryptBuffer(EncryptBlocks(plain, key), key, out), c.ok) << int(c.lastByte);
        if (c.ok) {
            EXPECT_EQ(out, std::vector<uint8_t>(plain.begin(), plain.begin() + c.keptBytes)) << int(c.lastByte);
        } else {
            EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3})) << "out must stay untouched";
        }
    }
}

TEST(AES256, RefusesBadSizes) {
    // The same out is used for all the refused calls, so the check after them covers every one.
    // The key sizes 31 and 33 lie on either side of the required 32.
    std::vector<uint8_t> key32(32), key31(31), key33(33), out = {9};
    EXPECT_FALSE(AES256_DecryptBuffer(std::vector<uint8_t>(16), key31, out));
    EXPECT_FALSE(AES256_DecryptBuffer(std::vector<uint8_t>(16), key33, out));
    EXPECT_FALSE(AES256_DecryptBuffer(std::vector<uint8_t>(17), key32, out));
    EXPECT_FALSE(AES256_DecryptBuffer(std::vector<uint8_t>(15), key32, out));
    EXPECT_FALSE(AES256_EncryptBuffer(std::vector<uint8_t>(16), key31, out));
    EXPECT_EQ(out, std::vector<uint8_t>{9});

    // An empty cipher text is a whole number of blocks, namely none. It succeeds and clears out,
    // whereas a refusal leaves it alone.
    EXPECT_TRUE(AES256_DecryptBuffer({}, key32, out));
    EXPECT_TRUE(out.empty());
}

TEST(Base64, Rfc4648Vectors) {
    struct Case {
        const char* plain;
        const char* encoded;
    } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Crypto::Base64Encode(Bytes(c.plain)), c.encoded);
        // The preset byte shows that decoding replaces the content instead of appending, for the
        // empty text too.
        std::vector<uint8_t> out = {7};
        ASSERT_TRUE(Crypto::Base64Decode(c.encoded, out)) << c.encoded;
        EXPECT_EQ(out, Bytes(c.plain)) << c.encoded;
    }
    // Covers every byte value. 256 is 85 groups of three and one byte over, so the text also ends
    // in padding.
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; i++) all[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> back;
    ASSERT_TRUE(Crypto::Base64Decode(Crypto::Base64Encode(all), back));
    EXPECT_EQ(back, all);
}

TEST(Base64, RefusesMalformedText) {
    // Besides missing, misplaced or lone padding, the list has texts whose unused low bits are not
    // zero. The h in "Zh==" is 33, binary 100001, and only its top two bits belong to the byte;
    // "Zg==" is the one accepted form. The characters - and _ belong to the URL alphabet, and \x80
    // is negative where char is signed, which matters if it is used as a table index.
    for (const char* bad : {"Zg", "Zg=", "Zm9vY", "Zh==", "Zm9=", "Z===", "====", "Zg==Zg==", "Zm9v====", "!!!!",
                            "Zm9v-_", "Zm9\x80"}) {
        std::vector<uint8_t> out = {7};
        EXPECT_FALSE(Crypto::Base64Decode(bad, out)) << '"' << bad << '"';
        EXPECT_EQ(out, std::vector<uint8_t>{7});
    }
}

TEST(RandomBytes, SourceIsReplaceableAndFills) {
    uint8_t a[64] = {}, b[64] = {};
    // The parameters are in the order nettle expects of a random callback: context, length,
    // destination. Two fills of 64 random bytes are equal with a chance of 1 in 2^512.
    Com_RandomBytesCallback(nullptr, sizeof(a), a);
    Com_RandomBytesCallback(nullptr, sizeof(b), b);
    EXPECT_NE(std::vector<uint8_t>(a, a + 64), std::vector<uint8_t>(b, b + 64));

    Crypto::SetRandomSource([](void* buffer, size_t size) { std::memset(buffer, 0x5A, size); });
    Com_RandomBytesCallback(nullptr, sizeof(a), a);
    EXPECT_EQ(std::vector<uint8_t>(a, a + 64), std::vector<uint8_t>(64, 0x5A));
    // The replacement is not tied to this test. The RSA key pair is drawn through the same
    // callback, so the constant source must not stay in place.
    Crypto::SetRandomSource(nullptr);
}

// Generating a 2048-bit key is slow, so one pair is made for the whole suite and shared. The tests
// only read it; one that changed it would affect those that run after it.
class RsaHelpers : public testing::Test {
protected:
    static void SetUpTestSuite() {
        rsa_public_key_init(&pub);
        rsa_private_key_init(&priv);
        // Has to be set before the key generation: the final 0 passed there as the exponent size
        // tells nettle to use the e already in the public key.
        mpz_set_ui(pub.e, 65537);
        ASSERT_TRUE(rsa_generate_keypair(&pub, &priv, nullptr, Com_RandomBytesCallback, nullptr, nullptr, 2048, 0));
    }
    static void TearDownTestSuite() {
        // The keys hold GMP numbers with memory of their own, which is released only by the clear
        // calls that match the inits.
        rsa_public_key_clear(&pub);
        rsa_private_key_clear(&priv);
    }
    static rsa_public_key pub;
    static rsa_private_key priv;
};
rsa_public_key RsaHelpers::pub;
rsa_private_key RsaHelpers::priv;

TEST_F(RsaHelpers, ChallengeRoundTrip) {
    std::string modulus = Crypto::ModulusHex(pub);
    // 2048 bits at four bits per digit give 512 digits, with no leading zero because the top bit
    // of the modulus is set.
    EXPECT_EQ(modulus.size(), 512u);
    EXPECT_EQ(modulus.find_first_not_of("0123456789abcdef"), std::string::npos);

    // 245 is the longest message: the modulus has 256 bytes and PKCS#1 v1.5 padding takes at least
    // 11.
    for (size_t length : {1, 16, 245}) {
        std::vector<uint8_t> challenge(length);
        Crypto::FillRandomBytes(challenge.data(), challenge.size());
        challenge[0] |= 1; // keep the leading byte, so the hex text has a fixed form
        std::string cipherHex, plainHex;
        // Only the modulus is handed over, so the public exponent is the helper's own. The key
        // pair must have been made with the same one for the decryption below to work.
        ASSERT_TRUE(Crypto::RsaEncryptHex(modulus, challenge, cipherHex)) << length;
        ASSERT_TRUE(Crypto::RsaDecryptHex(pub, priv, cipherHex, plainHex)) << length;
        // The plain text comes back as a number in hex, so it is compared with the number form of
        // the challenge and not with two digits per byte.
        EXPECT_EQ(plainHex, Crypto::BytesToHexNumber(challenge.data(), challenge.size()));

        // Upper-case digits are the same number.
        std::string upper = cipherHex;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        ASSERT_TRUE(Crypto::RsaDecryptHex(pub, priv, upper, plainHex));
        EXPECT_EQ(plainHex, Crypto::BytesToHexNumber(challenge.data(), challenge.size()));
    }
}

TEST_F(RsaHelpers, EncryptRefusesBadKeysAndLongMessages) {
    std::string modulus = Crypto::ModulusHex(pub);
    std::vector<uint8_t> message(16, 1);
    std::string out = "unchanged";
    // A blank or a minus sign in front is something GMP's own parser would accept, so the helper
    // has to refuse it separately. "0" and "ff" are proper hex numbers but far too small to be a
    // modulus.
    for (const std::string& bad : {std::string(), std::string("xyz"), " " + modulus, "-" + modulus,
                                   modulus + "g", std::string("0"), std::string("ff")}) {
        EXPECT_FALSE(Crypto::RsaEncryptHex(bad, message, out)) << '"' << bad.substr(0, 8) << '"';
    }
    // One byte more than fits: 246 + 11 = 257, over the 256 bytes of the modulus.
    EXPECT_FALSE(Crypto::RsaEncryptHex(modulus, std::vector<uint8_t>(246, 1), out)) << "PKCS#1 v1.5 holds 245 bytes";
    EXPECT_EQ(out, "unchanged");
}

TEST_F(RsaHelpers, DecryptRefusesWhatIsNoCipherText) {
    std::string out = "unchanged";
    std::string modulus = Crypto::ModulusHex(pub);
    // The digits of "1" are valid, but 1 to any power is 1, which lacks the PKCS#1 padding. The
    // modulus itself is the first value out of range, as a cipher text must be smaller than it;
    // two more zeros make it 256 times larger.
    for (const std::string& bad : {std::string(), std::string("xyz"), std::string(" 1f"), std::string("-1f"),
                                   std::string("1"), modulus, modulus + "00"}) {
        EXPECT_FALSE(Crypto::RsaDecryptHex(pub, priv, bad, out)) << '"' << bad.substr(0, 8) << '"';
    }
    EXPECT_EQ(out, "unchanged");
}

TEST(RsaText, BytesToHexNumber) {
    // As one number this is 0x0001ab0f. The zero byte and the upper digit of 0x01 lead and are
    // dropped, while the zero inside 0x0f stays, giving "1ab0f".
    const uint8_t bytes[] = {0x00, 0x01, 0xab, 0x0f};
    EXPECT_EQ(Crypto::BytesToHexNumber(bytes, 4), "1ab0f");
    // Dropping leading zeros must not leave an empty text: a lone zero byte gives "0", and so does
    // no input at all.
    EXPECT_EQ(Crypto::BytesToHexNumber(bytes, 1), "0");
    EXPECT_EQ(Crypto::BytesToHexNumber(bytes, 0), "0");
}

} // namespace
