/*
 * Pins down how CKTString behaves while it holds either 8-bit or wide text. The kind is part of
 * the state: reading, appending, trimming or comparing can convert the object in place, so many
 * tests check the kind next to the text. Conversion to 8-bit fails for codes the target cannot
 * hold, and the string then stays wide. A size ceiling applies to construction, appending,
 * formatting and direct buffers alike. Empty strings can sit on a shared buffer, which must be
 * replaced by a private one before anyone writes.
 */
#include "foundation/Debug.h"
#include "foundation/KTString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds the result from the length and not from the terminator, so embedded null characters take
// part in comparisons.
std::wstring W(CKTString& s)
{
    return std::wstring(s.GetWide(), static_cast<size_t>(s.GetLength()));
}

TEST(KTString, DefaultIsEmptyWideOnTheSharedBuffer)
{
    CKTString s;
    EXPECT_TRUE(s.IsWide());
    EXPECT_EQ(s.GetLength(), 0);
    // The size is in bytes and includes the terminator: one 4-byte wide character here, one byte
    // for the 8-bit string below.
    EXPECT_EQ(s.GetSize(), 4);
    EXPECT_TRUE(s.UsesSharedEmpty());
    CKTString n(KT_NARROW);
    EXPECT_TRUE(n.IsNarrow());
    EXPECT_EQ(n.GetSize(), 1);
    EXPECT_TRUE(n.UsesSharedEmpty());
    EXPECT_NE(s.GetData(), n.GetData());
}

TEST(KTString, IntConstructorIsDecimalText)
{
    // A number is turned into its text; it is neither a length nor a character code. Doubles get
    // six decimals.
    CKTString s(1);
    EXPECT_TRUE(s.IsNarrow());
    EXPECT_STREQ(s.GetNarrow(), "1");
    EXPECT_STREQ(CKTString(-42).GetNarrow(), "-42");
    EXPECT_STREQ(CKTString(1.5).GetNarrow(), "1.500000");
}

TEST(KTString, CeilingOnConstructionAppendAndFormat)
{
    // The ceiling is 20000 bytes with the terminator: 19999 + 1 for 8-bit text, and (4999 + 1) * 4
    // for wide text.
    std::string ok(19999, 'a'), tooLong(20000, 'a');
    EXPECT_EQ(CKTString(ok.c_str()).GetLength(), 19999);
    CKTString refused(tooLong.c_str());
    EXPECT_TRUE(refused.IsNarrow());
    EXPECT_EQ(refused.GetLength(), 0);

    std::wstring wok(4999, L'b'), wlong(5000, L'b');
    EXPECT_EQ(CKTString(wok.c_str()).GetLength(), 4999);
    EXPECT_EQ(CKTString(wlong.c_str()).GetLength(), 0);

    CKTString s(std::string(19998, 'x').c_str());
    // 19998 + 2 would pass the ceiling, so the append returns 0 and keeps the old text. A refused
    // Format, in contrast, leaves the string empty.
    EXPECT_EQ(s.Append("yz"), 0);
    EXPECT_EQ(s.GetLength(), 19998);
    EXPECT_EQ(s.Append("y"), 1);
    EXPECT_EQ(s.GetLength(), 19999);

    CKTString f;
    EXPECT_EQ(f.Format("%s", tooLong.c_str()), 0);
    EXPECT_EQ(f.GetLength(), 0);
    EXPECT_TRUE(f.IsNarrow());
    EXPECT_EQ(f.Format("%s", ok.c_str()), 19999);

    // The limit applies to the joined text: 19999 + 1 is refused as a whole and not cut, while
    // 19998 + 1 just fits.
    CKTString a(ok.c_str(), "b");
    EXPECT_EQ(a.GetLength(), 0);
    CKTString b(std::string(19998, 'a').c_str(), "b");
    EXPECT_EQ(b.GetLength(), 19999);
}

TEST(KTString, NarrowFormatAcrossTheStackLimit)
{
    // The lengths lie closely on both sides of the limit, with one far beyond it. The text must
    // come out complete whichever path builds it.
    for (int len : {253, 254, 255, 256, 1000}) {
        std::string text(static_cast<size_t>(len), 'q');
        CKTString s;
        EXPECT_EQ(s.Format("%s", text.c_str()), len);
        EXPECT_EQ(std::string(s.GetNarrow()), text) << len;
    }
}

TEST(KTString, WideFormat)
{
    CKTString s;
    EXPECT_EQ(s.Format(L"%s", L"wide text"), 9);
    EXPECT_TRUE(s.IsWide());
    EXPECT_EQ(W(s), L"wide text");
    // In a wide format %s is handled as %ls, even after another percent sign. The format thus acts
    // as %%ls and prints three characters.
    EXPECT_EQ(s.Format(L"%%s"), 3);
    EXPECT_EQ(W(s), L"%ls");
    EXPECT_EQ(s.Format(L"[%5s]", "ab"), 7);  // a width keeps 8-bit text
    EXPECT_EQ(W(s), L"[   ab]");
    EXPECT_EQ(s.Format(L"%d:%02d", 3, 7), 4);
    EXPECT_EQ(W(s), L"3:07");

    // Wide formatting has a lower limit than construction: 4862 characters pass, 4863 return 0 and
    // empty the string. The 300-character call afterwards shows that the object remains usable.
    std::wstring longest(4862, L'w'), tooLong(4863, L'w');
    EXPECT_EQ(s.Format(L"%s", longest.c_str()), 4862);
    EXPECT_EQ(W(s), longest);
    EXPECT_EQ(s.Format(L"%s", tooLong.c_str()), 0);
    EXPECT_EQ(s.GetLength(), 0);
    std::wstring mid(300, L'm');
    EXPECT_EQ(s.Format(L"%s", mid.c_str()), 300);
}

TEST(KTString, KindConversions)
{
    CKTString s;
    s.Append(L"x\u00fe");  // 254
    // GetNarrow converts the object itself, not a copy. Code 254 is the highest it accepts.
    EXPECT_STREQ(s.GetNarrow(), "x\xfe");
    EXPECT_TRUE(s.IsNarrow());

    CKTString t(L"y\u00ff");  // 255 does not convert
    // A failed conversion returns empty text but keeps the wide contents, so ToNarrow8, which does
    // accept 255, can still convert them.
    EXPECT_STREQ(t.GetNarrow(), "");
    EXPECT_TRUE(t.IsWide());
    EXPECT_EQ(t.ToNarrow(), 0);
    EXPECT_EQ(t.ToNarrow8(), 1);
    EXPECT_STREQ(t.GetNarrow(), "y\xff");

    CKTString u("\xe9t\xe9");
    EXPECT_EQ(W(u), L"\u00e9t\u00e9");  // bytes map to the same code

    CKTString w(L"abc");
    w.Append("");  // appending "" converts to 8-bit and changes nothing else
    EXPECT_TRUE(w.IsNarrow());
    EXPECT_STREQ(w.GetNarrow(), "abc");
}

TEST(KTString, AssignmentKeepsTheTargetKind)
{
    CKTString wide;
    // Assignment converts the new text to the kind the target already has, instead of taking over
    // the kind of the source.
    wide = "abc";
    EXPECT_TRUE(wide.IsWide());
    EXPECT_EQ(W(wide), L"abc");

    CKTString narrow("x");
    narrow = L"d\u00e9f";
    EXPECT_TRUE(narrow.IsNarrow());
    // The literal is split because f is a hex digit and would otherwise be read as part of the
    // escape.
    EXPECT_STREQ(narrow.GetNarrow(), "d\xe9" "f");
    narrow = L"\u05d0";  // above 254: empty, stays 8-bit
    EXPECT_TRUE(narrow.IsNarrow());
    EXPECT_EQ(narrow.GetLength(), 0);

    CKTString n2("abc");
    // A null pointer acts as empty text and does not change the kind.
    n2 = static_cast<const char*>(nullptr);
    EXPECT_TRUE(n2.IsNarrow());
    EXPECT_EQ(n2.GetLength(), 0);
}

TEST(KTString, SelfAssignmentAndAliasedAssignment)
{
    CKTString s("keep me");
    CKTString& alias = s;
    s = alias;
    EXPECT_STREQ(s.GetNarrow(), "keep me");
    // The source lies inside the buffer being replaced, so the text must be copied before that
    // buffer is released or overwritten.
    s = s.GetNarrow() + 5;  // a pointer into its own buffer
    EXPECT_STREQ(s.GetNarrow(), "me");
    CKTString w(L"wide");
    w = w.GetWide() + 1;
    EXPECT_EQ(W(w), L"ide");
    CKTString copy(s);
    copy = copy;
    EXPECT_STREQ(copy.GetNarrow(), "me");
}

TEST(KTString, SetRaw)
{
    CKTString s;
    // The arguments are an 8-bit flag, the size in bytes with the terminator, and the data. "abc"
    // therefore needs 4.
    EXPECT_EQ(s.SetRaw(1, 4, "abc"), 1);
    EXPECT_STREQ(s.GetNarrow(), "abc");
    EXPECT_EQ(s.SetRaw(1, 1, ""), 1);
    EXPECT_TRUE(s.UsesSharedEmpty());
    EXPECT_EQ(s.SetRaw(0, 0, nullptr), 0);
    EXPECT_TRUE(s.IsWide());
    // One byte over the ceiling: the call fails and empties the string, yet the kind still follows
    // the flag.
    EXPECT_EQ(s.SetRaw(1, 20001, "x"), 0);
    EXPECT_TRUE(s.IsNarrow());
    EXPECT_EQ(s.GetLength(), 0);
    // A missing terminator in the caller's bytes is supplied.
    EXPECT_EQ(s.SetRaw(1, 3, "xyz"), 1);
    // With a size of 3 the last byte is used for the terminator, so z is lost.
    EXPECT_STREQ(s.GetNarrow(), "xy");
    const wchar_t wide[] = L"hi";
    // Two characters and the terminator at 4 bytes each make 12.
    EXPECT_EQ(s.SetRaw(0, 12, wide), 1);
    EXPECT_EQ(W(s), L"hi");
}

TEST(KTString, DirectBufferWriting)
{
    CKTString s;
    char* buf = s.GetBuffer(10);
    ASSERT_NE(buf, nullptr);
    EXPECT_TRUE(s.IsNarrow());
    // Until ReleaseBuffer is called, the length is the requested one and not that of the text
    // written.
    EXPECT_EQ(s.GetLength(), 10);
    memcpy(buf, "abc", 4);
    // With -1 the length is found from the terminator, so the caller must have written one; the
    // memcpy of 4 bytes includes it.
    s.ReleaseBuffer(-1);
    EXPECT_EQ(s.GetLength(), 3);
    EXPECT_STREQ(s.GetNarrow(), "abc");
    s.ReleaseBuffer(0);
    EXPECT_TRUE(s.UsesSharedEmpty());

    // The shared empty buffer is never handed out for writing.
    CKTString e(KT_NARROW);
    char* p = e.GetBuffer(0);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(e.UsesSharedEmpty());

    CKTString t("abcdef");
    unsigned long before = AssertionCount();
    t.GetBuffer(3);        // already covered: the same buffer
    t.ReleaseBuffer(100);  // beyond the extent: reported, cut to the last position
    EXPECT_GT(AssertionCount(), before);
    EXPECT_STREQ(t.GetNarrow(), "abcdef");

    CKTString w;
    // Room for four characters plus the terminator, which wcscpy also writes.
    wchar_t* wb = w.GetBufferW(4);
    ASSERT_NE(wb, nullptr);
    wcscpy(wb, L"four");
    w.ReleaseBuffer();
    EXPECT_EQ(W(w), L"four");

    CKTString at;
    // The returned pointer is writable, so even an empty string must first get a buffer of its
    // own.
    wchar_t* first = at.GetWideAt(0);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(at.UsesSharedEmpty());
    // For "ab" position 2 is the terminator and 3 lies beyond it. The next check shows that an
    // 8-bit string yields null at any rate for position 0.
    EXPECT_EQ(CKTString(L"ab").GetWideAt(3), nullptr);
    EXPECT_EQ(CKTString("ab").GetWideAt(0), nullptr);

    EXPECT_EQ(CKTString().GetBuffer(20000), nullptr);
    EXPECT_EQ(CKTString().GetBufferW(5000), nullptr);
    EXPECT_NE(CKTString().GetBufferW(4999), nullptr);
}

TEST(KTString, Substrings)
{
    CKTString s("hello");
    // An empty result is a default string and therefore wide, although the source is 8-bit.
    // Results with text keep the kind of the source.
    CKTString m = s.Mid(1, 0);
    EXPECT_TRUE(m.IsWide());
    EXPECT_EQ(m.GetLength(), 0);
    EXPECT_TRUE(s.Mid(5, 2).IsWide());
    EXPECT_EQ(s.Mid(5, 2).GetLength(), 0);
    // The count is cut to what is left after the start: 5 - 1 = 4 characters.
    CKTString mid = s.Mid(1, 100);
    EXPECT_TRUE(mid.IsNarrow());
    EXPECT_STREQ(mid.GetNarrow(), "ello");
    CKTString l = s.Left(100);
    EXPECT_STREQ(l.GetNarrow(), "hello");
    CKTString r = s.Right(3);
    EXPECT_STREQ(r.GetNarrow(), "llo");
    CKTString wr = CKTString(L"wide").Right(100);
    EXPECT_TRUE(wr.IsWide());
    EXPECT_EQ(W(wr), L"wide");
    EXPECT_EQ(s.Left(-1).GetLength(), 0);
    EXPECT_EQ(s.Mid(-1, 2).GetLength(), 0);
    EXPECT_EQ(s.Mid(1, -2).GetLength(), 0);
}

TEST(KTString, Searching)
{
    CKTString s("abcabc");
    // A negative start counts as 0. A start at or beyond the length finds nothing.
    EXPECT_EQ(s.Find('b', -5), 1);
    EXPECT_EQ(s.Find('b', 2), 4);
    EXPECT_EQ(s.Find('z', 0), -1);
    EXPECT_EQ(s.Find('a', 6), -1);
    EXPECT_EQ(s.Find('a', 99), -1);
    EXPECT_EQ(CKTString(KT_NARROW).Find('a', 0), -1);
    EXPECT_EQ(CKTString().Find('a', 0), -1);
    EXPECT_EQ(s.ReverseFind('a'), 3);
    EXPECT_EQ(s.Find("ca", 0), 2);
    EXPECT_EQ(s.Find("bc", 2), 4);
    EXPECT_EQ(s.Find("zz", 0), -1);
    CKTString hi("\xe9x");
    EXPECT_EQ(hi.Find(0xe9, 0), 0);
    // As a signed char this value is negative, while the call above passes 233. Both must match
    // the same byte.
    EXPECT_EQ(hi.Find(static_cast<char>(0xe9), 0), 0);
    CKTString w(L"\u05d0b");
    EXPECT_EQ(w.Find(0x5d0, 0), 0);
    // An 8-bit search text requires the string to become 8-bit first. Code 0x5d0 prevents that, so
    // the search fails and the string is left wide.
    EXPECT_EQ(w.Find("b", 0), -1);  // cannot become 8-bit
    EXPECT_TRUE(w.IsWide());
}

TEST(KTString, NumericText)
{
    EXPECT_TRUE(CKTString("-12.5%").IsNumeric());
    // Empty text contains no character that could be rejected, so it counts as numeric.
    EXPECT_TRUE(CKTString("").IsNumeric());
    EXPECT_TRUE(CKTString("3kHz").IsNumeric());
    EXPECT_FALSE(CKTString("12b").IsNumeric());
    EXPECT_TRUE(CKTString(L"20\u00b0").IsNumeric());
    EXPECT_FALSE(CKTString("20\xb0").IsNumeric());  // 8-bit bytes go in as signed values
}

TEST(KTString, Trimming)
{
    CKTString s("  xx  ");
    s.TrimLeft(" ");
    EXPECT_STREQ(s.GetNarrow(), "xx  ");
    s.TrimRight(" ");
    EXPECT_STREQ(s.GetNarrow(), "xx");
    CKTString all("abab");
    // The argument is a set of characters, not a prefix, so the alternating letters are all
    // removed.
    all.TrimLeft("ab");
    EXPECT_EQ(all.GetLength(), 0);
    CKTString wall(L"abab");
    wall.TrimRight(L"ab");
    EXPECT_EQ(wall.GetLength(), 0);
    CKTString n("x..");
    // A wide set turns the 8-bit string wide before trimming.
    n.TrimRight(L".");
    EXPECT_TRUE(n.IsWide());
    EXPECT_EQ(W(n), L"x");
    CKTString locked(L"\u05d0 ");
    // The reverse conversion is impossible here, so nothing is trimmed and the length stays 2.
    locked.TrimRight(" ");
    EXPECT_TRUE(locked.IsWide());
    EXPECT_EQ(locked.GetLength(), 2);
}

TEST(KTString, CaseMappingAndFilters)
{
    CKTString s("Mixed \xe9 Case");
    s.MakeUpper();
    // Case mapping leaves the byte 0xe9 alone; the letters around it change.
    EXPECT_STREQ(s.GetNarrow(), "MIXED \xe9 CASE");
    s.MakeLower();
    EXPECT_STREQ(s.GetNarrow(), "mixed \xe9 case");
    CKTString f("value %d of %s");
    // The letter after a percent sign keeps its case, since %D or %S would no longer be the same
    // conversion.
    f.MakeUpperKeepFormat();
    EXPECT_STREQ(f.GetNarrow(), "VALUE %d OF %s");
    CKTString w(L"abc");
    w.MakeUpper();
    EXPECT_TRUE(w.IsWide());
    EXPECT_EQ(W(w), L"ABC");
    CKTString a("a-b_1 \xe9!");
    a.KeepAlphaNumeric();
    EXPECT_STREQ(a.GetNarrow(), "ab1");
    CKTString r("a.b.c");
    r.Replace('.', '/');
    EXPECT_STREQ(r.GetNarrow(), "a/b/c");
    CKTString rev("abc");
    rev.Reverse();
    EXPECT_STREQ(rev.GetNarrow(), "cba");
}

TEST(KTString, UrlDecode)
{
    struct Case {
        const char* in;
        bool keepPlus;
        std::wstring out;
    };
    // In the first case %41 becomes A, %u00e9 becomes one character, and the plus becomes a space
    // unless keepPlus is set. An escape cut short by the end stays as text, while %zz has its full
    // length but no hex digits and yields a null character.
    const Case cases[] = {
        {"a%41%u00e9+b", false, L"aA\u00e9 b"},
        {"a%41%u00e9+b", true, L"aA\u00e9+b"},
        {"100%", false, L"100%"},
        {"%4", false, L"%4"},
        {"%u12", false, std::wstring{L'\0', L'2'}},  // too short for %u: "u1" does not parse as hex
        {"%zz", false, std::wstring(1, L'\0')},
        {"", false, L""},
    };
    for (const Case& c : cases) {
        CKTString s(c.in);
        s.UrlDecode(c.keepPlus);
        EXPECT_TRUE(s.IsWide()) << c.in;
        // Decoded text may contain null characters, so the length has to be passed explicitly.
        EXPECT_EQ(std::wstring(s.GetWide(), static_cast<size_t>(s.GetLength())), c.out) << c.in;
    }
}

TEST(KTString, Ranges)
{
    const char text[] = "hello world";
    CKTString s;
    // The end is exclusive: positions 6 to 10 are copied.
    s.SetFromRange(text + 6, text + 11);
    EXPECT_STREQ(s.GetNarrow(), "world");
    // An end before the start is ignored and the previous text remains.
    s.SetFromRange(text + 5, text + 2);
    EXPECT_STREQ(s.GetNarrow(), "world");
    const wchar_t wtext[] = L"wide";
    s.SetFromRangeW(wtext, wtext + 2);
    EXPECT_EQ(W(s), L"wi");
}

TEST(KTString, ReorderRightToLeft)
{
    struct Case {
        std::wstring in, out;
    };
    // The result is as if the text were reversed and each Latin run then turned back. In the last
    // case ab, alef, cd, bet becomes bet, cd, alef, ab. Text without Hebrew letters is unchanged.
    const Case cases[] = {
        {L"\u05d0AB", L"AB\u05d0"},
        {L"AB", L"AB"},
        {L"\u05d0\u05d1", L"\u05d1\u05d0"},
        {L"ab\u05d0cd\u05d1", L"\u05d1cd\u05d0ab"},
    };
    for (const Case& c : cases) {
        CKTString s(c.in.c_str());
        s.ReorderRightToLeft();
        EXPECT_EQ(W(s), c.out);
    }
    CKTString n("AB");
    n.ReorderRightToLeft();
    EXPECT_TRUE(n.IsNarrow());
}

TEST(KTString, Comparing)
{
    CKTString n("abc"), w(L"abc");
    // Strings of different kinds are compared by their characters, so equal text gives 0 in both
    // directions.
    EXPECT_EQ(n.Compare(w), 0);
    EXPECT_EQ(w.Compare(n), 0);
    EXPECT_EQ(w.Compare("abc"), 0);
    EXPECT_EQ(n.Compare(L"abc"), 0);
    EXPECT_LT(n.Compare("abd"), 0);
    EXPECT_GT(CKTString(L"b").Compare("a"), 0);
    CKTString hebrew(L"\u05d0");
    EXPECT_NE(hebrew.Compare("a"), 0);
    // The Hebrew argument has no 8-bit form, and the comparison then reports -1.
    EXPECT_EQ(CKTString("a").Compare(hebrew), -1);

    CKTString upper("ABC");
    EXPECT_EQ(upper.CompareNoCase("abc"), 0);
    EXPECT_TRUE(upper.IsNarrow());
    CKTString wupper(L"ABC");
    EXPECT_EQ(wupper.CompareNoCase(CKTString(L"abc")), 0);
    // Comparing without case has a side effect: the wide receiver was converted to 8-bit. The
    // Hebrew string below cannot be converted, so it gives -1 and stays wide.
    EXPECT_TRUE(wupper.IsNarrow());
    EXPECT_EQ(hebrew.CompareNoCase("a"), -1);
    EXPECT_TRUE(hebrew.IsWide());
}

TEST(KTString, MoveLeavesAnEmptyWideString)
{
    CKTString a("text");
    CKTString b(std::move(a));
    EXPECT_STREQ(b.GetNarrow(), "text");
    // The source had held 8-bit text, but after the move it is back in the default state and can
    // be used again.
    EXPECT_TRUE(a.IsWide());
    EXPECT_EQ(a.GetLength(), 0);
    CKTString c;
    c = std::move(b);
    EXPECT_STREQ(c.GetNarrow(), "text");
}

TEST(KTXString, IsEightBitCopyOfLiteral)
{
    CKTXString x("%d Min");
    EXPECT_TRUE(x.IsNarrow());
    // The text is stored as it stands; %d is not expanded.
    EXPECT_STREQ(x.GetNarrow(), "%d Min");
}

} // namespace
