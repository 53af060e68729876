/*
 * Checks the buffered disk file, its in-memory counterpart and the file that is written only on
 * close, along with the record format they use. Slurp, Spit and FileSize reach the disk without
 * these classes, so both the bytes written and the moment they arrive are checked independently.
 * Numbers are stored low byte first, and a string is a four-byte header followed by its text.
 * Where a test reads back what it wrote to disk, the writer is closed or goes out of scope first,
 * because small writes wait in a buffer.
 */
#include "foundation/KTFile.h"
#include "foundation/KTTime.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// A missing file gives an empty string, so tests that must tell missing from empty use FileSize.
std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces any earlier content, which lets the tests set up exact bytes, including damaged
// records.
void Spit(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary);
    out << data;
}

// Returns -1 when the file does not exist, as distinct from 0 for an empty one.
long FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

TEST(CKTFile, OpenModesAndClosedFile)
{
    ScratchDir dir;
    // Constructing the object only names the file; nothing can be read or written before Open.
    CKTFile f(dir.File("a.bin").c_str());
    char buf[4];
    EXPECT_EQ(f.Read(buf, 4), 0);  // closed
    EXPECT_EQ(f.Write("x", 1), 0);
    // The two seeks report differently: Seek gives 0 for success and -1 for failure, SeekPosition
    // gives the new position, and 0 on a closed file.
    EXPECT_EQ(f.Seek(0, SEEK_SET), -1);
    EXPECT_EQ(f.SeekPosition(0, SEEK_SET), 0);
    EXPECT_EQ(f.Open(0), 0);
    EXPECT_EQ(f.Open(4), 0);
    EXPECT_EQ(f.Open(CKTFile::kRead), 0);  // does not exist
    EXPECT_EQ(f.Exists(), 0);

    ASSERT_EQ(f.Open(CKTFile::kWrite), 1);
    // Reading zero bytes succeeds even though the file is open for writing.
    EXPECT_EQ(f.Read(buf, 0), 1);
    EXPECT_EQ(f.WriteInt(int32_t(0x04030201)), 1);
    f.Close();
    // The length is passed explicitly here and below, because a record may contain zero bytes that
    // would end a plain C string.
    EXPECT_EQ(Slurp(dir.File("a.bin")), std::string("\x01\x02\x03\x04", 4));
    struct stat st;
    ASSERT_EQ(stat(dir.File("a.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // created private
    ASSERT_EQ(f.Open(CKTFile::kAppend), 1);
    // -2 is 0xfffe in 16 bits, stored as fe ff after the four bytes already there.
    EXPECT_EQ(f.WriteShort(int16_t(-2)), 1);
    f.Close();
    EXPECT_EQ(Slurp(dir.File("a.bin")), std::string("\x01\x02\x03\x04\xfe\xff", 6));
    EXPECT_EQ(f.GetSize(), 6);
    EXPECT_EQ(f.Exists(), 1);

    // opening an open file closes it first (and is reported)
    ASSERT_EQ(f.Open(CKTFile::kRead), 1);
    EXPECT_EQ(f.Open(CKTFile::kRead), 1);
    int32_t v = 0;
    EXPECT_EQ(f.ReadInt(&v), 1);
    EXPECT_EQ(v, 0x04030201);
    int16_t s = 0;
    EXPECT_EQ(f.ReadShort(&s), 1);
    EXPECT_EQ(s, -2);
    v = 77;
    EXPECT_EQ(f.ReadInt(&v), 0);  // at the end: output untouched
    EXPECT_EQ(v, 77);
}

TEST(CKTFile, BufferBoundaries)
{
    ScratchDir dir;
    const std::string path = dir.File("b.bin");
    // onDiskBeforeClose is the size the file system should report while the object is still open.
    struct Case {
        int len;
        long onDiskBeforeClose;
    };
    // exactly the buffer size stays buffered; one byte more goes straight to the stream
    for (Case c : {Case{100, 0}, Case{5000, 0}, Case{5001, 5001}}) {
        CKTFile f(path.c_str());
        ASSERT_EQ(f.Open(CKTFile::kWrite), 1);
        std::string data(static_cast<size_t>(c.len), 'q');
        ASSERT_EQ(f.Write(data.data(), c.len), 1);
        // The position counts bytes still in the buffer: it is 100 while the file on disk is
        // empty.
        EXPECT_EQ(f.GetPosition(), c.len);
        if (c.onDiskBeforeClose) {
            // Flushing only in this case leaves the other two showing what Write alone puts on
            // disk.
            f.Flush();  // the direct write went through the C library's buffer
        }
        EXPECT_EQ(FileSize(path), c.onDiskBeforeClose) << c.len;
        f.Close();
        EXPECT_EQ(FileSize(path), c.len);
    }
}

TEST(CKTFile, ReadsSeeksAndSkips)
{
    ScratchDir dir;
    const std::string path = dir.File("c.txt");
    std::string data;
    // Letters in a fixed cycle make a read from the wrong offset visible unless it is off by a
    // multiple of 26. The single line feed at 7000 is the target for SkipPast.
    for (int i = 0; i < 12000; ++i)
        data.push_back(static_cast<char>('a' + i % 26));
    data[7000] = '\n';
    Spit(path, data);

    CKTFile f(path.c_str());
    ASSERT_EQ(f.Open(CKTFile::kRead), 1);
    char buf[16000];
    ASSERT_EQ(f.ReadBuffered(buf, 10), 1);
    EXPECT_EQ(std::string(buf, 10), data.substr(0, 10));
    EXPECT_EQ(f.GetPosition(), 10);
    // Seeking by 0 from the current place must not move it, although the stream underneath has
    // already read ahead of the 10 bytes handed out.
    EXPECT_EQ(f.Seek(0, SEEK_CUR), 0);
    EXPECT_EQ(f.SeekPosition(0, SEEK_CUR), 10);
    EXPECT_EQ(f.SeekPosition(5, SEEK_CUR), 15);   // inside the read-ahead
    EXPECT_EQ(f.SeekPosition(100, SEEK_SET), 100);
    ASSERT_EQ(f.Read(buf, 20), 1);  // read-ahead first, then the stream
    EXPECT_EQ(std::string(buf, 20), data.substr(100, 20));
    EXPECT_EQ(f.GetPosition(), 120);
    EXPECT_EQ(f.SeekPosition(6000, SEEK_CUR), 6120);  // beyond the read-ahead
    ASSERT_EQ(f.ReadBuffered(buf, 4), 1);
    EXPECT_EQ(std::string(buf, 4), data.substr(6120, 4));

    int count = 0;
    EXPECT_EQ(f.SkipPast('\n', &count), 1);
    // The count includes the line feed itself: bytes 6124 to 7000 make 877.
    EXPECT_EQ(count, 7000 - 6124 + 1);
    EXPECT_EQ(f.GetPosition(), 7001);
    EXPECT_EQ(f.SkipPast('\n', &count), 0);  // no more line feeds
    // A failed search still uses up the rest of the file, here 4999 bytes.
    EXPECT_EQ(count, 12000 - 7001);

    // For a disk file an offset from the end is negative, as with fseek; CMemoryFile counts the
    // other way.
    EXPECT_EQ(f.Seek(-10, SEEK_END), 0);
    EXPECT_EQ(f.ReadBuffered(buf, 11), 0);  // only 10 left
    EXPECT_EQ(f.Seek(0, SEEK_SET), 0);
    ASSERT_EQ(f.ReadBuffered(buf, 12000), 1);  // larger than the buffer
    EXPECT_EQ(std::string(buf, 12000), data);

    uint32_t sum = 0;
    for (unsigned char ch : data)
        sum += ch;
    // The sum covers the whole file although the position is at the end, and it works on a closed
    // file too.
    EXPECT_EQ(f.Checksum(), sum);
    CKTFile closed(path.c_str());
    EXPECT_EQ(closed.Checksum(), sum);
}

// The top bit of the header marks wide text, and the remaining bits count bytes, not characters:
// wide "abc" is 6 with the top bit set.
TEST(CKTFile, StringRecords)
{
    ScratchDir dir;
    const std::string path = dir.File("s.bin");
    {
        // The inner scope closes the file before Slurp looks at it.
        CKTFile f(path.c_str());
        ASSERT_EQ(f.Open(CKTFile::kWrite), 1);
        EXPECT_EQ(f.WriteString(CKTString("abc")), 1);
        EXPECT_EQ(f.WriteString(CKTString(L"abc")), 1);
        EXPECT_EQ(f.WriteString(CKTString(KT_NARROW)), 1);
        EXPECT_EQ(f.WriteString(CKTString(KT_WIDE)), 1);
        // The compact form stores wide text as 8-bit when the characters fit, so "xy" takes two
        // bytes, while the euro sign stays wide.
        EXPECT_EQ(f.WriteStringCompact(CKTString(L"xy")), 1);
        EXPECT_EQ(f.WriteStringCompact(CKTString(L"\u20ac")), 1);
    }
    // Literals are split after \x80 because a hex escape would otherwise swallow the following
    // letter a.
    const std::string want = std::string("\x03\0\0\0abc", 7) + std::string("\x06\0\0\x80" "a\0b\0c\0", 10) +
                             std::string("\0\0\0\0", 4) + std::string("\0\0\0\x80", 4) +
                             std::string("\x02\0\0\0xy", 6) + std::string("\x02\0\0\x80\xac\x20", 6);
    EXPECT_EQ(Slurp(path), want);

    CKTFile f(path.c_str());
    ASSERT_EQ(f.Open(CKTFile::kRead), 1);
    CKTString s;
    ASSERT_EQ(f.ReadString(&s), 1);
    EXPECT_TRUE(s.IsNarrow());
    EXPECT_STREQ(s.GetNarrow(), "abc");
    ASSERT_EQ(f.ReadString(&s), 1);
    EXPECT_TRUE(s.IsWide());
    EXPECT_STREQ(s.GetWide(), L"abc");
    // A null target skips a record: this passes over the empty narrow string, and the next read
    // gets the empty wide one.
    ASSERT_EQ(f.ReadString(nullptr), 1);
    ASSERT_EQ(f.ReadString(&s), 1);
    EXPECT_TRUE(s.IsEmpty());
    ASSERT_EQ(f.ReadString(&s), 1);
    EXPECT_STREQ(s.GetNarrow(), "xy");
    ASSERT_EQ(f.ReadString(&s), 1);
    EXPECT_STREQ(s.GetWide(), L"\u20ac");
    EXPECT_EQ(f.ReadString(&s), 0);  // the end
}

TEST(CKTFile, HostileStringHeaders)
{
    // The consumed count is checked only when result is 1; failing cases carry -1 there. The
    // trailing Z in some inputs is a byte that must stay unread.
    struct Case {
        std::string bytes;
        int result;
        int kindBefore;  // KT_NARROW or KT_WIDE
        bool wideAfter;
        std::wstring text;
        int consumed;
    };
    // Worked headers: a9 61 is 0x61a9 = 25001, just over the limit, and 20 4e is 0x4e20 = 20000,
    // which together with the four header bytes makes 20004 consumed. A wide count of 5 holds 5 /
    // 2 = 2 characters.
    const std::vector<Case> cases = {
        // odd wide count: two characters, five text bytes consumed
        {std::string("\x05\0\0\x80" "a\0b\0c", 9) + "Z", 1, KT_NARROW, true, L"ab", 9},
        // count 0 and a count above 25000 keep the kind and consume only the header
        {std::string("\0\0\0\0Z", 5), 1, KT_NARROW, false, L"", 4},
        {std::string("\x00\x00\x00\x80Z", 5), 1, KT_WIDE, true, L"", 4},
        {std::string("\xa9\x61\0\0Z", 5), 1, KT_NARROW, false, L"", 4},
        {std::string("\xa9\x61\0\x80Z", 5), 1, KT_WIDE, true, L"", 4},
        // too long for a string (20000 bytes of 8-bit text): empty, never partial
        {std::string("\x20\x4e\0\0", 4) + std::string(20000, 'x'), 1, KT_NARROW, false, L"", 20004},
        // shorter than announced
        {std::string("\x0a\0\0\0abc", 7), 0, KT_NARROW, false, L"", -1},
        {std::string("\x01\0", 2), 0, KT_NARROW, false, L"", -1},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.consumed);
        const std::string path = dir.File("h.bin");
        Spit(path, c.bytes);
        CKTFile f(path.c_str());
        ASSERT_EQ(f.Open(CKTFile::kRead), 1);
        // The string begins in a chosen kind because some headers must leave that kind unchanged.
        CKTString s(c.kindBefore == KT_NARROW ? KT_NARROW : KT_WIDE);
        EXPECT_EQ(f.ReadString(&s), c.result);
        if (c.result) {
            EXPECT_EQ(s.IsWide() != 0, c.wideAfter);
            EXPECT_STREQ(s.GetWide(), c.text.c_str());
            // Even when the text is given up, the position has to be exact, or the next record
            // would be read from the wrong place.
            EXPECT_EQ(f.GetPosition(), c.consumed);
        } else {
            EXPECT_TRUE(s.IsEmpty());
        }
    }
}

TEST(CKTFile, TimeRecordAndFileKinds)
{
    ScratchDir dir;
    const std::string path = dir.File("t.bin");
    CKTTime t;
    // The record is eight 16-bit numbers, low byte first: year, month, weekday, day, hour, minute,
    // second and a final zero. The year 2024 is 0x07e8, stored as e8 07. The weekday counts from
    // Monday as 0 and is worked out from the date.
    t.Set(2024, 3, 0, 17, 14, 5, 9, 0, 1);
    {
        CKTFile f(path.c_str());
        ASSERT_EQ(f.Open(CKTFile::kWrite), 1);
        EXPECT_EQ(f.WriteTime(t), 1);
    }
    // 17 March 2024 was a Sunday (6)
    EXPECT_EQ(Slurp(path), std::string("\xe8\x07\x03\0\x06\0\x11\0\x0e\0\x05\0\x09\0\0\0", 16));
    CKTFile f(path.c_str());
    ASSERT_EQ(f.Open(CKTFile::kRead), 1);
    CKTTime back;
    ASSERT_EQ(f.ReadTime(&back), 1);
    EXPECT_EQ(back.GetYear(), 2024);
    EXPECT_EQ(back.GetDay(), 17);
    EXPECT_EQ(back.GetMinute(), 5);
    EXPECT_EQ(back.GetSecond(), 9);

    struct Kind {
        const char* path;
        int kind;
    };
    // Only the name matters; these files are never created. The extension follows the last dot and
    // its case is ignored, so "v.1/file.GIF" counts as gif, while "jpeg" is not recognised
    // although "jpg" is.
    for (Kind k : {Kind{"x/photo.jpg", 1}, Kind{"index.html", 2}, Kind{"a.jpeg", 0}, Kind{"s.Au", 3},
                   Kind{"noext", 0}, Kind{"v.1/file.GIF", 5}, Kind{"p.apk", 6}, Kind{"b.bin", 7}}) {
        CKTFile file(k.path);
        EXPECT_EQ(file.GetFileKind(), k.kind) << k.path;
    }

    // the modification time comes from the file system
    CKTFile m(path.c_str());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(m.GetModifiedTime().GetTime(), st.st_mtime);
    // a missing file has no size and says so on standard output
    CKTFile missing(dir.File("none").c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(missing.GetSize(), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Bad stat on file "), std::string::npos);
}

TEST(CMemoryFile, GrowthReadsAndSeeks)
{
    // Capacity grows in steps of the second argument: asking for 10 gives 1024, and the 1025th
    // byte takes it to 2048.
    CMemoryFile m(10, 1024, 0);
    EXPECT_EQ(m.GetCapacity(), 1024u);
    std::vector<uint8_t> data(1025, 7);
    ASSERT_EQ(m.Write(data.data(), 1025), 1);
    EXPECT_EQ(m.GetCapacity(), 2048u);
    EXPECT_EQ(m.GetSize(), 1025);
    EXPECT_EQ(m.IsOpen(), 1);

    m.SeekPosition(3, SEEK_SET);
    // 3 - 5 would lie before the start; the result is 0, not a negative position.
    EXPECT_EQ(m.SeekPosition(-5, SEEK_CUR), 0);
    m.SeekPosition(10, SEEK_SET);
    EXPECT_EQ(m.SeekPosition(-5, SEEK_CUR), 5);
    // From the end, a positive offset counts backwards: 1025 - 25 = 1000.
    EXPECT_EQ(m.SeekPosition(25, SEEK_END), 1000);
    EXPECT_EQ(m.SeekPosition(5000, SEEK_END), 0);

    uint8_t buf[32];
    m.SeekPosition(1020, SEEK_SET);
    EXPECT_EQ(m.ReadOverrun(), 0);
    // 1020 + 6 is one past the 1025 bytes held, so the whole read is refused rather than cut
    // short. The 5 bytes that do fit can still be read afterwards.
    EXPECT_EQ(m.Read(buf, 6), 0);  // passes the data: nothing copied, position kept
    EXPECT_EQ(m.GetPosition(), 1020);
    EXPECT_EQ(m.ReadOverrun(), 1);
    EXPECT_EQ(m.Read(buf, 5), 1);
    EXPECT_EQ(m.ReadOverrun(), 1);  // stays set
    // Opening again goes back to the start and keeps the contents.
    EXPECT_EQ(m.Open(CKTFile::kRead), 1);
    EXPECT_EQ(m.GetPosition(), 0);

    // typed values through the same interface
    CMemoryFile t(0, 16, 0);
    // No seek is needed between these writes and the reads below: writing appends and leaves the
    // read position at the start.
    t.WriteInt(uint32_t(0xdeadbeef));
    t.WriteRect16(1, -2, 3, -4);
    t.WriteString(CKTString("hi"));
    int16_t a, b, c, d;
    uint32_t v;
    CKTString s;
    EXPECT_EQ(t.ReadInt(&v), 1);
    EXPECT_EQ(v, 0xdeadbeefu);
    EXPECT_EQ(t.ReadRect16(&a, &b, &c, &d), 1);
    EXPECT_EQ(b, -2);
    EXPECT_EQ(d, -4);
    EXPECT_EQ(t.ReadString(&s), 1);
    EXPECT_STREQ(s.GetNarrow(), "hi");
    // the block is open to readers that fill it directly, within its capacity
    EXPECT_EQ(t.SetDataSize(t.GetCapacity() + 1), 0);
}

TEST(CMemoryFile, DeclaredSize)
{
    // The third argument announces a total of 100 bytes. GetSize reports that total although only
    // 10 have been written, and the file counts as complete once the position reaches it.
    CMemoryFile m(0, 1024, 100);
    std::vector<uint8_t> data(10, 1);
    m.Write(data.data(), 10);
    EXPECT_EQ(m.GetSize(), 100);
    EXPECT_EQ(m.IsComplete(), 0);
    m.SeekPosition(100, SEEK_SET);
    EXPECT_EQ(m.IsComplete(), 1);
    CMemoryFile none(0, 1024, 0);
    // With no size announced, the file does not count as complete.
    EXPECT_EQ(none.IsComplete(), 0);
}

TEST(CDelayWriteFile, WritesInOnePieceAndKeepsTheOldFileOnFailure)
{
    ScratchDir dir;
    const std::string path = dir.File("servers.txt");
    {
        CDelayWriteFile w(path.c_str());
        // Reading is refused; this class only collects data for writing.
        EXPECT_EQ(w.Open(CKTFile::kRead), 0);
        EXPECT_EQ(w.Open(CKTFile::kWrite), 1);
    }
    EXPECT_EQ(FileSize(path), -1);  // never written to: no file

    {
        CDelayWriteFile w(path.c_str());
        ASSERT_EQ(w.Open(CKTFile::kWrite), 1);
        w.WriteBytes("one\n", 4);
        EXPECT_EQ(FileSize(path), -1);  // nothing before the close
        w.Close();
        EXPECT_EQ(Slurp(path), "one\n");
        // No new Open is needed after Close. The destructor writes the data out, and it replaces
        // the old content instead of adding to it.
        w.WriteBytes("two\n", 4);  // collects anew
    }
    EXPECT_EQ(Slurp(path), "two\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // a write that cannot happen leaves the old file as it was and keeps the data
    if (geteuid() != 0) {
        // The file itself stays writable and only its directory is locked, so the failure shows
        // that the new content arrives through a new directory entry. The superuser ignores these
        // permission bits, hence the test above.
        chmod(dir.Path().c_str(), 0500);
        CDelayWriteFile w(path.c_str());
        w.Open(CKTFile::kWrite);
        w.WriteBytes("three\n", 6);
        EXPECT_EQ(w.WriteOut(), 0);
        EXPECT_EQ(w.GetDataSize(), 6u);
        // The directory is opened again before the retry, which succeeds with the data kept from
        // the failed attempt.
        chmod(dir.Path().c_str(), 0700);
        EXPECT_EQ(Slurp(path), "two\n");
        EXPECT_EQ(w.WriteOut(), 1);
        EXPECT_EQ(Slurp(path), "three\n");
    }
    // a target that is a directory cannot be replaced: the write fails cleanly
    const std::string sub = dir.File("sub");
    mkdir(sub.c_str(), 0700);
    EXPECT_EQ(WriteFileReplacing(sub.c_str(), "x", 1), 0);
    CKTString subPath(sub.c_str());
    // Looks inside the target directory: the failed write must not have left a file there.
    CKTFileFinder finder(subPath, CKTString("*.*"), 0);
    FileFindEntry e;
    int left = 0;
    while (finder.FindNextFile(&e))
        ++left;
    EXPECT_EQ(left, 0);
}

}  // namespace
