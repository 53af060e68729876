/*
 * Checks where the program's temporary directory is placed, which permissions it gets and when it
 * is refused. Each test points the environment variables into a fresh scratch folder, calls the
 * functions and compares the path, the mode or the error text. The environment belongs to the
 * whole process, so the fixture saves the variables before a test and puts them back after it.
 */
#include "foundation/KTString.h"
#include "foundation/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A scratch folder for one test, with TMPDIR/XDG_CACHE_HOME restored afterwards.
class TempDirTest : public ::testing::Test {
protected:
    // The variables are saved before the folder is made, since TearDown runs even when the
    // assertion here fails. m_scratch is then still empty, and RemoveAll returns at once because
    // lstat fails on an empty path.
    void SetUp() override
    {
        Save("TMPDIR", &m_tmp);
        Save("XDG_CACHE_HOME", &m_cache);
        Save("HOME", &m_home);
        std::string tmpl = ::testing::TempDir() + "ovix-tempdir-test-XXXXXX";
        // mkdtemp writes the final name over the X characters, so it needs the string's own
        // writable buffer.
        ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
        m_scratch = tmpl;
    }
    void TearDown() override
    {
        Restore("TMPDIR", m_tmp);
        Restore("XDG_CACHE_HOME", m_cache);
        Restore("HOME", m_home);
        // the scratch folder is ours alone; remove it without a shell
        RemoveAll(m_scratch);
    }
    // The flag tells an unset variable from an empty one, so that Restore can unset it again. The
    // value is copied because a later setenv may invalidate the pointer from getenv.
    static void Save(const char* name, std::pair<bool, std::string>* slot)
    {
        const char* v = std::getenv(name);
        *slot = {v != nullptr, v ? v : ""};
    }
    static void Restore(const char* name, const std::pair<bool, std::string>& slot)
    {
        if (slot.first)
            setenv(name, slot.second.c_str(), 1);
        else
            unsetenv(name);
    }
    // Deletes only the entry names listed below, at each level, children first because rmdir needs
    // an empty directory. A test that creates another name must add it here, or its folder stays
    // behind. The recursion ends where lstat finds nothing, and lstat also makes a symbolic link
    // be unlinked instead of followed.
    static void RemoveAll(const std::string& p)
    {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0)
            return;
        if (S_ISDIR(st.st_mode)) {
            chmod(p.c_str(), 0700);
            for (const char* sub : {"ovix-viewer", "cache", "home", "x", ".cache"})
                RemoveAll(p + "/" + sub);
            rmdir(p.c_str());
        } else {
            unlink(p.c_str());
        }
    }
    // Keeps the permission bits and drops the file type; a missing path gives 0, which matches no
    // expected mode.
    static mode_t ModeOf(const std::string& p)
    {
        struct stat st;
        return lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    std::pair<bool, std::string> m_tmp, m_cache, m_home;
    std::string m_scratch;
};

TEST_F(TempDirTest, PrefersTmpdirAndCreatesItPrivate)
{
    // The trailing slash must not show up doubled in the resulting path.
    setenv("TMPDIR", (m_scratch + "/").c_str(), 1);
    setenv("XDG_CACHE_HOME", (m_scratch + "/cache").c_str(), 1);
    CKTString dir, error;
    ASSERT_EQ(GetTempDirectory(&dir, &error), 1) << error.GetNarrow();
    EXPECT_EQ(std::string(dir.GetNarrow()), m_scratch + "/ovix-viewer");
    EXPECT_EQ(ModeOf(m_scratch + "/ovix-viewer"), 0700u);
    EXPECT_EQ(GetTempDirectoryPath(), m_scratch + "/ovix-viewer");

    // an existing directory of ours with loose permissions is narrowed
    chmod((m_scratch + "/ovix-viewer").c_str(), 0777);
    ASSERT_EQ(GetTempDirectory(&dir), 1);
    EXPECT_EQ(ModeOf(m_scratch + "/ovix-viewer"), 0700u);

    CKTString file;
    EXPECT_EQ(GetTempFilePath("servers.txt", &file), 1);
    EXPECT_EQ(std::string(file.GetNarrow()), m_scratch + "/ovix-viewer/servers.txt");
    // Only a single plain file name is accepted, nothing that is empty, names a directory or
    // contains a slash.
    for (const char* bad : {"", ".", "..", "../servers.txt", "a/b"})
        EXPECT_EQ(GetTempFilePath(bad, &file), 0) << bad;
    EXPECT_EQ(GetTempFilePath(nullptr, &file), 0);
}

TEST_F(TempDirTest, FallsBackToTheCacheDirectory)
{
    unsetenv("TMPDIR");
    setenv("XDG_CACHE_HOME", (m_scratch + "/cache").c_str(), 1);
    CKTString dir;
    // The cache folder does not exist yet, so success must not depend on finding it.
    ASSERT_EQ(GetTempDirectory(&dir), 1);
    EXPECT_EQ(std::string(dir.GetNarrow()), m_scratch + "/cache/ovix-viewer");

    // without XDG_CACHE_HOME: ~/.cache; a relative value is ignored
    setenv("XDG_CACHE_HOME", "relative/cache", 1);
    mkdir((m_scratch + "/home").c_str(), 0700);
    setenv("HOME", (m_scratch + "/home").c_str(), 1);
    ASSERT_EQ(GetTempDirectory(&dir), 1);
    EXPECT_EQ(std::string(dir.GetNarrow()), m_scratch + "/home/.cache/ovix-viewer");
    RemoveAll(m_scratch + "/home/.cache");
}

TEST_F(TempDirTest, RefusesLinksAndNonDirectories)
{
    setenv("TMPDIR", m_scratch.c_str(), 1);
    // a planted symbolic link to a directory elsewhere
    mkdir((m_scratch + "/x").c_str(), 0700);
    // The target is a real directory of the same user with mode 0700, which leaves the link itself
    // as the only ground for refusal.
    ASSERT_EQ(symlink((m_scratch + "/x").c_str(), (m_scratch + "/ovix-viewer").c_str()), 0);
    CKTString dir, error;
    EXPECT_EQ(GetTempDirectory(&dir, &error), 0);
    EXPECT_TRUE(dir.IsEmpty());
    EXPECT_NE(std::string(error.GetNarrow()).find("symbolic link"), std::string::npos);
    EXPECT_EQ(GetTempDirectoryPath(), "");
    // With the link still in place, fopen would reach the directory behind it and fail.
    unlink((m_scratch + "/ovix-viewer").c_str());

    // a plain file in its place
    FILE* f = std::fopen((m_scratch + "/ovix-viewer").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(GetTempDirectory(&dir, &error), 0);
    EXPECT_NE(std::string(error.GetNarrow()).find("not a directory"), std::string::npos);
}

TEST_F(TempDirTest, RefusesADirectoryOfAnotherUser)
{
    // Only root may give a directory to another user, so the test is skipped for everyone else.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a directory owned by someone else";
    setenv("TMPDIR", m_scratch.c_str(), 1);
    std::string dir = m_scratch + "/ovix-viewer";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    CKTString out, error;
    EXPECT_EQ(GetTempDirectory(&out, &error), 0);
    EXPECT_NE(std::string(error.GetNarrow()).find("another user"), std::string::npos);
}

}  // namespace
