// Wire bytes here are written out by hand from the message format, not produced by the writers.
#include "foundation/Debug.h"
#include "link/KTMSG.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the header and payload into one vector, so a single comparison with Block checks sink id,
// message id, length field and payload together.
Bytes Raw(CKTMSG& m)
{
    const uint8_t* p = m.GetRawBuffer();
    return Bytes(p, p + m.GetRawSize());
}

// A header-and-payload block for a payload given by hand.
Bytes Block(int sink, int id, const Bytes& payload)
{
    uint32_t n = static_cast<uint32_t>(payload.size());
    Bytes b(8 + payload.size());
    // The header is little-endian: 16-bit sink id, 16-bit message id, 32-bit payload length. The
    // casts keep the low bytes, so a sink of -2 becomes FE FF.
    b[0] = static_cast<uint8_t>(sink);
    b[1] = static_cast<uint8_t>(sink >> 8);
    b[2] = static_cast<uint8_t>(id);
    b[3] = static_cast<uint8_t>(id >> 8);
    b[4] = static_cast<uint8_t>(n);
    b[5] = static_cast<uint8_t>(n >> 8);
    b[6] = static_cast<uint8_t>(n >> 16);
    b[7] = static_cast<uint8_t>(n >> 24);
    for (size_t i = 0; i < payload.size(); ++i)
        b[8 + i] = payload[i];
    return b;
}

TEST(KTMSG, UnwrittenMessageIsItsHeader)
{
    CKTMSG m(0x1234, 20204, 0);
    // 20204 is 0x4EEC, so its low byte EC comes first.
    EXPECT_EQ(Raw(m), (Bytes{0x34, 0x12, 0xEC, 0x4E, 0, 0, 0, 0}));
    // This constructor sets no ids: both read as -1, which the header carries as FF FF.
    CKTMSG empty(1);
    EXPECT_EQ(empty.GetSinkId(), -1);
    EXPECT_EQ(empty.GetMsgId(), -1);
    EXPECT_EQ(empty.GetPayload(), nullptr);
    EXPECT_EQ(Raw(empty), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
}

TEST(KTMSG, NumbersOfEveryWidth)
{
    CKTMSG m(0, 5, 0);
    m.AddByte(0xAB);
    m.AddBool(1);
    m.AddInt16(-2);
    m.AddUInt16(0xBEEF);
    m.AddInt32(-3);
    m.AddUInt32(0x89ABCDEFu);
    m.AddInt64(0x0102030405060708LL);
    m.AddDouble(1.0);
    // Values are packed with no alignment gaps, low byte first. The double 1.0 is
    // 0x3FF0000000000000, so its six zero bytes come before F0 3F.
    const Bytes want = Block(0, 5, {0xAB, 0x01, 0xFE, 0xFF, 0xEF, 0xBE, 0xFD, 0xFF, 0xFF, 0xFF, 0xEF, 0xCD, 0xAB,
                                    0x89, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0, 0, 0,
                                    0xF0, 0x3F});
    EXPECT_EQ(Raw(m), want);

    CKTMSG r(want.data());
    // 1 + 1 + 2 + 2 + 4 + 4 + 8 + 8 bytes.
    EXPECT_EQ(r.GetLength(), 30);
    EXPECT_EQ(r.GetByte(), 0xAB);
    EXPECT_TRUE(r.GetBool());
    EXPECT_EQ(r.GetInt16(), -2);
    EXPECT_EQ(r.GetUInt16(), 0xBEEF);
    EXPECT_EQ(r.GetInt32(), -3);
    EXPECT_EQ(r.GetUInt32(), 0x89ABCDEFu);
    EXPECT_EQ(r.GetInt64(), 0x0102030405060708LL);
    EXPECT_EQ(r.GetDouble(), 1.0);
    EXPECT_FALSE(r.HasReadError());
    EXPECT_EQ(r.GetRemaining(), 0);

    // Second pass over the same bytes with the readers that store through a pointer and return 1
    // or 0. The null read steps over the bool, so the 16-bit values are still read from offset 2.
    r.Rewind();
    uint8_t b = 0;
    int16_t i16 = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    EXPECT_EQ(r.ReadByte(&b), 1);
    EXPECT_EQ(r.ReadByte(static_cast<char*>(nullptr)), 1);  // stores nothing, still advances
    EXPECT_EQ(r.ReadInt16(&i16), 1);
    EXPECT_EQ(r.ReadUInt16(&u16), 1);
    EXPECT_EQ(r.ReadInt32(&i32), 1);
    EXPECT_EQ(r.ReadUInt32(&u32), 1);
    EXPECT_EQ(r.ReadUInt64(&u64), 1);
    EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(i16, -2);
    EXPECT_EQ(u16, 0xBEEF);
    EXPECT_EQ(i32, -3);
    EXPECT_EQ(u32, 0x89ABCDEFu);
    EXPECT_EQ(u64, 0x0102030405060708ULL);
}

TEST(KTMSG, BoolReaderTakesBitZero)
{
    // Both bytes are nonzero, but 0x02 has bit 0 clear and so reads as false. A plain test against
    // zero would give true.
    const Bytes raw = Block(0, 1, {0x02, 0x03});
    CKTMSG r(raw.data());
    EXPECT_FALSE(r.GetBool());
    EXPECT_TRUE(r.GetBool());
}

TEST(KTMSG, StringsWithTheirPadding)
{
    CKTMSG m(0, 7, 0);
    m.AddString(CKTString("abc"));
    // Four bytes of length word, three of text and one of padding up to a multiple of four.
    EXPECT_EQ(m.GetLength(), 8);
    m.AddString(CKTString(L"h\u20ac"));  // wide: 16-bit units
    m.AddString(CKTString(KT_NARROW));
    m.AddString(CKTString("abcd"));
    // The word counts text bytes, not characters, and its top bit marks wide text: two 16-bit
    // units give a count of 4 with 0x80 in the last byte. The count leaves out the padding. An
    // empty narrow string is a zero word alone, and "abcd" needs no padding.
    const Bytes want = Block(0, 7, {3, 0, 0, 0, 'a', 'b', 'c', 0,
                                    0x04, 0, 0, 0x80, 'h', 0, 0xAC, 0x20,
                                    0, 0, 0, 0,
                                    4, 0, 0, 0, 'a', 'b', 'c', 'd'});
    EXPECT_EQ(Raw(m), want);

    CKTMSG r(want.data());
    CKTString s;
    EXPECT_EQ(r.ReadString(s), 1);
    EXPECT_TRUE(s.IsNarrow());
    EXPECT_STREQ(s.GetNarrow(), "abc");
    CKTString w = r.GetString();
    EXPECT_TRUE(w.IsWide());
    EXPECT_EQ(std::wstring(w.GetWide()), L"h\u20ac");
    CKTString e("old");
    EXPECT_EQ(r.ReadString(e), 1);  // byte count 0: empty, only the word consumed
    EXPECT_EQ(e.GetLength(), 0);
    EXPECT_TRUE(e.IsNarrow());
    // 8 for "abc", 8 for the wide string and 4 for the empty one.
    EXPECT_EQ(r.GetCursor(), 20);
    EXPECT_STREQ(r.GetString().GetNarrow(), "abcd");
}

TEST(KTMSG, WideCharactersAboveSixteenBitsLoseTheirUpperBits)
{
    CKTMSG m(0, 1, 0);
    const wchar_t text[] = {0x1F600, 0};
    m.AddString(CKTString(text));
    // 0x1F600 is cut to 0xF600 and sent as one unit, not as a surrogate pair, so the byte count is
    // 2.
    EXPECT_EQ(Raw(m), Block(0, 1, {2, 0, 0, 0x80, 0x00, 0xF6, 0, 0}));
}

TEST(KTMSG, OddWideByteCountDropsTheLastByte)
{
    // Three bytes hold one whole unit, 'x', and half of the next. The reader still steps over the
    // count rounded up to four, which is why nothing remains.
    const Bytes raw = Block(0, 1, {3, 0, 0, 0x80, 'x', 0, 'y', 0});
    CKTMSG r(raw.data());
    CKTString s = r.GetString();
    EXPECT_TRUE(s.IsWide());
    EXPECT_EQ(std::wstring(s.GetWide()), L"x");
    EXPECT_EQ(r.GetRemaining(), 0);
}

TEST(KTMSG, LongStringFieldsReadAsEmpty)
{
    struct Case {
        uint32_t word;
        uint32_t textBytes;
        bool wide;
        int length;
    };
    const Case cases[] = {
        {12000, 12000, false, 0},                    // beyond 10000 bytes: skipped
        {10000, 10000, false, 10000},                // exactly 10000: read
        {0x80000000u | 10000, 10000, true, 0},       // 5000 wide characters would pass the ceiling
        {0x80000000u | 9998, 9998, true, 4999},
    };
    for (const Case& c : cases) {
        Bytes payload = {static_cast<uint8_t>(c.word), static_cast<uint8_t>(c.word >> 8),
                         static_cast<uint8_t>(c.word >> 16), static_cast<uint8_t>(c.word >> 24)};
        // The text is padded to a multiple of four and followed by the integer 0x2A. Reading that
        // integer back shows that the cursor stopped right behind the padding, for 9998 bytes at 4
        // + 10000.
        payload.resize(4 + ((c.textBytes + 3) & ~3u), 'a');
        payload.push_back(0x2A);
        payload.push_back(0);
        payload.push_back(0);
        payload.push_back(0);
        Bytes raw = Block(0, 1, payload);
        CKTMSG r(raw.data());
        CKTString s(KT_NARROW);
        // An oversized field that is wholly present is not a read error: the call returns 1 with
        // an empty string, and the fields behind it stay readable.
        EXPECT_EQ(r.ReadString(s), 1) << c.word;
        EXPECT_EQ(s.GetLength(), c.length) << c.word;
        EXPECT_EQ(r.GetCursor(), static_cast<int>(4 + ((c.textBytes + 3) & ~3u))) << c.word;
        EXPECT_EQ(r.GetInt32(), 0x2A) << c.word;
    }
}

TEST(KTMSG, StringClaimingMoreThanIsLeftFailsAndStaysFailed)
{
    // Filled beforehand, to show that a failed read leaves the caller's string alone.
    CKTString s("keep");
    // 13 bytes claimed, 8 left after the word.
    const Bytes bad = Block(0, 1, {13, 0, 0, 0, 'a', 'b', 'c', 0, 1, 0, 0, 0});
    CKTMSG b(bad.data());
    EXPECT_EQ(b.ReadString(s), 0);
    EXPECT_STREQ(s.GetNarrow(), "keep");
    EXPECT_TRUE(b.HasReadError());
    EXPECT_EQ(b.GetCursor(), 4);  // behind the word
    EXPECT_EQ(b.ReadString(s), 0);  // the flag stays: every later string read fails
    EXPECT_EQ(b.GetCursor(), 4);
    b.Rewind();
    EXPECT_TRUE(b.HasReadError());  // rewinding keeps the flag
    EXPECT_EQ(b.GetString().GetLength(), 0);
}

TEST(KTMSG, ReadPastTheEndYieldsZeroAndSetsTheFlag)
{
    // Three bytes cannot fill a 32-bit read. The failed read consumes nothing, so the same bytes
    // are still there for the narrower reads below.
    const Bytes raw = Block(0, 1, {1, 2, 3});
    CKTMSG r(raw.data());
    EXPECT_EQ(r.GetInt32(), 0);
    EXPECT_TRUE(r.HasReadError());
    EXPECT_EQ(r.GetCursor(), 0);
    CKTString s;
    EXPECT_EQ(r.ReadString(s), 0);  // returns at once while the flag is set
    EXPECT_EQ(r.GetCursor(), 0);
    int32_t v = 77;
    // The failing pointer reader leaves its target unchanged, whereas the Get readers return 0.
    EXPECT_EQ(r.ReadInt32(&v), 0);
    EXPECT_EQ(v, 77);
    EXPECT_EQ(r.GetInt16(), 0x0201);  // numeric readers do not look at the flag
    EXPECT_EQ(r.GetByte(), 3);
    EXPECT_EQ(r.GetByte(), 0);
    EXPECT_EQ(r.GetInt64(), 0);
    EXPECT_EQ(r.GetDouble(), 0.0);
    uint8_t buf[4] = {9, 9, 9, 9};
    EXPECT_EQ(r.GetBytes(buf, 1), 0);
    EXPECT_EQ(buf[0], 9);
}

TEST(KTMSG, Colours)
{
    CKTMSG m(0, 1, 0);
    m.AddColor24(0x302010);
    m.AddColor(0xFF302010);  // alpha is not carried
    // AddColor24 packs the three components into three bytes, lowest first. AddColor spends a
    // 32-bit integer on each of them, so the two forms take 3 and 12 bytes.
    const Bytes want = Block(0, 1, {0x10, 0x20, 0x30, 0x10, 0, 0, 0, 0x20, 0, 0, 0, 0x30, 0, 0, 0});
    EXPECT_EQ(Raw(m), want);
    CKTMSG r(want.data());
    EXPECT_EQ(r.GetColor24(), 0x302010);
    int c = 0;
    EXPECT_EQ(r.ReadColor(&c), 1);
    EXPECT_EQ(c, 0x302010);
    EXPECT_FALSE(r.HasReadError());

    // The colour is put together byte by byte, so the two bytes present still count: 0x10 + (0x20
    // << 8) = 0x2010.
    const Bytes shortColour = Block(0, 1, {0x10, 0x20});
    CKTMSG s(shortColour.data());
    EXPECT_EQ(s.GetColor24(), 0x2010);  // the missing byte is 0
    EXPECT_TRUE(s.HasReadError());
    s.Rewind();
    EXPECT_EQ(s.GetColor24(), 0);  // refuses at once while the flag is set
    EXPECT_EQ(s.GetCursor(), 0);
}

TEST(KTMSG, Rectangles)
{
    CKTMSG m(0, 1, 0);
    m.AddRect(CKTRect(1, -2, 300, 4));
    m.AddRect16(CKTRect(-1, 2, 0x1234, 5));
    m.AddRectCorners(10, 20, 19, 29);
    // AddRect sends four 32-bit values and AddRect16 four 16-bit ones. AddRectCorners takes
    // inclusive corners but sends a size: 19 - 10 + 1 = 10 wide and 29 - 20 + 1 = 10 high.
    const Bytes want = Block(0, 1, {1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x2C, 1, 0, 0, 4, 0, 0, 0,
                                    0xFF, 0xFF, 2, 0, 0x34, 0x12, 5, 0,
                                    10, 0, 0, 0, 20, 0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0});
    EXPECT_EQ(Raw(m), want);
    CKTMSG r(want.data());
    EXPECT_EQ(r.GetRect(), CKTRect(1, -2, 300, 4));
    EXPECT_EQ(r.GetRect16(), CKTRect(-1, 2, 0x1234, 5));
    int corners[4] = {};
    // Turns the size back into the inclusive far corner: 10 + 10 - 1 = 19 and 20 + 10 - 1 = 29.
    EXPECT_EQ(r.ReadRectCorners(corners), 1);
    EXPECT_EQ(corners[0], 10);
    EXPECT_EQ(corners[1], 20);
    EXPECT_EQ(corners[2], 19);
    EXPECT_EQ(corners[3], 29);

    // Only the first two of four values are present. They are kept, the missing two become 0, and
    // the flag tells this apart from a rectangle that really is empty.
    const Bytes partial = Block(0, 1, {7, 0, 0, 0, 8, 0, 0, 0});
    CKTMSG p(partial.data());
    EXPECT_EQ(p.GetRect(), CKTRect(7, 8, 0, 0));
    EXPECT_TRUE(p.HasReadError());
}

TEST(KTMSG, IPv4AsFourSixteenBitOctets)
{
    CKTMSG m(0, 1, 0);
    m.AddIPv4(inet_addr("192.168.1.20"));
    // Each octet is widened to 16 bits with its low byte first, so the address takes eight bytes
    // in dotted order.
    const Bytes want = Block(0, 1, {192, 0, 168, 0, 1, 0, 20, 0});
    EXPECT_EQ(Raw(m), want);
    CKTMSG r(want.data());
    EXPECT_EQ(r.GetIPv4(), inet_addr("192.168.1.20"));
}

TEST(KTMSG, PaddedAndPlainByteBlocks)
{
    CKTMSG m(0, 1, 0);
    const uint8_t data[] = {1, 2, 3, 4, 5};
    m.AddBytesPadded(data, 5);
    m.AddBytes(data, 2);
    m.AddByte(9);
    // The padded block of five grows to eight bytes with zeros. The plain block gets no padding,
    // so the 9 follows it directly.
    const Bytes want = Block(0, 1, {1, 2, 3, 4, 5, 0, 0, 0, 1, 2, 9});
    EXPECT_EQ(Raw(m), want);
    CKTMSG r(want.data());
    uint8_t out[5] = {};
    // Copies five bytes but moves the cursor by eight, over the padding, which matches
    // AddBytesPadded and not AddBytes.
    EXPECT_EQ(r.GetBytes(out, 5), 1);
    EXPECT_EQ(memcmp(out, data, 5), 0);
    EXPECT_EQ(r.GetCursor(), 8);
    EXPECT_EQ(r.GetReadPointer()[0], 1);
}

TEST(KTMSG, WriteAfterRewindCutsTheMessage)
{
    CKTMSG m(0, 1, 0);
    m.AddInt32(1);
    m.AddInt32(2);
    m.AddInt32(3);
    // Reads and writes share one cursor, and a write ends the message behind itself. Going back to
    // 0 and adding two bytes therefore drops all twelve written before.
    m.Rewind();
    m.AddInt16(7);
    EXPECT_EQ(Raw(m), Block(0, 1, {7, 0}));
}

TEST(KTMSG, ReserveFillsAndReportsTheReservedLength)
{
    CKTMSG m(3, 4, 6);
    // Reserved bytes are filled with 0xFF and count towards the length until something is written.
    EXPECT_EQ(Raw(m), Block(3, 4, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // The first write starts at offset 0, not behind the reserved bytes, so the length falls from
    // 6 to 2.
    m.AddInt16(1);
    EXPECT_EQ(m.GetLength(), 2);
    // One above the largest payload of 1,000,000: nothing is reserved. The limit itself is still
    // accepted below.
    CKTMSG huge(0, 1, 1000001);
    EXPECT_EQ(huge.GetLength(), 0);
    EXPECT_EQ(huge.GetPayload(), nullptr);
    CKTMSG limit(0, 1, 1000000);
    EXPECT_EQ(limit.GetLength(), 1000000);
}

TEST(KTMSG, WrappingChecksTheLimit)
{
    // Only the header exists here. The claimed length must be rejected from the header alone, and
    // the message then looks like one without ids or payload.
    Bytes over = Block(1, 2, {});
    over[4] = 0x41;  // 1,000,001 = 0x000F4241
    over[5] = 0x42;
    over[6] = 0x0F;
    CKTMSG m(over.data());
    EXPECT_EQ(m.GetSinkId(), -1);
    EXPECT_EQ(m.GetMsgId(), -1);
    EXPECT_EQ(m.GetLength(), 0);
    EXPECT_EQ(m.GetPayload(), nullptr);

    Bytes lying = Block(1, 2, {1, 2, 3, 4});
    lying[4] = 40;  // claims 40 bytes, 4 present
    // With a size given, the claim is checked against it: 8 + 40 = 48 bytes are needed and 12 are
    // there.
    CKTMSG checked(lying.data(), lying.size());
    EXPECT_EQ(checked.GetLength(), 0);
    EXPECT_EQ(checked.GetInt32(), 0);
    // 12 + 36 = 48, exactly the size the header claims.
    CKTMSG ok(lying.data(), lying.size() + 36);
    EXPECT_EQ(ok.GetLength(), 40);
    // Seven bytes cannot hold the eight-byte header.
    CKTMSG tiny(lying.data(), 7);
    EXPECT_EQ(tiny.GetLength(), 0);
}

TEST(KTMSG, BorrowedBlockIsNeverWritten)
{
    Bytes raw = Block(5, 6, {1, 0, 0, 0});
    const Bytes before = raw;
    CKTMSG m(raw.data());
    EXPECT_EQ(m.OwnsBuffer(), 0);
    EXPECT_EQ(m.GetPayload(), raw.data() + 8);  // wrapped, not copied
    // Taken as a baseline, because the test only needs the count to rise.
    unsigned long asserts = AssertionCount();
    m.SetSinkId(9);
    // Moves to the end, so that the write below appends. At offset 0 it would replace the payload.
    m.Skip(4);
    EXPECT_EQ(m.AddInt32(2), 1);  // reported, then written to an owned copy
    EXPECT_GT(AssertionCount(), asserts);
    EXPECT_EQ(raw, before);
    EXPECT_EQ(m.OwnsBuffer(), 1);
    EXPECT_EQ(Raw(m), Block(9, 6, {1, 0, 0, 0, 2, 0, 0, 0}));
}

TEST(KTMSG, ClonesOwnTheirCopies)
{
    const Bytes raw = Block(2, 3, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0});
    CKTMSG m(raw.data());
    // Puts the cursor at 4, so that Clone, which copies the whole payload, and CloneRest, which
    // copies from the cursor, give different results.
    m.GetInt32();
    std::unique_ptr<CKTMSG> c(m.Clone());
    EXPECT_EQ(c->GetCursor(), 0);
    EXPECT_EQ(c->OwnsBuffer(), 1);
    EXPECT_EQ(Raw(*c), raw);
    std::unique_ptr<CKTMSG> rest(m.CloneRest());
    EXPECT_EQ(Raw(*rest), Block(2, 3, {2, 0, 0, 0, 3, 0, 0, 0}));
    m.Skip(100);
    std::unique_ptr<CKTMSG> none(m.CloneRest());
    EXPECT_EQ(Raw(*none), Block(2, 3, {}));
    // The cursor is at the end by now, yet the whole payload is copied, followed by three zero
    // bytes: 12 + 3 = 15.
    std::unique_ptr<CKTMSG> ext(m.CloneExtended(3));
    EXPECT_EQ(Raw(*ext), Block(2, 3, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0}));
    std::unique_ptr<CKTMSG> over(m.CloneExtended(1000000));  // over the limit: header only
    EXPECT_EQ(Raw(*over), Block(2, 3, {}));
    // In 32 bits, 12 + 0xFFFFFFFF would wrap to 11 and pass the limit.
    std::unique_ptr<CKTMSG> wrap(m.CloneExtended(0xFFFFFFFFu));  // no wrap of the arithmetic
    EXPECT_EQ(wrap->GetLength(), 0);

    CKTMSG copy(m);
    EXPECT_EQ(Raw(copy), raw);
    CKTMSG assigned(0, 0, 0);
    assigned = m;
    EXPECT_TRUE(assigned.Equals(m));
}

TEST(KTMSG, EqualsIgnoresTheSinkId)
{
    CKTMSG a(1, 50, 0), b(2, 50, 0), c(1, 51, 0);
    for (CKTMSG* m : {&a, &b, &c})
        m->AddInt32(5);
    EXPECT_TRUE(a.Equals(b));
    EXPECT_FALSE(a.Equals(c));
    // A trailing zero byte is enough to make the messages differ, since their lengths no longer
    // match.
    b.AddByte(0);
    EXPECT_FALSE(a.Equals(b));
}

TEST(KTMSG, CopyAndSetFromRaw)
{
    // Five payload bytes, not a multiple of four, so that padding shows up.
    const Bytes raw = Block(4, 8, {1, 2, 3, 4, 5});
    CKTMSG padded(0);
    // Rounds the payload up to eight bytes with zeros, and the length field says 8 too. SetFromRaw
    // below keeps the exact five.
    padded.CopyFromRaw(raw.data());
    EXPECT_EQ(Raw(padded), Block(4, 8, {1, 2, 3, 4, 5, 0, 0, 0}));
    CKTMSG exact(0);
    exact.SetFromRaw(raw.data());
    EXPECT_EQ(Raw(exact), raw);
    // Replaces the message id and drops the payload, but keeps sink id 4.
    exact.Reset(99, 0);
    EXPECT_EQ(Raw(exact), Block(4, 99, {}));
}

TEST(KTMSG, GrowthStepsAndHugeRequests)
{
    CKTMSG m(0, 1, 0);
    std::vector<uint8_t> big(4088, 0x11);
    // With the header this makes 4095 bytes, and the single byte after it makes 4096. That byte
    // must land at payload offset 4087.
    EXPECT_EQ(m.AddBytes(big.data(), 4087), 1);
    EXPECT_EQ(m.AddByte(1), 1);
    EXPECT_EQ(m.GetLength(), 4088);
    EXPECT_EQ(m.GetRawBuffer()[8 + 4087], 1);
    EXPECT_EQ(m.AddBytesPadded(nullptr, -5), 0);
    EXPECT_EQ(m.GetLength(), 4088);
    m.SetLength(12);
    EXPECT_EQ(m.GetLength(), 12);
    EXPECT_EQ(m.GetRawSize(), 20);
    EXPECT_EQ(m.AddBytes(nullptr, 0x7fffffff), 0);  // refused, the arithmetic does not wrap
    // Rounding 0x7ffffffe up to a multiple of four gives 0x80000000, which no longer fits a signed
    // 32-bit integer.
    EXPECT_EQ(m.AddBytesPadded(nullptr, 0x7ffffffe), 0);
    EXPECT_EQ(m.GetLength(), 12);

    // Writers do not check the payload limit, clones do.
    CKTMSG huge(0, 9, 0);
    // A null source is accepted here: the payload still grows by the count.
    EXPECT_EQ(huge.AddBytes(nullptr, 1000001), 1);
    EXPECT_EQ(huge.GetLength(), 1000001);
    std::unique_ptr<CKTMSG> clone(huge.Clone());
    // The clone over the limit loses its payload but keeps its message id.
    EXPECT_EQ(clone->GetLength(), 0);
    EXPECT_EQ(clone->GetMsgId(), 9);
    huge.SetLength(1000000);
    std::unique_ptr<CKTMSG> atLimit(huge.Clone());
    EXPECT_EQ(atLimit->GetLength(), 1000000);
}

TEST(KTMSG, ReadStringW)
{
    // A narrow "ok" with two padding bytes, a wide string of two units, and a zero word for an
    // empty string.
    const Bytes raw = Block(0, 1, {2, 0, 0, 0, 'o', 'k', 0, 0, 4, 0, 0, 0x80, 0xAC, 0x20, 'x', 0, 0, 0, 0, 0});
    CKTMSG r(raw.data());
    // Must start out null, since each successful read frees the array it finds here.
    wchar_t* text = nullptr;
    int count = -1;
    EXPECT_EQ(r.ReadStringW(&text, &count), 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(std::wstring(text), L"ok");
    EXPECT_EQ(r.ReadStringW(&text, &count), 1);  // frees the previous array
    EXPECT_EQ(std::wstring(text), L"\u20acx");
    EXPECT_EQ(r.ReadStringW(&text, &count), 1);
    // An empty string still yields an array with its terminator, so text[0] can be read.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(text[0], 0);
    EXPECT_EQ(r.ReadStringW(&text, &count), 0);
    free(text);
}

TEST(KTMSG, PeekHeader)
{
    // The sink is stored as FE FF and must come back sign-extended as -2, not as 65534. Only the
    // eight header bytes are passed on below, so the length is reported without the payload being
    // there.
    const Bytes raw = Block(-2, 20117, {0, 0});
    int sink = 0, id = 0;
    uint32_t len = 0;
    EXPECT_EQ(CKTMSG::PeekHeader(raw.data(), 8, &sink, &id, &len), 1);
    EXPECT_EQ(sink, -2);
    EXPECT_EQ(id, 20117);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(CKTMSG::PeekHeader(raw.data(), 7, &sink, &id, &len), 0);
}

TEST(KTMSGReader, ReadsAConstMessageWithoutMovingIt)
{
    const Bytes raw = Block(4, 20120, {7, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c', 0, 0x10, 0x20, 0x30});
    CKTMSG owned(raw.data(), raw.size());
    owned.GetInt32();  // the message's own cursor is not where views start
    const CKTMSG& m = owned;
    CKTMSGReader a = m.Reader();
    EXPECT_EQ(a.GetSinkId(), 4);
    EXPECT_EQ(a.GetMsgId(), 20120);
    // 4 for the integer, 4 + 4 for the padded string and 3 for the colour.
    EXPECT_EQ(a.GetLength(), 15);
    EXPECT_EQ(a.GetInt32(), 7);
    EXPECT_STREQ(a.GetString().GetNarrow(), "abc");
    CKTMSGReader b = m.Reader();  // views are independent
    EXPECT_EQ(b.GetInt32(), 7);
    EXPECT_EQ(a.GetColor24(), 0x302010);
    EXPECT_EQ(a.GetRemaining(), 0);
    // This failure sets the flag of view a only. View b and the message keep their own state, as
    // the checks below show.
    EXPECT_EQ(a.GetByte(), 0);
    EXPECT_TRUE(a.HasReadError());
    EXPECT_FALSE(b.HasReadError());
    // Still where the message's own GetInt32 left it.
    EXPECT_EQ(m.GetCursor(), 4);
    EXPECT_FALSE(m.HasReadError());
    EXPECT_EQ(Raw(owned), raw);
}

TEST(KTMSGReader, FollowsTheMessageReadRules)
{
    // The rules of the message's own readers, through a view: numbers ignore the flag,
    // strings refuse while it is set, a short string word leaves it set.
    const Bytes raw = Block(0, 1, {1, 2, 3});
    CKTMSG m(raw.data());
    CKTMSGReader r = m.Reader();
    EXPECT_EQ(r.GetInt32(), 0);
    EXPECT_TRUE(r.HasReadError());
    EXPECT_EQ(r.GetCursor(), 0);
    CKTString s;
    EXPECT_EQ(r.ReadString(s), 0);
    EXPECT_EQ(r.GetInt16(), 0x0201);
    // Back from 2 to 0. Rewinding does not clear the flag, so ClearReadError is needed before a
    // string read is tried again.
    r.Rewind();
    EXPECT_TRUE(r.HasReadError());
    r.ClearReadError();
    EXPECT_EQ(r.ReadString(s), 0);  // word 0x030201 claims more than is left
    EXPECT_TRUE(r.HasReadError());

    // A message without a payload gives a view with a null read pointer. Reads must fail on the
    // remaining count of 0 before using it.
    CKTMSG empty(1);
    CKTMSGReader e = empty.Reader();
    EXPECT_EQ(e.GetRemaining(), 0);
    EXPECT_EQ(e.GetReadPointer(), nullptr);
    EXPECT_EQ(e.GetInt32(), 0);
    EXPECT_TRUE(e.HasReadError());
}

TEST(KTMSGReader, BulkRestAndClonesStayWithinThePayload)
{
    const Bytes raw = Block(2, 3, {1, 0, 0, 0, 9, 8, 7});
    CKTMSG m(raw.data());
    CKTMSGReader r = m.Reader();
    r.GetInt32();
    CByteReader rest = r.Rest();
    EXPECT_EQ(rest.Left(), 3u);
    // BE24 takes the first byte as the highest, so 9, 8, 7 give 0x090807. GetColor24 would take it
    // as the lowest.
    EXPECT_EQ(rest.BE24(), 0x090807u);
    EXPECT_EQ(rest.U8(), 0);
    EXPECT_TRUE(rest.Failed());
    EXPECT_EQ(r.GetRemaining(), 3);  // the rest reader moves only itself
    std::unique_ptr<CKTMSG> tail(r.CloneRest());
    EXPECT_EQ(Raw(*tail), Block(2, 3, {9, 8, 7}));
    // Copies the whole payload, although the view's cursor is at 4.
    std::unique_ptr<CKTMSG> whole(r.Clone());
    EXPECT_EQ(Raw(*whole), raw);
    EXPECT_EQ(whole->OwnsBuffer(), 1);
    // Skip stops at the end of the payload, and the negative skip below stops at its start.
    // Without that, 4 + 100 - 1000 would put the cursor in front of the payload.
    r.Skip(100);
    EXPECT_EQ(r.Rest().Left(), 0u);
    std::unique_ptr<CKTMSG> none(r.CloneRest());
    EXPECT_EQ(Raw(*none), Block(2, 3, {}));
    r.Skip(-1000);
    EXPECT_EQ(r.GetCursor(), 0);
}

} // namespace
