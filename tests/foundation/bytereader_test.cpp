/*
 * Checks the bounded byte reader, the replaceable clock and the credential strings. The reader
 * tests walk small arrays whose every byte is accounted for, then ask for more than is left: a
 * failed read returns zero or null, and the failure sticks until the reader is dropped. The clock
 * test swaps the process-wide clock for a manual one and has to put it back before it ends.
 */
#include "foundation/ByteReader.h"
#include "foundation/Clock.h"

#include <gtest/gtest.h>

#include <vector>

TEST(ByteReader, ReadsBothByteOrdersAndStopsAtTheEnd)
{
    const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    CByteReader r(data, sizeof data);
    EXPECT_EQ(r.LE16(), 0x0201);
    EXPECT_EQ(r.BE16(), 0x0304);
    EXPECT_EQ(r.Left(), 3u);
    EXPECT_EQ(r.LE32(), 0u);  // 4 bytes asked, 3 left
    EXPECT_TRUE(r.Failed());
    EXPECT_EQ(r.Left(), 0u);
    EXPECT_EQ(r.U8(), 0);  // sticky: the 3 bytes stay unread
    EXPECT_EQ(r.Position(), nullptr);
}

TEST(ByteReader, SignedAndWideReads)
{
    const uint8_t data[] = {0xff, 0xfe, 0xff, 0xff, 0xff, 0x80, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03};
    CByteReader r(data, sizeof data);
    EXPECT_EQ(r.S8(), -1);
    // The little-endian bytes fe ff ff ff are 0xfffffffe, or -2, and the big-endian 80 00 00 00 is
    // the lowest int32.
    EXPECT_EQ(r.LES32(), -2);
    EXPECT_EQ(r.BES32(), INT32_MIN);
    EXPECT_EQ(r.BE24(), 0x010203u);
    // The reads take 1 + 4 + 4 + 3 = 12 bytes, the whole array: reaching the end exactly is no
    // failure.
    EXPECT_TRUE(r.Ok());
    EXPECT_TRUE(r.Empty());
}

TEST(ByteReader, SubReaderIsBoundedAndShortOneFailsBoth)
{
    const uint8_t data[] = {3, 'a', 'b', 'c', 9};
    CByteReader r(data, sizeof data);
    // The length byte is read before Sub runs, so the sub-reader starts at 'a'. The parent steps
    // over all 3 bytes at once, which is why it reads 9 next even though s has failed.
    CByteReader s = r.Sub(r.U8());
    EXPECT_EQ(s.Left(), 3u);
    EXPECT_EQ(s.U8(), 'a');
    EXPECT_EQ(s.Bytes(3), nullptr);
    EXPECT_TRUE(s.Failed());
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(r.U8(), 9);

    CByteReader t(data, sizeof data);
    CByteReader u = t.Sub(6);
    EXPECT_TRUE(t.Failed());
    EXPECT_TRUE(u.Failed());
    EXPECT_EQ(u.Left(), 0u);
}

TEST(ByteReader, ZeroLengthReadsSucceedEvenOnAnEmptyReader)
{
    CByteReader r;
    EXPECT_TRUE(r.Skip(0));
    uint8_t out = 7;
    EXPECT_TRUE(r.Copy(&out, 0));
    EXPECT_TRUE(r.Sub(0).Ok());
    EXPECT_TRUE(r.Ok());
    EXPECT_FALSE(r.Skip(1));
}

TEST(ByteReader, EveryPrefixOfARecordFailsWithoutReadingPastIt)
{
    const std::vector<uint8_t> rec = {2, 0, 0, 0, 'h', 'i', 0x10, 0x20};
    for (size_t n = 0; n < rec.size(); ++n) {
        std::vector<uint8_t> prefix(rec.begin(), rec.begin() + n);  // exact allocation: ASan sees over-reads
        CByteReader r(prefix.data(), prefix.size());
        // Prefixes under 4 bytes fail here, those of 4 or 5 at the 2 bytes of text, and those of 6
        // or 7 at BE16. Only the end is checked, as a failure sticks.
        uint32_t len = r.LE32();
        r.Bytes(len);
        r.BE16();
        EXPECT_TRUE(r.Failed()) << n;
    }
    CByteReader r(rec.data(), rec.size());
    r.Bytes(r.LE32());
    EXPECT_EQ(r.BE16(), 0x1020);
    EXPECT_TRUE(r.Ok());
}

TEST(Clock, ManualClockStepsAndBecomesTheCurrentOne)
{
    CManualClock clock(999);
    clock.AdvanceMs(1);
    EXPECT_EQ(clock.NowMs(), 1000u);
    clock.AdvanceMs(1999);
    EXPECT_EQ(clock.Now().sec, 2u);
    EXPECT_EQ(clock.Now().usec, 999000u);
    SetCurrentClock(&clock);
    EXPECT_EQ(ClockNowMs(), 2999u);
    // The clock is a local, so it must be unset before it goes out of scope.
    SetCurrentClock(nullptr);
    EXPECT_NE(&CurrentClock(), &clock);
}

#include "foundation/Credentials.h"

TEST(Credentials, CopiesAreOwnedAndCleared)
{
    CCredentials a("user", "p@ss");
    CCredentials b = a;
    EXPECT_STREQ(b.password.c_str(), "p@ss");
    // Compares the pointers, not the text: each copy has its own storage.
    EXPECT_NE(a.password.c_str(), b.password.c_str());
    CCredentials c = std::move(b);
    EXPECT_TRUE(b.password.empty());
    EXPECT_STREQ(b.password.c_str(), "");
    EXPECT_STREQ(c.user.c_str(), "user");
    c.Clear();
    EXPECT_TRUE(c.Empty());
    CSecret s("abc", 2);
    EXPECT_STREQ(s.c_str(), "ab");
    // Assigning to itself must not clear the text before it is copied.
    s = s;
    EXPECT_STREQ(s.c_str(), "ab");
}
