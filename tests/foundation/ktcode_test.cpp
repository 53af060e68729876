/*
 * Checks the block cipher against published vectors and its own inverse, then the helpers that
 * turn text into key bytes. Vectors are kept as hex text: Hex turns them into bytes for MakeKey
 * and the encrypt calls, and ToHex turns results back so that a mismatch prints readably. MakeKey
 * has to come first, since it sets the key, the block size and the starting chain. The chain then
 * advances with the data, which is why the mode tests use fresh objects or call MakeKey again
 * before changing direction.
 */
#include "foundation/KTCode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Takes two digits per byte; a single digit left at the end is dropped. std::stoi throws on a pair
// that does not start with a hex digit, so a badly typed vector is likely to stop the test.
std::vector<uint8_t> Hex(const std::string& h)
{
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        v.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return v;
}

// Writes lower-case digits, high half first, to compare directly with the vectors, which are lower
// case as well.
std::string ToHex(const uint8_t* p, size_t n)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(d[p[i] >> 4]);
        s.push_back(d[p[i] & 15]);
    }
    return s;
}

// Key and block lengths are not stored; they follow from the lengths of the hex texts. The
// pointers are borrowed, so the texts must outlive the case.
struct BlockCase {
    const char* key;
    const char* plain;
    const char* cipher;
};

// FIPS-197 appendix B and C; 24- and 32-byte blocks: the Rijndael reference vectors
// with key and plaintext cut to size.
const char* kRefKey = "2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfe";
const char* kRefPlain = "3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8";

TEST(CKTCode, BlockKnownAnswers)
{
    std::vector<BlockCase> cases = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    // Block and key are lengths in bytes that say how much of kRefKey and kRefPlain to use.
    struct Cut {
        int block, key;
        const char* cipher;
    };
    const Cut cuts[] = {
        {24, 16, "b24d275489e82bb8f7375e0d5fcdb1f481757c538b65148a"},
        {24, 24, "725ae43b5f3161de806a7c93e0bca93c967ec1ae1b71e1cf"},
        {24, 32, "0ebacf199e3315c2e34b24fcc7c46ef4388aa475d66c194c"},
        {32, 16, "7d15479076b69a46ffb3b3beae97ad8313f622f67fedb487de9f06b9ed9c8f19"},
        {32, 24, "5d7101727bb25781bf6715b0e6955282b9610e23a43c2eb062699f0ebf5887b2"},
        {32, 32, "a49406115dfb30a40418aafa4869b7c6a886ff31602a7dd19c889dc64f7e4e7a"},
    };
    std::vector<std::string> keys, plains;
    // The cases hold pointers into these strings. Without room for all six up front, a growing
    // vector could move the strings and leave earlier pointers dangling.
    keys.reserve(6);
    plains.reserve(6);
    for (const Cut& c : cuts) {
        // A byte is two hex digits, so a 24-byte key takes the first 48 digits.
        keys.push_back(std::string(kRefKey, 2 * c.key));
        plains.push_back(std::string(kRefPlain, 2 * c.block));
        cases.push_back({keys.back().c_str(), plains.back().c_str(), c.cipher});
    }

    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.cipher);
        std::vector<uint8_t> key = Hex(c.key), plain = Hex(c.plain);
        CKTCode code;
        // No starting chain is given, since single blocks are encrypted without chaining. The
        // block size comes from the plaintext length.
        ASSERT_EQ(code.MakeKey(key.data(), nullptr, static_cast<int>(key.size()), static_cast<int>(plain.size())), 1);
        // 32 bytes hold the largest block; only the first plain.size() bytes are compared.
        uint8_t out[32] = {}, back[32] = {};
        ASSERT_EQ(code.EncryptBlock(plain.data(), out), 1);
        EXPECT_EQ(ToHex(out, plain.size()), c.cipher);
        // The same object decrypts with no new MakeKey, so one call must prepare both directions.
        ASSERT_EQ(code.DecryptBlock(out, back), 1);
        EXPECT_EQ(ToHex(back, plain.size()), c.plain);
    }
}

// NIST SP 800-38A F.1 (ECB), F.2 (CBC), F.3.13/F.3.14 (CFB128, AES-128)
const char* kModePlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* kIv = "000102030405060708090a0b0c0d0e0f";
const char* kKey128 = "2b7e151628aed2a6abf7158809cf4f3c";
const char* kKey192 = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
const char* kKey256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";

// The plaintext and starting chain are the same for the whole table, so a case names only what
// differs.
struct ModeCase {
    const char* key;
    int mode;
    const char* cipher;
};

const ModeCase kModeCases[] = {
    {kKey128, CKTCode::kModeECB,
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
    {kKey192, CKTCode::kModeECB,
     "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
     "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
    {kKey256, CKTCode::kModeECB,
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {kKey128, CKTCode::kModeCBC,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {kKey192, CKTCode::kModeCBC,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {kKey256, CKTCode::kModeCBC,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {kKey128, CKTCode::kModeCFB,
     "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
     "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
};

// Runs the 64-byte message through each case three ways: in one call, back through a second
// object, and in pieces within one buffer.
TEST(CKTCode, ModesKnownAnswers)
{
    const std::vector<uint8_t> plain = Hex(kModePlain), iv = Hex(kIv);
    for (const ModeCase& c : kModeCases) {
        SCOPED_TRACE(c.cipher);
        std::vector<uint8_t> key = Hex(c.key);
        const int keyLen = static_cast<int>(key.size());
        std::vector<uint8_t> out(plain.size()), back(plain.size());

        CKTCode enc;
        ASSERT_EQ(enc.MakeKey(key.data(), iv.data(), keyLen, 16), 1);
        ASSERT_EQ(enc.Encrypt(plain.data(), out.data(), 64, c.mode), 1);
        EXPECT_EQ(ToHex(out.data(), out.size()), c.cipher);

        // A separate object starts from the original chain; enc has already moved past it.
        CKTCode dec;
        ASSERT_EQ(dec.MakeKey(key.data(), iv.data(), keyLen, 16), 1);
        ASSERT_EQ(dec.Decrypt(out.data(), back.data(), 64, c.mode), 1);
        EXPECT_EQ(back, plain);

        // the chain carries across calls: block by block gives the same, in place too
        CKTCode step;
        ASSERT_EQ(step.MakeKey(key.data(), iv.data(), keyLen, 16), 1);
        std::vector<uint8_t> buf = plain;
        for (int off = 0; off < 64; off += 16)
            ASSERT_EQ(step.Encrypt(buf.data() + off, buf.data() + off, 16, c.mode), 1);
        EXPECT_EQ(buf, out);
        // Setting the key again also puts the chain back to its start, which decryption needs
        // after the encryption loop.
        ASSERT_EQ(step.MakeKey(key.data(), iv.data(), keyLen, 16), 1);
        // Pieces of two blocks undo what was written in single blocks, so the two sides need not
        // cut the data alike.
        for (int off = 0; off < 64; off += 32)
            ASSERT_EQ(step.Decrypt(buf.data() + off, buf.data() + off, 32, c.mode), 1);
        EXPECT_EQ(buf, plain);
    }
}

// Blocks of 24 and 32 bytes have no mode vectors here, so decrypting must restore the data and the
// encrypted form must differ from it.
TEST(CKTCode, LargeBlockModesRoundTrip)
{
    std::vector<uint8_t> key = Hex(kRefKey);
    for (int bs : {24, 32})
        for (int mode : {0, 1, 2}) {
            // Three blocks make the chain matter beyond the first one: 72 bytes for a block of 24,
            // 96 for a block of 32.
            std::vector<uint8_t> chain(bs, 0x5a), data(bs * 3);
            // The step of 31 wraps within a byte, for example 9 * 31 = 279 becomes 23, so the
            // three blocks differ from each other.
            for (size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<uint8_t>(i * 31);
            CKTCode a, b;
            ASSERT_EQ(a.MakeKey(key.data(), chain.data(), 32, bs), 1);
            ASSERT_EQ(b.MakeKey(key.data(), chain.data(), 32, bs), 1);
            std::vector<uint8_t> enc(data.size()), dec(data.size());
            ASSERT_EQ(a.Encrypt(data.data(), enc.data(), static_cast<unsigned>(data.size()), mode), 1);
            // Without this, a cipher that merely copied its input would pass the round trip.
            EXPECT_NE(enc, data);
            ASSERT_EQ(b.Decrypt(enc.data(), dec.data(), static_cast<unsigned>(data.size()), mode), 1);
            EXPECT_EQ(dec, data) << bs << " " << mode;
        }
}

TEST(CKTCode, RefusesBadArgumentsAndKeepsOldKey)
{
    const std::vector<uint8_t> key = Hex(kKey128), plain = Hex("3243f6a8885a308d313198a2e0370734");
    uint8_t out[32];
    // A fill value that is not zero shows whether a refused call wrote anything.
    std::memset(out, 0xee, sizeof out);
    CKTCode code;
    EXPECT_EQ(code.EncryptBlock(plain.data(), out), 0);
    EXPECT_EQ(code.DecryptBlock(plain.data(), out), 0);
    EXPECT_EQ(code.Encrypt(plain.data(), out, 16, 0), 0);
    for (uint8_t b : out)
        EXPECT_EQ(b, 0xee);  // untouched without a key

    ASSERT_EQ(code.MakeKey(key.data(), nullptr, 16, 16), 1);
    // The array is as long as the largest key, so the wrong lengths below never describe memory
    // outside it.
    const uint8_t junk[32] = {1, 2, 3};
    // Three refusals in turn: a key of 20 bytes, a block of 8 bytes and a missing key.
    EXPECT_EQ(code.MakeKey(junk, nullptr, 20, 16), 0);
    EXPECT_EQ(code.MakeKey(junk, nullptr, 16, 8), 0);
    EXPECT_EQ(code.MakeKey(nullptr, nullptr, 16, 16), 0);
    // The known answer for kKey128 proves that the refused calls left the earlier key in force.
    ASSERT_EQ(code.EncryptBlock(plain.data(), out), 1);
    EXPECT_EQ(ToHex(out, 16), "3925841d02dc09fbdc118597196a0b32");

    uint8_t buf[48] = {};
    // Empty data and lengths that are not a multiple of the 16-byte block are refused, tried once
    // in each mode: 0, 17 and 33 bytes.
    EXPECT_EQ(code.Encrypt(buf, buf, 0, 0), 0);
    EXPECT_EQ(code.Encrypt(buf, buf, 17, 1), 0);
    EXPECT_EQ(code.Decrypt(buf, buf, 33, 2), 0);
}

}  // namespace

#include "foundation/KTString.h"

namespace {

// Lengths round up to the next multiple of 16, with two edges: an empty text still gives a full
// block of padding, and 16 characters get no extra block.
TEST(CKTCode, PadToBlockLengths)
{
    struct Case {
        int len, padded;
    };
    for (Case c : {Case{0, 16}, Case{1, 16}, Case{16, 16}, Case{17, 32}, Case{33, 48}}) {
        std::string text(static_cast<size_t>(c.len), 'p');
        CKTString s(text.c_str());
        // Starting at -1 shows that the length is really set, even for the empty text.
        int outLen = -1;
        uint8_t* pad = CKTCode::PadToBlock(s, &outLen, 0x20);
        ASSERT_NE(pad, nullptr);
        EXPECT_EQ(outLen, c.padded);
        for (int i = 0; i < outLen; ++i)
            EXPECT_EQ(pad[i], i < c.len ? 'p' : 0x20);
        CKTCode code;
        // 48 bytes is no key length
        EXPECT_EQ(code.MakeKey(pad, nullptr, outLen, 16), outLen == 48 ? 0 : 1);
        // The caller owns the returned array and must free it with delete[].
        delete[] pad;
    }
    // a wide text converts to 8-bit in place
    CKTString wide(L"pw\u00e9");
    int outLen = 0;
    uint8_t* pad = CKTCode::PadToBlock(wide, &outLen, 0);
    ASSERT_NE(pad, nullptr);
    // The accented letter takes a single byte with the value of its code point, not two bytes as
    // in UTF-8.
    EXPECT_EQ(pad[2], 0xe9);
    EXPECT_TRUE(wide.IsNarrow());
    delete[] pad;
    // a text that cannot be 8-bit gives no key rather than an empty one
    CKTString cjk(L"\u4e2d\u6587");
    // The caller has to test for null before using the result; the length is set to 0 as well.
    EXPECT_EQ(CKTCode::PadToBlock(cjk, &outLen, 0), nullptr);
    EXPECT_EQ(outLen, 0);
}

TEST(CKTCode, HexToBytes)
{
    uint8_t out[8];
    std::memset(out, 0xee, sizeof out);
    CKTString hex("00ff7A1");
    // The last argument is the room in bytes, not the number of digits. Seven digits fill four
    // bytes, and the rest of the array keeps its fill value.
    CKTCode::HexToBytes(hex, out, 8);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0xff);
    EXPECT_EQ(out[2], 0x7a);
    EXPECT_EQ(out[3], 0x01);  // odd length: the last digit alone
    EXPECT_EQ(out[4], 0xee);
    std::memset(out, 0xee, sizeof out);
    CKTString longer("0102030405");
    CKTCode::HexToBytes(longer, out, 2);  // never past the room given
    EXPECT_EQ(out[1], 0x02);
    EXPECT_EQ(out[2], 0xee);
}

}  // namespace
