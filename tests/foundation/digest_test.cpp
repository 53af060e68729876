/*
 * Checks MD5, Base64 and the zlib-format compression wrappers against published vectors, system
 * zlib and their own round trips. The MD5 tests feed a hash, finish it and then read its digest,
 * in that order, and also check what happens when the order is broken. The Base64 tests reuse one
 * coder for many inputs, so stale contents or lengths would show. The compression tests pass a
 * length that holds the buffer's capacity on entry and the result's size on return, and pin down
 * the code given for each kind of failure.
 */
#include "foundation/Base64.h"
#include "foundation/Compress.h"
#include "foundation/MD5.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string Md5Hex(MD5Hash& h)
{
    // The digest text is a new array owned by the caller, so it is held for delete[] and copied
    // into the returned string before it is freed.
    std::unique_ptr<char[]> hex(h.GetHexDigest());
    return hex.get();
}

std::string Md5Of(const std::string& s)
{
    MD5Hash h;
    h.Update(reinterpret_cast<const uint8_t*>(s.data()), static_cast<unsigned>(s.size()));
    h.Final();
    return Md5Hex(h);
}

struct Md5Case {
    std::string input;
    const char* digest;
};

// RFC 1321 appendix A.5, and lengths around the 56-byte padding boundary
// (digests from an independent MD5 implementation).
const Md5Case kMd5Cases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
    {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
    {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
    {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
    {std::string(127, 'a'), "020406e1d05cdc2aa287641f7ae2cc39"},
    {std::string(128, 'a'), "e510683b3f5ffe4093d021808bc6ff70"},
};

TEST(MD5Hash, KnownDigestsWholeAndInPieces)
{
    for (const auto& c : kMd5Cases) {
        // Names a failing case by its length, which is what sets most of the inputs apart.
        SCOPED_TRACE(c.input.size());
        EXPECT_EQ(Md5Of(c.input), c.digest);
        // the same text fed in uneven pieces
        for (size_t piece : {1u, 3u, 17u, 63u}) {
            // MD5 works on 64-byte blocks, so pieces of 3, 17 or 63 bytes leave partial blocks
            // that must carry over to the next Update. The empty input gets no Update at all and
            // must still give its digest.
            MD5Hash h;
            for (size_t off = 0; off < c.input.size(); off += piece) {
                // The last piece may be shorter: 65 bytes in pieces of 17 end with one of 14.
                size_t n = std::min(piece, c.input.size() - off);
                h.Update(reinterpret_cast<const uint8_t*>(c.input.data() + off), static_cast<unsigned>(n));
            }
            h.Final();
            EXPECT_EQ(Md5Hex(h), c.digest) << "piece " << piece;
        }
    }
}

TEST(MD5Hash, LargeInputAndFinalState)
{
    // 40 rounds of all 256 byte values make 10240 bytes, or 160 whole blocks, passed in a single
    // Update.
    std::vector<uint8_t> data;
    for (int k = 0; k < 40; ++k)
        for (int i = 0; i < 256; ++i)
            data.push_back(static_cast<uint8_t>(i));
    MD5Hash h;
    EXPECT_EQ(Md5Hex(h), "");  // not final yet
    h.Update(data.data(), static_cast<unsigned>(data.size()));
    h.Final();
    EXPECT_EQ(Md5Hex(h), "c3cd26e07e555c0116db237fbc06d99c");
    // updates after Final and a second Final change nothing
    h.Update(data.data(), 10);
    h.Final();
    EXPECT_EQ(Md5Hex(h), "c3cd26e07e555c0116db237fbc06d99c");
    // Init makes a finished hash usable again: with no input it gives the digest of the empty
    // string.
    h.Init();
    h.Final();
    EXPECT_EQ(Md5Hex(h), "d41d8cd98f00b204e9800998ecf8427e");
}

// RFC 4648 section 10
const std::pair<const char*, const char*> kBase64Cases[] = {
    {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64Coder, Rfc4648Vectors)
{
    for (const auto& c : kBase64Cases) {
        Base64Coder b;
        b.Encode(c.first);
        EXPECT_STREQ(b.GetEncoded(), c.second);
        b.Decode(c.second);
        EXPECT_EQ(b.GetDecodedLength(), std::strlen(c.first)) << c.second;
        EXPECT_STREQ(reinterpret_cast<const char*>(b.GetDecoded()), c.first);
    }
}

TEST(Base64Coder, DecodeIgnoresWhitespaceAndPadsWithZero)
{
    Base64Coder b;
    // Without the whitespace this is "Zm9vYmE=", the 5 bytes of "fooba". Comparing 6 bytes also
    // checks the zero after them, which is not part of the length.
    b.Decode("Zm9v\r\nYm E=");
    EXPECT_EQ(b.GetDecodedLength(), 5u);
    EXPECT_EQ(std::memcmp(b.GetDecoded(), "fooba\0", 6), 0);
    b.Decode(" Z\tm 8 =");
    EXPECT_EQ(b.GetDecodedLength(), 2u);
    EXPECT_EQ(std::memcmp(b.GetDecoded(), "fo\0", 3), 0);
    // unpadded remainder: whole bytes only
    b.Decode("Zm9vYg");
    // Six characters carry 36 bits: 4 whole bytes, with the last 4 bits dropped.
    EXPECT_EQ(b.GetDecodedLength(), 4u);
    EXPECT_EQ(std::memcmp(b.GetDecoded(), "foob\0", 5), 0);
}

TEST(Base64Coder, NullAndEmptyAndBinary)
{
    Base64Coder b;
    // A coder that has done nothing yet gives empty text, not null.
    EXPECT_STREQ(b.GetEncoded(), "");
    EXPECT_EQ(b.GetDecoded()[0], 0);
    b.Encode("user:pass");
    b.Encode(static_cast<const char*>(nullptr));  // null leaves the coder as it was
    EXPECT_STREQ(b.GetEncoded(), "dXNlcjpwYXNz");
    b.Decode(static_cast<const char*>(nullptr));
    // every byte value survives a round trip, over sizes crossing the 4096 allocation step
    for (unsigned n : {255u, 3071u, 3072u, 3073u, 10000u}) {
        std::vector<uint8_t> data(n);
        // 7 is odd, so the values run through all 256 bytes before repeating.
        for (unsigned i = 0; i < n; ++i)
            data[i] = static_cast<uint8_t>(i * 7 + 3);
        b.Encode(data.data(), n);
        // Each started group of 3 bytes becomes 4 characters: 3072 bytes give exactly 4096, and
        // 3073 give 4100.
        EXPECT_EQ(b.GetEncodedLength(), (n + 2) / 3 * 4);
        std::string text = b.GetEncoded();
        // A fresh coder, so nothing left over from encoding can pass for the decoded result.
        Base64Coder d;
        d.Decode(text.c_str(), static_cast<unsigned>(text.size()));
        ASSERT_EQ(d.GetDecodedLength(), n);
        EXPECT_EQ(std::memcmp(d.GetDecoded(), data.data(), n), 0);
    }
}

TEST(Base64Coder, DecodesItsOwnOutput)
{
    // the coder's own buffers as input are refilled while read: it must work on a copy
    Base64Coder b;
    b.Encode("foobar");
    b.Decode(b.GetEncoded());
    EXPECT_EQ(b.GetDecodedLength(), 6u);
    EXPECT_STREQ(reinterpret_cast<const char*>(b.GetDecoded()), "foobar");
    b.Encode(b.GetDecoded(), b.GetDecodedLength());
    EXPECT_STREQ(b.GetEncoded(), "Zm9vYmFy");
}

TEST(Base64Coder, ForeignCharactersDecodeWithoutHarm)
{
    // characters outside the alphabet are not validated but never read out of bounds
    Base64Coder b;
    std::string junk;
    // Starts at 1 because a zero byte would end the C string early.
    for (int i = 1; i < 256; ++i)
        junk.push_back(static_cast<char>(i));
    b.Decode(junk.c_str());
    EXPECT_LE(b.GetDecodedLength(), junk.size());
}

// Each 50 bytes hold 30 of a repeating a-to-g pattern and 20 pseudo-random ones, so the data
// compresses but not to almost nothing. The seed is fixed, so every run sees the same bytes.
std::vector<uint8_t> Sample(size_t n)
{
    std::vector<uint8_t> v(n);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        v[i] = static_cast<uint8_t>((i % 50 < 30) ? 'a' + (i % 7) : (x >> 16));
    }
    return v;
}

TEST(Compress, RoundTripsAgainstSystemZlib)
{
    for (size_t n : {0u, 1u, 100u, 65536u, 300000u}) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> src = Sample(n);
        // ours -> zlib
        std::vector<uint8_t> packed(compressBound(n) + 16);
        unsigned long packedLen = packed.size();
        ASSERT_EQ(ezCompress(packed.data(), &packedLen, src.data(), static_cast<int>(n)), Z_OK);
        // One byte more than needed: the buffer isn't empty for n = 0, and output that is too long
        // shows in the returned length.
        std::vector<uint8_t> back(n + 1);
        uLongf backLen = back.size();
        ASSERT_EQ(uncompress(back.data(), &backLen, packed.data(), packedLen), Z_OK);
        ASSERT_EQ(backLen, n);
        EXPECT_TRUE(std::equal(src.begin(), src.end(), back.begin()));
        // zlib -> ours
        uLongf zLen = packed.size();
        ASSERT_EQ(compress2(packed.data(), &zLen, src.data(), n, 9), Z_OK);
        unsigned long outLen = back.size();
        ASSERT_EQ(ezUncompress(back.data(), &outLen, packed.data(), zLen), Z_OK);
        ASSERT_EQ(outLen, n);
        EXPECT_TRUE(std::equal(src.begin(), src.end(), back.begin()));
    }
}

TEST(Compress, FailuresReportTheirCodes)
{
    std::vector<uint8_t> src = Sample(50000);
    std::vector<uint8_t> packed(compressBound(src.size()));
    uLongf packedLen = packed.size();
    ASSERT_EQ(compress2(packed.data(), &packedLen, src.data(), src.size(), 6), Z_OK);
    std::vector<uint8_t> out(src.size());

    // output too small: -5 and the full size
    unsigned long len = 1000;
    EXPECT_EQ(ezUncompress(out.data(), &len, packed.data(), packedLen), Z_BUF_ERROR);
    // The length now holds the size needed, so a caller can allocate that much and try again. The
    // next call does the same with no buffer at all, as a pure size query.
    EXPECT_EQ(len, src.size());
    len = 0;
    EXPECT_EQ(ezUncompress(nullptr, &len, packed.data(), packedLen), Z_BUF_ERROR);
    EXPECT_EQ(len, src.size());

    // truncated stream and empty source: -3
    len = out.size();
    EXPECT_EQ(ezUncompress(out.data(), &len, packed.data(), packedLen / 2), Z_DATA_ERROR);
    len = out.size();
    // Only the last checksum byte is missing here. All the data could be unpacked, yet the stream
    // still counts as damaged.
    EXPECT_EQ(ezUncompress(out.data(), &len, packed.data(), packedLen - 1), Z_DATA_ERROR);
    len = out.size();
    EXPECT_EQ(ezUncompress(out.data(), &len, packed.data(), 0), Z_DATA_ERROR);

    // corrupt header and corrupt body
    std::vector<uint8_t> bad(packed.begin(), packed.begin() + packedLen);
    // The first byte names the compression method, so the stream is refused at its header.
    bad[0] ^= 0xff;
    len = out.size();
    EXPECT_EQ(ezUncompress(out.data(), &len, bad.data(), bad.size()), Z_DATA_ERROR);
    bad = std::vector<uint8_t>(packed.begin(), packed.begin() + packedLen);
    // The data itself still unpacks; only the comparison with the checksum can catch this.
    bad[bad.size() - 2] ^= 0x55;  // Adler-32 trailer
    len = out.size();
    EXPECT_EQ(ezUncompress(out.data(), &len, bad.data(), bad.size()), Z_DATA_ERROR);

    // a stream that needs a preset dictionary
    z_stream s{};
    ASSERT_EQ(deflateInit(&s, 6), Z_OK);
    const char dict[] = "dictionary words";
    // Has to come before the first deflate call, so that the stream's header says a dictionary is
    // needed. The unpacker has none to offer and must report bad data.
    deflateSetDictionary(&s, reinterpret_cast<const Bytef*>(dict), sizeof dict);
    std::vector<uint8_t> d(1000);
    s.next_in = src.data();
    s.avail_in = 100;
    s.next_out = d.data();
    s.avail_out = static_cast<uInt>(d.size());
    ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    unsigned long dlen = s.total_out;
    deflateEnd(&s);
    len = out.size();
    EXPECT_EQ(ezUncompress(out.data(), &len, d.data(), dlen), Z_DATA_ERROR);

    // lengths beyond 32 bits
    len = 0x100000000UL;
    // 2^32 cut to 32 bits would be 0, and zlib's own buffer counts are 32 bits wide. The length is
    // refused, not shortened.
    EXPECT_EQ(ezUncompress(out.data(), &len, packed.data(), packedLen), Z_BUF_ERROR);
    len = out.size();
    // The source is far shorter than the length claimed, so the call must refuse before it reads
    // that far.
    EXPECT_EQ(ezUncompress(out.data(), &len, packed.data(), 0x100000000UL), Z_BUF_ERROR);

    // compression into too small a buffer: -5 and the full compressed size
    std::vector<uint8_t> small(10);
    unsigned long clen = small.size();
    EXPECT_EQ(ezCompress(small.data(), &clen, src.data(), static_cast<int>(src.size())), Z_BUF_ERROR);
    std::vector<uint8_t> big(compressBound(src.size()));
    unsigned long blen = big.size();
    ASSERT_EQ(ezCompress(big.data(), &blen, src.data(), static_cast<int>(src.size())), Z_OK);
    // The size reported by the failed call is the exact one, not an upper bound, so a buffer of
    // that size would do.
    EXPECT_EQ(clen, blen);
}

}  // namespace
