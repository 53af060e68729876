// The resource cache: file names, the scan behind the session-start id list, saves and the
// loads that delete what does not parse.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Budgets.h"
#include "foundation/Debug.h"
#include "ui/ResourceManager.h"
#include "ui/store_test_util.h"
#include "trace_capture.h"

namespace fs = std::filesystem;

namespace {

// The sixteen bytes all differ and run in order, so a swapped, dropped or repeated byte shows at
// once in a file name. The values from 10 up also give the hex letters that the upper and lower
// case checks need.
const uint8_t kId[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The stream closes when it goes out of scope, so the bytes are in the file by the time the caller
// loads or scans it. The manager takes no part, which lets a test plant contents that a save would
// not produce.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Builds the 8 bytes a cache file starts with: the type, then the length, both little-endian
// int32. The length is only declared here. The caller appends the payload, or leaves it short to
// get a malformed file; Header(2, 0) is a complete file.
std::vector<uint8_t> Header(int type, int length)
{
    std::vector<uint8_t> b;
    PutLE32(b, type);
    PutLE32(b, length);
    return b;
}

TEST(ResourceCache, PathIsTheIdInUppercaseHex)
{
    ScratchDir dir;
    CResourceManager rm(dir.Path().c_str());
    char path[CResourceManager::kPathSize];
    ASSERT_EQ(rm.MakePath(kId, path), 1);
    EXPECT_EQ(std::string(path), dir.File("000102030405060708090A0B0C0D0E0F.res"));

    // Without a directory there is no path to build, so both calls answer 0.
    CResourceManager none(nullptr);
    EXPECT_EQ(none.MakePath(kId, path), 0);
    EXPECT_EQ(none.SaveResource(kId, 0, "x", 1), 0);
}

TEST(ResourceCache, ScanListsCacheFilesOnly)
{
    ScratchDir dir;
    // The only entry the scan may list. The ones after it each break a single rule: size, name
    // length, hex digits, extension, or being a regular file.
    WriteFile(dir.File("000102030405060708090a0b0c0d0e0f.RES"), Header(2, 0));
    WriteFile(dir.File("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF.res"), {});  // size 0
    WriteFile(dir.File("0001020304050607.res"), Header(2, 0));           // short name
    WriteFile(dir.File("ZZ0102030405060708090A0B0C0D0E0F.res"), Header(2, 0));  // not hex
    WriteFile(dir.File("000102030405060708090A0B0C0D0E0F.txt"), Header(2, 0));
    fs::create_directory(dir.File("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA.res"));
    // The link has a well-formed name and points to the sound file above, so only its being a link
    // can keep it off the list.
    fs::create_symlink(dir.File("000102030405060708090a0b0c0d0e0f.RES"),
                       dir.File("BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB.res"));

    CResourceManager rm(dir.Path().c_str());
    rm.ScanCache();
    ASSERT_EQ(rm.GetIdCount(), 1);
    EXPECT_EQ(std::memcmp(rm.GetId(0), kId, 16), 0) << "case ignored in digits and extension";
    EXPECT_NE(rm.FindId(kId), nullptr);
    EXPECT_TRUE(fs::exists(dir.File("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF.res"))) << "empty files stay on disk";

    CKTMSG msg(0, 20000, 0);
    rm.WriteIdList(&msg);
    // An int32 count, then 16 raw bytes for each id.
    ASSERT_EQ(msg.GetLength(), 4 + 16);
    msg.Rewind();
    EXPECT_EQ(msg.GetInt32(), 1);

    // A rescan starts over.
    fs::remove(dir.File("000102030405060708090a0b0c0d0e0f.RES"));
    rm.ScanCache();
    EXPECT_EQ(rm.GetIdCount(), 0);
    CKTMSG empty(0, 20000, 0);
    rm.WriteIdList(&empty);
    EXPECT_EQ(empty.GetLength(), 4) << "no cache files: the single int32 0";
}

TEST(ResourceCache, ManyIdsGrowTheList)
{
    ScratchDir dir;
    CResourceManager rm(dir.Path().c_str());
    for (int i = 0; i < 70; ++i) {
        // Only the first byte varies and the unnamed ones are zero, which gives 70 distinct ids
        // and so 70 separate files.
        uint8_t id[16] = {uint8_t(i), 0xEE};
        ASSERT_EQ(rm.SaveResource(id, 1, "ab", 2), 1);
    }
    rm.ScanCache();
    EXPECT_EQ(rm.GetIdCount(), 70);
}

TEST(ResourceCache, SaveAndLoadRoundTrip)
{
    ScratchDir dir;
    CResourceManager rm(dir.Path().c_str());
    // The pattern i * 7 modulo 256 repeats only after 256 bytes, so a shifted or lost byte makes
    // the comparison fail.
    std::vector<uint8_t> bytes(3000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7);
    ASSERT_EQ(rm.SaveResource(kId, kResourceJPEG, bytes.data(), int(bytes.size())), 1);
    char path[CResourceManager::kPathSize];
    rm.MakePath(kId, path);
    // Exactly 0600: the owner reads and writes, nobody else has access.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // The 8-byte header comes on top of the payload: 3008 bytes for 3000.
    EXPECT_EQ(fs::file_size(path), bytes.size() + 8);

    CResourceData res;
    ASSERT_EQ(rm.LoadResource(kId, &res), 1);
    EXPECT_EQ(res.m_type, kResourceJPEG);
    EXPECT_EQ(std::vector<uint8_t>(res.m_data, res.m_data + res.m_length), bytes);

    // A save replaces the file; no temporary file stays behind.
    ASSERT_EQ(rm.SaveResource(kId, kResourcePNG, "z", 1), 1);
    // The same object still holds the 3000 bytes of the first load, so this also checks that a
    // load replaces the old type and length.
    ASSERT_EQ(rm.LoadResource(kId, &res), 1);
    EXPECT_EQ(res.m_type, kResourcePNG);
    EXPECT_EQ(res.m_length, 1);
    int files = 0;
    for (auto& e : fs::directory_iterator(dir.Path()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

// Counts trace messages by their newlines.
int Lines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

// Each malformed file answers "not cached", is traced once and deleted, so that the next
// save writes a sound one and the next scan no longer lists it.
TEST(ResourceCache, MalformedFilesAreDeleted)
{
    // The contents are whole files, header included. In the second case 12 bytes hold the header
    // and 4 bytes of payload where 10 are declared. The last case is a bare header whose length is
    // the smallest int32, which stays negative even when negated.
    struct Case {
        const char* name;
        std::vector<uint8_t> contents;
    } cases[] = {
        {"header cut short", {2, 0, 0, 0, 9}},
        {"bytes fewer than the length", [] { auto h = Header(2, 10); h.resize(12); return h; }()},
        {"length over the limit", [] { auto h = Header(3, 1000001); h.resize(20); return h; }()},
        {"length negative", [] { auto h = Header(3, -5); h.resize(20); return h; }()},
        {"length with bit 31 only", Header(2, INT32_MIN)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        CResourceManager rm(dir.Path().c_str());
        char path[CResourceManager::kPathSize];
        rm.MakePath(kId, path);
        WriteFile(path, c.contents);
        CResourceData res;
        // Starts at a value other than the expected 0, so that the 0 must come from the load
        // inside the traced call.
        int result = -1;
        const std::string trace = Traced([&] { result = rm.LoadResource(kId, &res); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(res.m_data, nullptr);
        EXPECT_EQ(res.m_length, 0);
        EXPECT_EQ(Lines(trace), 1) << trace;
        EXPECT_NE(trace.find(path), std::string::npos) << trace;
        EXPECT_FALSE(fs::exists(path));
        rm.ScanCache();
        EXPECT_EQ(rm.GetIdCount(), 0);

        ASSERT_EQ(rm.SaveResource(kId, kResourcePNG, "ok", 2), 1);
        ASSERT_EQ(rm.LoadResource(kId, &res), 1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(res.m_data), size_t(res.m_length)), "ok");
    }
}

// Sound files load and stay, up to the largest length allowed.
TEST(ResourceCache, SoundFilesAreKept)
{
    // The two ends of the allowed range, both inclusive.
    struct Case {
        const char* name;
        int length;
    } cases[] = {
        {"length 0", 0},
        {"length at the limit", CResourceData::kMaxLength},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        CResourceManager rm(dir.Path().c_str());
        char path[CResourceManager::kPathSize];
        rm.MakePath(kId, path);
        std::vector<uint8_t> contents = Header(kResourceJPEG, c.length);
        // Fills the payload with one nonzero value, so that the last byte tells whether the load
        // read right to the end.
        contents.resize(contents.size() + size_t(c.length), 0x5A);
        WriteFile(path, contents);
        CResourceData res;
        EXPECT_EQ(rm.LoadResource(kId, &res), 1);
        EXPECT_EQ(res.m_type, kResourceJPEG);
        EXPECT_EQ(res.m_length, c.length);
        // The length is tested first because at 0 there is no last byte to index.
        EXPECT_TRUE(c.length == 0 || res.m_data[c.length - 1] == 0x5A);
        EXPECT_EQ(fs::file_size(path), contents.size());
    }
}

TEST(ResourceCache, MissingAndLinkedFilesDoNotLoad)
{
    ScratchDir dir;
    CResourceManager rm(dir.Path().c_str());
    CResourceData res;
    EXPECT_EQ(rm.LoadResource(kId, &res), 0);

    // A link planted in the cache is not followed: it is removed, its target kept.
    ScratchDir other;
    // The target lies outside the cache and is itself a sound resource of type 2 with one byte of
    // payload. The load can therefore fail only because the path is a link.
    std::string target = other.File("secret");
    std::vector<uint8_t> good = Header(2, 1);
    good.push_back(9);
    WriteFile(target, good);
    char path[CResourceManager::kPathSize];
    rm.MakePath(kId, path);
    fs::create_symlink(target, path);
    EXPECT_EQ(rm.LoadResource(kId, &res), 0);
    // is_symlink looks at the link itself, whereas exists would follow it to the target.
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_TRUE(fs::exists(target));
    // A save through a planted link replaces the link, never writes to its target.
    fs::create_symlink(target, path);
    ASSERT_EQ(rm.SaveResource(kId, 1, "abc", 3), 1);
    EXPECT_FALSE(fs::is_symlink(path));
    // Writing through the link would have left 8 + 3 = 11 bytes in the target instead of its 9.
    EXPECT_EQ(fs::file_size(target), good.size());
}

// The cache keeps at most kMaxStoredResources files and kMaxResourceStoreBytes bytes: past
// either the oldest saved go, never the one just saved. Run with the bounds scaled down by 64
// (16 files, 2 MiB).
class ResourceCacheBounds : public ::testing::Test {
protected:
    // The divisor outlives the test that sets it, so TearDown puts it back to 1 for the tests that
    // run later in the same process.
    void SetUp() override { budgets::SetScaleDivisor(64); }
    void TearDown() override { budgets::SetScaleDivisor(1); }
    // Puts the low byte of the number first and the high byte fourth: 300 (0x012C) gives 2C B0 0B
    // 01. Callers pad the result to 16 bytes before use.
    static std::vector<uint8_t> IdOf(int i) { return {uint8_t(i), 0xB0, 0x0B, uint8_t(i >> 8)}; }
    // The payload vector is a temporary that lives until the call returns. On disk the file takes
    // 8 bytes more than the size given here.
    int Save(CResourceManager& rm, int i, size_t bytes)
    {
        std::vector<uint8_t> id = IdOf(i);
        id.resize(16);
        return rm.SaveResource(id.data(), kResourcePNG, std::vector<uint8_t>(bytes, uint8_t(i)).data(), int(bytes));
    }
    // Asks the file system rather than the manager's list, so that the two can be checked against
    // each other.
    bool OnDisk(CResourceManager& rm, int i)
    {
        std::vector<uint8_t> id = IdOf(i);
        id.resize(16);
        char path[CResourceManager::kPathSize];
        rm.MakePath(id.data(), path);
        return fs::exists(path);
    }
    // The ids the session start lists, as the numbers they were saved under.
    std::vector<int> Listed(CResourceManager& rm)
    {
        // Rescans first, so the result reflects the files on disk and not what earlier saves left
        // in memory. The tests rely on the order, oldest first.
        rm.ScanCache();
        std::vector<int> out;
        // Reverses IdOf: byte 0 is the low part of the number and byte 3 the high part.
        for (int i = 0; i < rm.GetIdCount(); ++i)
            out.push_back(rm.GetId(i)[0] | rm.GetId(i)[3] << 8);
        return out;
    }
    // Half-open: Range(1, 17) is 1 to 16.
    static std::vector<int> Range(int from, int to)
    {
        std::vector<int> v;
        for (int i = from; i < to; ++i)
            v.push_back(i);
        return v;
    }
    ScratchDir dir;
};

TEST_F(ResourceCacheBounds, TheOldestGoPastTheCount)
{
    CResourceManager rm(dir.Path().c_str());
    ASSERT_EQ(16, budgets::Scaled(CResourceManager::kMaxStoredResources));
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(1, Save(rm, i, 10));
    EXPECT_EQ(Range(0, 16), Listed(rm));
    const std::string trace = Traced([&] { ASSERT_EQ(1, Save(rm, 16, 10)); });
    // The totals are taken with the new file in and before anything is dropped: 17 files of 10 + 8
    // bytes are 306.
    EXPECT_NE(std::string::npos, trace.find("dropped, the oldest of 17 files of 306 bytes")) << trace;
    EXPECT_FALSE(OnDisk(rm, 0));
    EXPECT_EQ(Range(1, 17), Listed(rm));
    // A resource saved again is the newest: the next to go is the one after it.
    ASSERT_EQ(1, Save(rm, 1, 10));
    // Saving 1 again replaced a file and left the count at 16. This save makes 17, and the oldest
    // is now 2.
    ASSERT_EQ(1, Save(rm, 17, 10));
    EXPECT_TRUE(OnDisk(rm, 1));
    EXPECT_FALSE(OnDisk(rm, 2));
    std::vector<int> expect = Range(3, 17);
    expect.push_back(1);
    expect.push_back(17);
    EXPECT_EQ(expect, Listed(rm));
    EXPECT_EQ(16, rm.GetStoredCount());
    // A file deleted because it does not parse no longer counts: the next save drops nothing.
    std::vector<uint8_t> id = IdOf(17);
    id.resize(16);
    char path[CResourceManager::kPathSize];
    rm.MakePath(id.data(), path);
    // The header declares 99 bytes and none follow, so the load deletes the file. That leaves 15,
    // and the save of 18 brings the count back to 16 without costing 3, the oldest.
    WriteFile(path, Header(2, 99));
    CResourceData data;
    EXPECT_EQ(0, rm.LoadResource(id.data(), &data));
    ASSERT_EQ(1, Save(rm, 18, 10));
    EXPECT_TRUE(OnDisk(rm, 3));
    EXPECT_EQ(16, int(Listed(rm).size()));
}

TEST_F(ResourceCacheBounds, TheOldestGoPastTheBytes)
{
    CResourceManager rm(dir.Path().c_str());
    ASSERT_EQ(2 * 1024 * 1024, budgets::Scaled(CResourceManager::kMaxResourceStoreBytes));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(1, Save(rm, i, 600000));
    EXPECT_EQ(3 * 600008, rm.GetStoredBytes());
    // Three files take 1,800,024 of the 2,097,152 bytes. A fourth would make 2,400,032, so
    // dropping file 0 is enough.
    ASSERT_EQ(1, Save(rm, 3, 600000));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), Listed(rm));
    // One that leaves room for nothing else.
    ASSERT_EQ(1, Save(rm, 4, 999000));
    // Saving 4 had already pushed out 1 and 2, leaving 3 and 4 at 1,599,016 bytes. Adding 999,008
    // passes the bound again, and once 3 goes the total is 1,998,016.
    ASSERT_EQ(1, Save(rm, 5, 999000));
    EXPECT_EQ((std::vector<int>{4, 5}), Listed(rm));
    EXPECT_EQ(2 * 999008, rm.GetStoredBytes());
    size_t onDisk = 0;
    // Adds up the real file sizes, to show that the manager's running total agrees with the disk.
    for (const auto& e : fs::directory_iterator(dir.Path()))
        onDisk += size_t(e.file_size());
    EXPECT_EQ(size_t(2 * 999008), onDisk);
}

// A cache left past its bounds (by an older viewer, or larger bounds) is cut to them, oldest
// modified first, when it is read: the session start lists only what stays on disk.
TEST_F(ResourceCacheBounds, AScanCutsACacheLeftPastItsBounds)
{
    // The files are written directly, since saving through a manager would already have kept the
    // cache to 16.
    for (int i = 0; i < 20; ++i) {
        std::vector<uint8_t> id = IdOf(i);
        id.resize(16);
        char hex[40];
        for (int k = 0; k < 16; ++k)
            std::snprintf(hex + 2 * k, 3, "%02X", id[k]);
        const std::string path = dir.File(std::string(hex) + ".res");
        WriteFile(path, Header(2, 0));
        // Written in the order 19, 18, ... 0.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000 + 20 - i, 0}};
        // Sets the modification times explicitly, as files written this quickly could share one.
        // Number 0 gets 1000020 and is the newest, number 19 gets 1000001 and is the oldest. The
        // access time is left alone.
        ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
    }
    CResourceManager rm(dir.Path().c_str());
    std::vector<int> kept = Range(0, 16);
    // Oldest first, the survivors run from 15 down to 0; the four oldest, 16 to 19, are cut.
    std::reverse(kept.begin(), kept.end());
    EXPECT_EQ(kept, Listed(rm));
    for (int i = 16; i < 20; ++i)
        EXPECT_FALSE(OnDisk(rm, i)) << i;
}

TEST(ResourceCache, SetLengthLimits)
{
    CResourceData d;
    d.SetLength(10);
    EXPECT_EQ(d.m_length, 10);
    EXPECT_NE(d.m_data, nullptr);
    // The object holds a 10-byte buffer at this point. A refused length empties it instead of
    // keeping the old contents.
    d.SetLength(CResourceData::kMaxLength + 1);
    EXPECT_EQ(d.m_length, 0);
    EXPECT_EQ(d.m_data, nullptr);
    d.SetLength(-1);
    EXPECT_EQ(d.m_length, 0);
}

}  // namespace
