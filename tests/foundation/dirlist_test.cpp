/*
 * Checks directory listing by wildcard and the path and file operations, using real files in
 * throwaway directories. The first test fills a directory, gathers what the finder yields through
 * List, then asks one finder directly about sizes, full paths and its end state. The second is one
 * chain on the same few paths: the file that is copied is then made writable, renamed and removed,
 * so a step relies on those before it.
 */
#include "foundation/DirList.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The stream closes when the function returns, so the bytes are on disk before the caller looks at
// the file. With no data it still creates an empty file.
void Touch(const std::string& path, const std::string& data = "")
{
    std::ofstream out(path, std::ios::binary);
    out << data;
}

// A set makes the result independent of the order in which the directory yields its entries. The
// loop relies on both find calls returning 0 at the end.
std::set<std::string> List(const std::string& dir, const char* pattern, bool filesOnly, int flags = 0)
{
    CKTString d(dir.c_str());
    CKTFileFinder f(d, CKTString(pattern), flags);
    std::set<std::string> names;
    FileFindEntry e;
    while (filesOnly ? f.FindNextFile(&e) : f.FindNext(&e))
        names.insert(e.name);
    return names;
}

TEST(CKTFileFinder, PatternsAndKinds)
{
    ScratchDir dir;
    Touch(dir.File("a.RES"), "12345");
    Touch(dir.File("b.txt"));
    Touch(dir.File("noext"));
    // A directory whose name fits "*.res" is what separates the two find calls below: FindNext
    // yields it, FindNextFile passes over it.
    mkdir(dir.File("sub.res").c_str(), 0700);

    using S = std::set<std::string>;
    EXPECT_EQ(List(dir.Path(), "*.res", false), (S{"a.RES", "sub.res"}));
    EXPECT_EQ(List(dir.Path(), "*.res", true), (S{"a.RES"}));
    // "*.*" also takes "noext", which has no dot at all.
    EXPECT_EQ(List(dir.Path(), "*.*", true), (S{"a.RES", "b.txt", "noext"}));
    EXPECT_EQ(List(dir.Path(), "*", false), (S{".", "..", "a.RES", "b.txt", "noext", "sub.res"}));
    EXPECT_EQ(List(dir.Path(), "b.*", true), (S{"b.txt"}));
    EXPECT_EQ(List(dir.Path() + "//", "*.txt", true), (S{"b.txt"}));  // trailing separators cut
    EXPECT_TRUE(List(dir.File("missing"), "*.*", false).empty());

    CKTString d(dir.Path().c_str());
    CKTFileFinder f(d, CKTString("*.res"), CKTFileFinder::kSizesAndTimes);
    FileFindEntry e;
    ASSERT_EQ(f.FindNextFile(&e), 1);
    EXPECT_EQ(e.IsNormal(), 1);
    EXPECT_EQ(e.IsDirectory(), 0);
    EXPECT_EQ(e.size, 5);
    // tm_year counts from 1900, so 120 means the year 2020 or later.
    EXPECT_GE(e.time.tm_year, 120);
    CKTString full;
    f.GetFullPath(&full, &e);
    EXPECT_EQ(std::string(full.GetNarrow()), dir.File("a.RES"));
    // A null entry empties the string, which still held the path of a.RES.
    f.GetFullPath(&full, nullptr);
    EXPECT_TRUE(full.IsEmpty());
    EXPECT_EQ(f.FindNextFile(&e), 0);
    EXPECT_EQ(f.FindNext(&e), 0);  // stays at the end

    // Only the name is tested; no x.RES exists in the directory.
    EXPECT_EQ(f.MatchesPattern("x.RES"), 1);
    EXPECT_EQ(f.MatchesPattern("xres"), 0);
    CKTFileFinder named(d, CKTString("a.*"), 0);
    EXPECT_EQ(named.MatchesPattern("data.bin"), 1);  // "a" before the last dot
    EXPECT_EQ(named.MatchesPattern("x.a"), 0);
}

TEST(Paths, NormalizeAndFileOperations)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // Backslashes turn into slashes and a run of separators shrinks to one, at the start as well:
    // two backslashes before "srv" become a single slash.
    for (Case c : {Case{"a\\b//c", "a/b/c"}, Case{"///x", "/x"}, Case{"\\\\srv\\x", "/srv/x"}, Case{"", ""}}) {
        CKTString p(c.in);
        NormalizePath(p);
        EXPECT_STREQ(p.GetNarrow(), c.out);
    }
    CKTString wide(L"a\\\\b");
    NormalizePath(wide);
    EXPECT_TRUE(wide.IsNarrow());
    EXPECT_STREQ(wide.GetNarrow(), "a/b");

    ScratchDir dir;
    CKTString file((dir.Path() + "//f.txt").c_str());
    Touch(dir.File("f.txt"), "data");
    EXPECT_EQ(FileExists(file), 1);
    EXPECT_EQ(std::string(file.GetNarrow()), dir.File("f.txt"));  // normalised in place
    EXPECT_EQ(DirectoryExists(CKTString(dir.Path().c_str())), 1);
    EXPECT_EQ(DirectoryExists(file), 0);

    CKTString copy(dir.File("g.txt").c_str());
    EXPECT_EQ(CopyFile(file, copy), 1);
    // The failed copy must not touch its target: g.txt is still 4 bytes long in the check that
    // follows.
    EXPECT_EQ(CopyFile(CKTString(dir.File("none").c_str()), copy), 0);
    struct stat st;
    ASSERT_EQ(stat(dir.File("g.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4);
    EXPECT_EQ(st.st_mode & 0077, 0u);

    chmod(dir.File("g.txt").c_str(), 0400);
    EXPECT_EQ(MakeFileWritable(copy), 1);
    ASSERT_EQ(stat(dir.File("g.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // writable by the owner only

    CKTString moved(dir.File("h.txt").c_str());
    EXPECT_EQ(RenameFile(copy, moved), 1);
    EXPECT_EQ(RemoveFile(moved), 1);
    EXPECT_EQ(RemoveFile(moved), 0);

    CKTString sub(dir.File("sub").c_str());
    // CreateDirectory reports the path on standard output, so the capture has to start before the
    // call.
    testing::internal::CaptureStdout();
    EXPECT_EQ(CreateDirectory(sub), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Creating Dir: " + dir.File("sub") + "\n");
    ASSERT_EQ(stat(dir.File("sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // RemoveTree takes everything below, and never follows a link out of the tree
    mkdir(dir.File("sub/deeper").c_str(), 0700);
    Touch(dir.File("sub/deeper/x"));
    ScratchDir outside;
    Touch(outside.File("keep"));
    ASSERT_EQ(symlink(outside.Path().c_str(), dir.File("sub/link").c_str()), 0);
    EXPECT_EQ(RemoveTree(dir.File("sub").c_str()), 1);
    EXPECT_EQ(DirectoryExists(sub), 0);
    CKTString keep(outside.File("keep").c_str());
    EXPECT_EQ(FileExists(keep), 1);
    // An empty path counts as success with nothing to remove.
    EXPECT_EQ(RemoveTree(""), 1);
    EXPECT_EQ(GetLastSystemError(), 0);
}

}  // namespace
