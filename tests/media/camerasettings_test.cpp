/*
 * Checks the camera user records and the encoder entries: initial values, list handling, and the
 * two stored forms, message and file. Sample builds a config through Fill, the tests write it out
 * and read it into a second config, and ExpectRecord compares the result using the same formula as
 * Fill. The second profile string is passed to ExpectRecord separately, because the message form
 * and older files do not carry it. Truncated input must make Read return 0, while records already
 * read whole stay in the list.
 */
#include "foundation/Debug.h"
#include "foundation/KTFile.h"
#include "link/KTMSG.h"
#include "media/CameraSettings.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

void Fill(CONVIFUserSettings& r, const char* n1, const char* n3, int base)
{
    r.name1 = CKTString(n1);
    r.name2 = CKTString(L"zweite");
    r.name3 = CKTString(n3);
    r.value = base;
    r.profile.first = CKTString("profile_1");
    r.profile.second = CKTString("token-2");
    // Each slot gets its own number, so a swapped or skipped value shows: base 2 gives 20, 21, 22
    // and so on.
    for (int i = 0; i < CONVIFProfileSettings::kValueCount; ++i)
        r.profile.values[i] = base * 10 + i;
}

void Sample(CONVIFUserConfig& c)
{
    c.name = CKTString("site");
    Fill(*c.Append(), "front door", "<DEFAULT>", 1);
    Fill(*c.Append(), "garage", "admin", 2);
}

// A failed ASSERT_NE leaves only this helper, not the calling test; it is there to keep the lines
// below from dereferencing null.
void ExpectRecord(const CONVIFUserSettings* r, const char* n1, const char* n3, int base, const char* second)
{
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->name1.Compare(n1), 0);
    EXPECT_EQ(r->name2.Compare(L"zweite"), 0);
    EXPECT_EQ(r->name3.Compare(n3), 0);
    EXPECT_EQ(r->value, base);
    EXPECT_EQ(r->profile.first.Compare("profile_1"), 0);
    EXPECT_EQ(r->profile.second.Compare(second), 0);
    for (int i = 0; i < CONVIFProfileSettings::kValueCount; ++i)
        EXPECT_EQ(r->profile.values[i], base * 10 + i);
}

}  // namespace

TEST(CameraSettings, InitialValuesAndTheDefaultRecord)
{
    CONVIFUserSettings r;
    EXPECT_EQ(r.value, 0);
    const int32_t want[8] = {0, 0, 0, 0, 0, 0, 0, 4};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(r.profile.values[i], want[i]);
    EXPECT_FALSE(r.IsDefault());
    r.name3 = CKTString("<DEFAULT>");
    EXPECT_TRUE(r.IsDefault());
    r.name3 = CKTString(L"<DEFAULT>");
    EXPECT_TRUE(r.IsDefault());
    // The match on name3 is exact: other letter case, a trailing space or missing brackets make an
    // ordinary record.
    for (const char* other : {"<default>", "<Default>", "<DEFAULT> ", "DEFAULT"}) {
        r.name3 = CKTString(other);
        EXPECT_FALSE(r.IsDefault()) << other;
    }
}

TEST(CameraSettings, ListOperations)
{
    CONVIFUserConfig c;
    EXPECT_EQ(c.Count(), 0);
    EXPECT_EQ(c.At(0), nullptr);
    CONVIFUserSettings* a = c.Append();
    CONVIFUserSettings* b = c.Append();
    CONVIFUserSettings* d = c.Append();
    EXPECT_EQ(c.Count(), 3);
    EXPECT_EQ(c.At(1), b);
    EXPECT_EQ(c.At(3), nullptr);
    EXPECT_EQ(c.At(-1), nullptr);
    // Removing the middle record closes the gap, and the pointers from Append for the other two
    // stay valid: d moves from index 2 to index 1.
    c.Remove(b);
    EXPECT_EQ(c.Count(), 2);
    EXPECT_EQ(c.At(0), a);
    EXPECT_EQ(c.At(1), d);
    CONVIFUserSettings stranger;
    // Removing a record the list does not hold raises one assertion and changes nothing. The
    // counter is compared with its earlier value, so assertions raised before this point do not
    // matter.
    const unsigned long before = AssertionCount();
    c.Remove(&stranger);
    EXPECT_EQ(AssertionCount(), before + 1);
    EXPECT_EQ(c.Count(), 2);
    c.RemoveAll();
    EXPECT_EQ(c.Count(), 0);

    CEncoderConfig enc;
    CEncoderConfig::Entry* e = enc.Append();
    enc.Append();
    // Non-zero start values, so that the zeros checked below can only come from ClearFields.
    for (int i = 0; i < CEncoderConfig::Entry::kFieldCount; ++i)
        e->fields[i] = i + 1;
    CEncoderConfig::ClearFields(*e);
    for (int32_t f : e->fields)
        EXPECT_EQ(f, 0);
    // ClearFields empties an entry but leaves it in the list; Clear is what removes the entries.
    EXPECT_EQ(enc.Count(), 2);
    enc.Clear();
    EXPECT_EQ(enc.Count(), 0);
}

TEST(CameraSettings, MessageFormRoundTripsWithoutTheSecondStrings)
{
    CONVIFUserConfig c;
    Sample(c);
    CKTMSG m(0, 20117, 0);
    c.Write(m);
    CONVIFUserConfig back;
    Fill(*back.Append(), "stale", "x", 9);  // reading replaces what was there
    CKTMSGReader r = m.Reader();
    ASSERT_EQ(back.Read(r), 1);
    // Nothing may be left over: the reader takes exactly what Write produced.
    EXPECT_EQ(r.GetRemaining(), 0);
    EXPECT_EQ(back.name.Compare("site"), 0);
    ASSERT_EQ(back.Count(), 2);
    ExpectRecord(back.At(0), "front door", "<DEFAULT>", 1, "");
    ExpectRecord(back.At(1), "garage", "admin", 2, "");
    EXPECT_TRUE(back.At(0)->IsDefault());

    // Every cut of the message fails and keeps only whole records.
    const uint8_t* payload = m.GetPayload();
    for (int n = 0; n < m.GetLength(); ++n) {
        CKTMSG cut(0, 20117, 0);
        // Length 0 is tested too, as a message to which no payload was added.
        if (n)
            cut.AddBytes(payload, n);
        CKTMSGReader cr = cut.Reader();
        CONVIFUserConfig partial;
        EXPECT_EQ(partial.Read(cr), 0) << n;
        // The second record ends the message, so any cut damages at least that one and at most the
        // first can be whole.
        EXPECT_LE(partial.Count(), 1) << n;
    }
}

TEST(CameraSettings, FileFormByVersion)
{
    CONVIFUserConfig c;
    Sample(c);
    struct Case {
        int version;
        const char* name;    // what the config name reads back as
        const char* second;  // the profile records' second strings
    } cases[] = {{531, "", "token-2"}, {532, "site", ""}, {812, "site", ""}, {813, "site", "token-2"}};
    // The versions sit on both sides of the two format changes: the config name arrives between
    // 531 and 532, the second profile strings between 812 and 813. The expectations are literals,
    // so moving either version constant makes a case fail.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.version);
        // A file of that version: the fields it did not have yet are not in it.
        CMemoryFile f(256, 256, 0);
        f.Open(2);
        if (k.version >= kCameraConfigNameVersion)
            f.WriteString(c.name);
        // The record count comes before the records, after the name if there is one.
        f.WriteInt(static_cast<int32_t>(2));
        for (int i = 0; i < 2; ++i) {
            const CONVIFUserSettings* r = c.At(i);
            f.WriteString(r->name1);
            f.WriteString(r->name2);
            f.WriteString(r->name3);
            f.WriteInt(r->value);
            f.WriteString(r->profile.first);
            if (k.version >= kCameraProfileSecondStringVersion)
                f.WriteString(r->profile.second);
            for (int32_t v : r->profile.values)
                f.WriteInt(v);
        }
        // Opening with 1 turns the file just written under mode 2 into one that is read from its
        // start.
        f.Open(1);
        CONVIFUserConfig back;
        ASSERT_EQ(back.Read(f, k.version), 1);
        EXPECT_EQ(back.name.Compare(k.name), 0);
        ASSERT_EQ(back.Count(), 2);
        ExpectRecord(back.At(0), "front door", "<DEFAULT>", 1, k.version >= 813 ? "token-2" : "");
        ExpectRecord(back.At(1), "garage", "admin", 2, k.version >= 813 ? "token-2" : "");
    }

    // The writer always writes both; read back at the current version it is the same.
    CMemoryFile f(256, 256, 0);
    f.Open(2);
    ASSERT_EQ(c.Write(f), 1);
    const unsigned full = f.GetDataSize();
    f.Open(1);
    CONVIFUserConfig back;
    ASSERT_EQ(back.Read(f, 900), 1);
    ExpectRecord(back.At(1), "garage", "admin", 2, "token-2");

    // A file cut inside the second record keeps the first.
    CMemoryFile cut(256, 256, 0);
    cut.Open(2);
    // A record ends with its profile values, so leaving off the last 6 bytes damages the second
    // record and does not reach the first.
    cut.WriteBytes(f.GetBlock(), static_cast<int>(full - 6));
    cut.Open(1);
    CONVIFUserConfig partial;
    EXPECT_EQ(partial.Read(cut, 900), 0);
    ASSERT_EQ(partial.Count(), 1);
    ExpectRecord(partial.At(0), "front door", "<DEFAULT>", 1, "token-2");
}
