/*
 * Finds, creates and checks the viewer's private directory and builds file paths inside it. The
 * three public functions all end in MakeTempDirectory, which repeats the whole sequence on each
 * call and keeps no result, so a changed environment takes effect at the next call. The order
 * matters: the directory is created if needed, opened without following links, and then examined
 * and narrowed through the open descriptor, so that the checks and the mode change concern the
 * same object. Failures pass through Refuse, which logs the reason and hands it back.
 */
#include "foundation/TempDir.h"

#include "foundation/Debug.h"
#include "foundation/KTString.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kDirName[] = "ovix-viewer";

bool Absolute(const char* p) { return p && p[0] == '/'; }

// The parent directory by the environment; empty when none can be found.
std::string BaseDirectory(bool* isCache)
{
    *isCache = false;
    // A relative or empty value is treated as unset, since it would make the location depend on
    // the working directory.
    const char* tmp = std::getenv("TMPDIR");
    if (Absolute(tmp))
        return tmp;
    *isCache = true;
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (Absolute(cache))
        return cache;
    const char* home = std::getenv("HOME");
    if (!Absolute(home)) {
        // With no usable HOME, the home directory comes from the password entry of the effective
        // user, the same user the ownership check below expects.
        passwd* pw = getpwuid(geteuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!Absolute(home))
        return std::string();
    return std::string(home) + "/.cache";
}

void StripTrailingSlashes(std::string& p)
{
    // The size test keeps a lone "/" intact, while "/tmp//" becomes "/tmp".
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
}

// Returns false in every case, so a caller can log, report and fail in a single return statement.
bool Refuse(std::string* error, const std::string& why)
{
    LogMessage("temporary directory refused: %s", why.c_str());
    if (error)
        *error = why;
    return false;
}

bool MakeTempDirectory(std::string* path, std::string* error)
{
    bool isCache = false;
    std::string base = BaseDirectory(&isCache);
    if (base.empty())
        return Refuse(error, "no TMPDIR, XDG_CACHE_HOME or home directory");
    StripTrailingSlashes(base);
    // The result is not tested because a base that is still missing makes the next mkdir fail, and
    // that failure is reported. A missing TMPDIR directory is not created.
    if (isCache)
        mkdir(base.c_str(), 0700);  // ~/.cache may not exist yet; an existing one is left alone

    std::string dir = base == "/" ? std::string("/") + kDirName : base + "/" + kDirName;
    // EEXIST is no error here: whether the existing entry is acceptable is decided after it has
    // been opened.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return Refuse(error, dir + ": cannot create: " + std::strerror(errno));

    // O_NOFOLLOW: a planted symbolic link is refused, not followed
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved because the lstat below may change errno. That lstat only selects the message; the
        // refusal is already settled.
        int e = errno;
        struct stat ls;
        if (lstat(dir.c_str(), &ls) == 0 && S_ISLNK(ls.st_mode))
            return Refuse(error, dir + " is a symbolic link");
        if (e == ENOTDIR)
            return Refuse(error, dir + " is not a directory");
        return Refuse(error, dir + ": cannot open: " + std::strerror(e));
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        close(fd);
        return Refuse(error, dir + " is not a directory");
    }
    if (st.st_uid != geteuid()) {
        close(fd);
        return Refuse(error, dir + " is owned by another user");
    }
    // Only the nine permission bits are compared: a directory of mode 0755 is changed to 0700, and
    // one already at 0700 needs no call.
    if ((st.st_mode & 0777) != 0700 && fchmod(fd, 0700) != 0) {
        close(fd);
        return Refuse(error, dir + ": cannot make private: " + std::strerror(errno));
    }
    close(fd);
    *path = dir;
    return true;
}

}  // namespace

int GetTempDirectory(CKTString* out, CKTString* error)
{
    std::string path, why;
    if (!MakeTempDirectory(&path, &why)) {
        if (out)
            *out = CKTString(KT_NARROW);
        if (error)
            *error = why.c_str();
        return 0;
    }
    if (out)
        *out = path.c_str();
    if (error)
        *error = CKTString(KT_NARROW);
    return 1;
}

std::string GetTempDirectoryPath()
{
    std::string path, why;
    if (!MakeTempDirectory(&path, &why))
        return std::string();
    return path;
}

int GetTempFilePath(const char* name, CKTString* out)
{
    // Cleared before any check, so a refused name or directory leaves no earlier path in out.
    if (out)
        *out = CKTString(KT_NARROW);
    // The null and empty tests must come first, as the string functions after them need a valid
    // pointer.
    if (!name || !*name || std::strchr(name, '/') || !std::strcmp(name, ".") || !std::strcmp(name, "..")) {
        LogMessage("temporary file name refused: %s", name ? name : "(null)");
        return 0;
    }
    std::string dir = GetTempDirectoryPath();
    if (dir.empty())
        return 0;
    std::string full = dir + "/" + name;
    if (out)
        *out = full.c_str();
    return 1;
}
