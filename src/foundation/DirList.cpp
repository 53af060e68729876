/*
 * File helpers turn a CKTString into 8-bit text, make the system call and report 1 or 0.
 * CKTFileFinder walks one directory: its constructor opens the directory and splits the pattern
 * into filters, and FindNext then reads entries, drops those that fail the filters and fills in
 * the caller's FileFindEntry. FindNextFile narrows that to plain entries, and GetFullPath joins an
 * entry's name to the directory. The finder owns the directory handle and the name buffer that
 * entries point into.
 */
#include "foundation/DirList.h"

#include "foundation/Debug.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <strings.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

// An 8-bit copy of a path; empty when the text cannot be 8-bit.
std::string PathText(const CKTString& path)
{
    // The conversion works on a copy, so the caller's string keeps its form.
    CKTString copy(path);
    if (!copy.ToNarrow())
        return std::string();
    return copy.GetNarrow();
}

// Case-insensitive search of needle in hay[0, hayLen); -1 when absent.
int FindNoCase(const char* hay, int hayLen, const char* needle)
{
    const int n = static_cast<int>(std::strlen(needle));
    for (int i = 0; i + n <= hayLen; ++i)
        if (strncasecmp(hay + i, needle, static_cast<size_t>(n)) == 0)
            return i;
    return -1;
}

}  // namespace

// ---- paths --------------------------------------------------------------------------

void NormalizePath(CKTString& path)
{
    // The path is rewritten in place: a\\b//c becomes a/b/c. A trailing slash stays, and the
    // string is assigned only if something changed.
    if (!path.ToNarrow())
        path.ToNarrow8();
    std::string in = path.GetNarrow();
    std::string out;
    out.reserve(in.size());
    for (char c : in) {
        if (c == '\\')
            c = '/';
        if (c == '/' && !out.empty() && out.back() == '/')
            continue;
        out.push_back(c);
    }
    if (out != in)
        path = out.c_str();
}

int RemoveFile(const CKTString& path)
{
    std::string p = PathText(path);
    return !p.empty() && unlink(p.c_str()) == 0 ? 1 : 0;
}

// The caller's path comes back normalized. stat follows symbolic links, so a dangling link counts
// as absent, and a directory counts as existing.
int FileExists(CKTString& path)
{
    NormalizePath(path);
    struct stat st;
    return path.GetLength() > 0 && stat(path.GetNarrow(), &st) == 0 ? 1 : 0;
}

// The test is whether the directory can be opened, so one the process may not read gives 0 as
// well.
int DirectoryExists(const CKTString& path)
{
    std::string p = PathText(path);
    if (p.empty())
        return 0;
    DIR* d = opendir(p.c_str());
    if (!d)
        return 0;
    closedir(d);
    return 1;
}

// rename replaces an existing target file, and it fails when the two paths lie on different file
// systems.
int RenameFile(const CKTString& from, const CKTString& to)
{
    std::string a = PathText(from), b = PathText(to);
    return !a.empty() && !b.empty() && std::rename(a.c_str(), b.c_str()) == 0 ? 1 : 0;
}

int CopyFile(const CKTString& from, const CKTString& to)
{
    std::string a = PathText(from), b = PathText(to);
    if (a.empty() || b.empty())
        return 0;
    int in = open(a.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return 0;
    // The mode applies only when the file is created; an existing target is emptied and keeps its
    // permissions.
    int out = open(b.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        close(in);
        return 0;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        // write may accept fewer bytes than asked, so off advances until the whole block is out.
        for (ssize_t off = 0; off < n;) {
            ssize_t w = write(out, buf + off, static_cast<size_t>(n - off));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            off += w;
        }
        if (!ok)
            break;
    }
    // extended attributes, where the file systems keep them
    ssize_t listLen = flistxattr(in, nullptr, 0);
    if (ok && listLen > 0) {
        // The first call only asked for the size. The list is a run of zero-terminated names,
        // hence the step of strlen plus 1 below. If it has outgrown the buffer by now, the second
        // call fails and the loop is skipped. Attribute failures do not affect the result.
        std::vector<char> names(static_cast<size_t>(listLen));
        listLen = flistxattr(in, names.data(), names.size());
        for (ssize_t off = 0; listLen > 0 && off < listLen;) {
            const char* name = names.data() + off;
            ssize_t valueLen = fgetxattr(in, name, nullptr, 0);
            if (valueLen >= 0) {
                // The extra byte keeps the size above zero for an empty value; a size of 0 would
                // make fgetxattr a length query instead of a read.
                std::vector<char> value(static_cast<size_t>(valueLen) + 1);
                valueLen = fgetxattr(in, name, value.data(), value.size());
                if (valueLen >= 0)
                    fsetxattr(out, name, value.data(), static_cast<size_t>(valueLen), 0);
            }
            off += static_cast<ssize_t>(std::strlen(name)) + 1;
        }
    }
    close(in);
    // Some file systems report a delayed write error only at close, so its result counts towards
    // success.
    if (close(out) != 0)
        ok = false;
    return ok ? 1 : 0;
}

int MakeFileWritable(const CKTString& path)
{
    std::string p = PathText(path);
    struct stat st;
    if (p.empty() || stat(p.c_str(), &st) != 0)
        return 0;
    // owner only: our data files are never world-writable
    return chmod(p.c_str(), S_ISDIR(st.st_mode) ? 0700 : 0600) == 0 ? 1 : 0;
}

// Only the last component is created: a missing parent gives 0, and so does a directory that is
// already there.
int CreateDirectory(const CKTString& path)
{
    std::string p = PathText(path);
    std::printf("Creating Dir: %s\n", p.c_str());
    return !p.empty() && mkdir(p.c_str(), 0700) == 0 ? 1 : 0;
}

namespace {
int RemoveOne(const char* path, const struct stat*, int type, struct FTW*)
{
    // FTW_DP marks a directory whose contents have already been visited, so rmdir comes after its
    // entries have been handled.
    int r = (type == FTW_DP) ? rmdir(path) : unlink(path);
    if (r != 0)
        LogDebug("RemoveTree: cannot remove %s: %s", path, std::strerror(errno));
    return 0;  // go on with the rest
}
}  // namespace

// The result is 1 in every case, including a refused path; entries that could not be removed show
// up only in the trace.
int RemoveTree(const char* path)
{
    if (!path || !*path || std::strcmp(path, "/") == 0) {
        LogMessage("RemoveTree: refused %s", path ? path : "(null)");
        return 1;
    }
    // depth first, never following symbolic links, never through a shell
    nftw(path, RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
    return 1;
}

int GetLastSystemError() { return 0; }

// ---- CKTFileFinder ------------------------------------------------------------------

CKTFileFinder::CKTFileFinder(CKTString& directory, const CKTString& pattern, int flags)
    : m_directory(KT_NARROW), m_pattern(pattern), m_nameFilter(KT_NARROW), m_extFilter(KT_NARROW), m_flags(flags)
{
    if (!directory.ToNarrow())
        directory.ToNarrow8();
    std::string dir = directory.GetNarrow();
    const bool absolute = !dir.empty() && dir[0] == '/';
    while (!dir.empty() && dir.back() == '\\')
        dir.pop_back();
    while (!dir.empty() && dir.back() == '/')
        dir.pop_back();
    // The caller's string is changed too: "/data//" comes back as "/data". For the root it becomes
    // empty, while the finder itself keeps "/".
    directory = dir.c_str();
    if (dir.empty() && absolute)
        dir = "/";  // the root itself
    m_directory = dir.c_str();
    // With an empty or unreadable directory m_dir stays null, and FindNext then returns 0 at once.
    if (!dir.empty())
        m_dir = opendir(dir.c_str());

    std::string pat = PathText(pattern);
    // The split is at the first dot, and "*" on either side sets no filter: "*.txt" sets only bit
    // 2, with "txt" as the extension filter. A pattern with no dot, or with a leading one, sets
    // neither bit.
    size_t dot = pat.find('.');
    if (dot != std::string::npos && dot >= 1) {
        std::string name = pat.substr(0, dot), ext = pat.substr(dot + 1);
        if (!name.empty() && name != "*") {
            m_nameFilter = name.c_str();
            m_filters |= 1;
        }
        if (!ext.empty() && ext != "*") {
            m_extFilter = ext.c_str();
            m_filters |= 2;
        }
    }
}

CKTFileFinder::~CKTFileFinder()
{
    if (m_dir)
        closedir(m_dir);
}

// Filters are case-insensitive substring searches, not wildcard matches. With "*.txt", "notes.TXT"
// passes and so does "a.txt2", but "a.txt.bak" fails because only the text after its last dot is
// searched. Once a filter is set, a name without a dot never matches.
int CKTFileFinder::MatchesPattern(const char* name) const
{
    if (!m_filters)
        return 1;
    if (!name)
        return 0;
    const char* lastDot = std::strrchr(name, '.');
    if (!lastDot)
        return 0;
    const int dotIndex = static_cast<int>(lastDot - name);
    const int len = static_cast<int>(std::strlen(name));
    if (m_filters & 1) {
        CKTString filter(m_nameFilter);
        int at = FindNoCase(name, len, filter.GetNarrow());
        // The name filter may start no later than the last dot, so a hit inside the extension does
        // not count.
        if (at < 0 || at > dotIndex)
            return 0;
    }
    if (m_filters & 2) {
        CKTString filter(m_extFilter);
        if (FindNoCase(lastDot + 1, len - dotIndex - 1, filter.GetNarrow()) < 0)
            return 0;
    }
    return 1;
}

int CKTFileFinder::MatchesPattern(const FileFindEntry* entry) const
{
    return entry ? MatchesPattern(entry->name) : 0;
}

std::string CKTFileFinder::FullPath(const char* name) const
{
    CKTString dirText(m_directory);
    std::string full = dirText.GetNarrow();
    // The root already ends in a slash, so "/" and "etc" give "/etc" rather than "//etc".
    if (full.empty() || full.back() != '/')
        full += '/';
    return full + name;
}

int CKTFileFinder::FindNext(FileFindEntry* entry)
{
    if (!m_dir || !entry)
        return 0;
    for (;;) {
        dirent* d = readdir(m_dir);
        if (!d) {
            // Closing at the end and clearing the pointer makes further calls return 0 and leaves
            // the destructor nothing to close.
            closedir(m_dir);
            m_dir = nullptr;
            return 0;
        }
        if (!MatchesPattern(d->d_name))
            continue;

        const std::string full = FullPath(d->d_name);

        struct stat st;
        bool haveStat = false;
        // stat costs a system call per entry, so it runs only when the flags ask for it. If it
        // fails, the size is 0 and the time is the epoch; times are in UTC.
        if (m_flags & (kSizesAndTimes | kSizes)) {
            haveStat = stat(full.c_str(), &st) == 0;
            entry->size = haveStat ? static_cast<int>(static_cast<uint32_t>(st.st_size)) : 0;
            if (m_flags & kSizesAndTimes) {
                time_t t = haveStat ? st.st_mtime : 0;
                gmtime_r(&t, &entry->time);
            }
        } else {
            entry->size = 0;
        }

        bool isDir;
        // Some file systems do not supply the entry type and report DT_UNKNOWN; only then is a
        // stat result needed to decide.
        if (d->d_type != DT_UNKNOWN) {
            isDir = d->d_type == DT_DIR;
        } else {
            struct stat ls;
            isDir = (haveStat ? S_ISDIR(st.st_mode) : (lstat(full.c_str(), &ls) == 0 && S_ISDIR(ls.st_mode)));
        }
        const bool dots = !std::strcmp(d->d_name, ".") || !std::strcmp(d->d_name, "..");
        // Bit 2 means directory and bit 1 means anything but "." and "..": a file gives 1, a
        // subdirectory 3, and "." gives 2.
        entry->kind = (isDir ? 2 : 0) | (dots ? 0 : 1);

        // readdir may reuse its record, so the name is copied into the finder. entry->name is
        // therefore valid only until the next FindNext call and while the finder lives.
        std::strncpy(m_name, d->d_name, sizeof m_name - 1);
        m_name[sizeof m_name - 1] = 0;
        entry->name = m_name;
        return 1;
    }
}

int CKTFileFinder::FindNextFile(FileFindEntry* entry)
{
    // Kind 1 is the not-a-directory case, so subdirectories and the dot entries are passed over.
    while (FindNext(entry))
        if (entry->kind == 1)
            return 1;
    return 0;
}

void CKTFileFinder::GetFullPath(CKTString* out, const FileFindEntry* entry) const
{
    if (!out)
        return;
    if (!entry || !entry->name) {
        *out = CKTString(KT_NARROW);
        return;
    }
    *out = FullPath(entry->name).c_str();
}
