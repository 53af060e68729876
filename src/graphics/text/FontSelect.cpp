/*
 * Decides which font server draws the viewer's text and keeps the files that decision rests on: a
 * configuration of mode and font name, and a list of stored fonts, oldest first. An announcement
 * with sum zero goes back to a default server, a sum equal to the local file's switches to that
 * file and records it, and another sum asks the server in hand to download the font. When that
 * download completes, ReplaceWithDownloadedFont builds the server for it. Both functions take over
 * the server passed in and may delete it, so a caller goes on only with the returned pointer.
 * CreateFontServer later reads back what WriteFontConfig wrote.
 */
#include "graphics/text/FontSelect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Debug.h"
#include "foundation/DirList.h"
#include "foundation/KTFile.h"
#include "foundation/TempDir.h"
#include "graphics/FontServer.h"
#include "graphics/text/FTFontServer.h"
#include "graphics/text/KTFontServer.h"
#include "graphics/text/PlatformFontServer.h"

namespace {

char g_fontName[512];

const char kFontConfig[] = "font.config";
const char kBitmapFontSet[] = "RODIVEVIVU.FONT";
const char kFontStore[] = "font.store";
const char kFontStorePart[] = "font.store.part";
// Names read from the store's list at most; more than the store keeps, for a list written
// under larger bounds.
const int kMaxListedFonts = 1024;

// The sums of the files last summed, by path, size and modification time: a font choice names
// the same file again and again, and summing a 64 MB one took 13 ms each time.
struct KeptSum {
    std::string path;
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec mtime;
    uint32_t sum;
};
const size_t kMaxKeptSums = 8;
// Guards g_sums only. It is not held while a file is read, so a long sum does not hold up lookups
// from other threads; g_summedBytes is atomic because it grows outside the lock.
std::mutex g_sumLock;
std::vector<KeptSum> g_sums;  // the latest used last
std::atomic<uint64_t> g_summedBytes{0};

// A finished download is renamed over the old font, which puts a different inode under the same
// path, so the kept sum of the old file does not match even when size and time agree.
bool SameFile(const KeptSum& k, const struct stat& st)
{
    return k.dev == st.st_dev && k.ino == st.st_ino && k.size == st.st_size && k.mtime.tv_sec == st.st_mtim.tv_sec &&
           k.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

}  // namespace

void SetGlobalFontName(const char* name)
{
    // Clearing the whole buffer and copying at most 511 bytes leaves a terminating zero for a name
    // of any length; a longer one is cut, and null gives the empty name.
    std::memset(g_fontName, 0, sizeof g_fontName);
    if (name)
        std::strncpy(g_fontName, name, sizeof g_fontName - 1);
}

const char* GetGlobalFontName() { return g_fontName; }

CKTString GetBitmapFontPath()
{
    CKTString path(KT_NARROW);
    if (!GetTempFilePath(kBitmapFontSet, &path))
        return CKTString(KT_NARROW);
    return path;
}

// Adds up the file's bytes as unsigned values modulo 2^32, so bytes 1, 2 and 255 give 258. A
// refused name, a failed read or something other than a regular file gives 0, as does an empty
// file; OnFontAnnouncement compares only nonzero sums, so 0 never counts as a match there.
uint32_t SumFileBytes(const char* name)
{
    CKTString path(KT_NARROW);
    if (!name || !GetTempFilePath(name, &path))
        return 0;
    // Without O_NONBLOCK, opening a pipe that has no writer would wait here, before the check for
    // a regular file could turn it away.
    const int fd = open(path.GetNarrow(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 0;
    struct stat before {};
    if (fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) {
        close(fd);
        return 0;
    }
    const std::string key(path.GetNarrow());
    {
        std::lock_guard<std::mutex> g(g_sumLock);
        for (auto it = g_sums.begin(); it != g_sums.end(); ++it)
            if (it->path == key && SameFile(*it, before)) {
                const uint32_t sum = it->sum;
                // The latest used goes last, the first to go is the one used longest ago.
                std::rotate(it, it + 1, g_sums.end());
                close(fd);
                return sum;
            }
    }
    uint32_t sum = 0;
    uint8_t block[65536];
    // Reading stops at the size seen at the start, so a file that grows meanwhile cannot prolong
    // the loop; one that became shorter ends in a read of 0 bytes and gives no sum.
    int64_t left = int64_t(before.st_size);
    while (left > 0) {
        const ssize_t n = read(fd, block, size_t(std::min<int64_t>(left, int64_t(sizeof block))));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            return 0;
        }
        for (ssize_t i = 0; i < n; ++i)
            sum += block[i];
        left -= n;
        g_summedBytes += uint64_t(n);
    }
    // If the file changed during the reading, the sum may mix old and new bytes: it is still
    // returned, but not kept for later calls.
    struct stat after {};
    const bool unchanged = fstat(fd, &after) == 0 && after.st_size == before.st_size &&
                           after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                           after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
    close(fd);
    if (unchanged) {
        std::lock_guard<std::mutex> g(g_sumLock);
        if (g_sums.size() >= kMaxKeptSums)
            g_sums.erase(g_sums.begin());
        g_sums.push_back(KeptSum{key, before.st_dev, before.st_ino, before.st_size, before.st_mtim, sum});
    }
    return sum;
}

uint64_t GetSummedFontBytes() { return g_summedBytes.load(); }

int WriteFontConfig(int mode, const char* name)
{
    CKTString path(KT_NARROW);
    if (!GetTempFilePath(kFontConfig, &path))
        return 0;
    CKTString fontName(name ? name : "");
    // Mode 0 is written with an empty name, which needs no check. A name is checked before the
    // file is opened for writing, so a refused one leaves the earlier configuration as it was.
    if (!fontName.IsEmpty()) {
        CKTString check(KT_NARROW);
        if (!GetTempFilePath(name, &check)) {
            LogMessage("font.config: refused font name \"%s\"", name);
            return 0;
        }
    }
    CKTFile file(path);
    if (!file.Open(CKTFile::kWrite))
        return 0;
    if (!file.WriteInt(int32_t(mode)) || !file.WriteString(fontName))
        return 0;
    file.Close();
    return 1;
}

CFontServer* CreateDefaultFontServer() { return new CmacFontServer(); }

CFontServer* CreateFontServer()
{
    CKTString path(KT_NARROW);
    if (!GetTempFilePath(kFontConfig, &path))
        return CreateDefaultFontServer();
    int32_t mode = 0;
    CKTString name;
    {
        CKTFile file(path);
        if (!file.Open(CKTFile::kRead))
            return CreateDefaultFontServer();
        if (!file.ReadInt(&mode) || !file.ReadString(&name))
            return CreateDefaultFontServer();
    }
    if (mode != 1)
        return CreateDefaultFontServer();
    // The name read back is the controller's: it must name a file inside the directory.
    CKTString fontPath(KT_NARROW);
    if (!name.ToNarrow() || !GetTempFilePath(name.GetNarrow(), &fontPath)) {
        LogMessage("font.config names no plain file; using the default font");
        return CreateDefaultFontServer();
    }
    // Opened only to learn that the font is there and not empty; the server gets the path.
    CKTFile font(fontPath);
    if (!font.Open(CKTFile::kRead) || font.GetSize() == 0)
        return CreateDefaultFontServer();
    font.Close();
    CFT_FontServer* server = new CFT_FontServer();
    server->SetFont(fontPath.GetNarrow());
    return server;
}

CFontServer* ReplaceWithDownloadedFont(CFontServer* finished)
{
    // Must be taken before the delete, since GetDownloadPath returns a reference to a member of
    // the server. It is empty when the last request's name was refused, which leads to the default
    // server.
    CKTString path(KT_NARROW);
    if (finished)
        path = finished->GetDownloadPath();
    delete finished;
    if (path.IsEmpty() || !path.ToNarrow())
        return CreateDefaultFontServer();
    CFT_FontServer* server = new CFT_FontServer();
    server->SetFont(path.GetNarrow());
    return server;
}

CFontServer* CreateBitmapFontServer()
{
    std::unique_ptr<CKTFontServer> server(new CKTFontServer());
    if (!server->LoadFonts(0))
        return CreateDefaultFontServer();
    return server.release();
}

CFontServer* OnFontAnnouncement(CFontServer* current, const char* name, uint32_t sum, int* rerender)
{
    // A sum of zero announces no font file, so nothing is read from disk for it.
    return OnFontAnnouncement(current, name, sum, sum != 0 ? SumFileBytes(name) : 0, rerender);
}

// Sets *rerender to 1 only when another server takes over drawing; it stays 0 during a download,
// as the current server goes on meanwhile. With a refused name, the current server also stays.
CFontServer* OnFontAnnouncement(CFontServer* current, const char* name, uint32_t sum, uint32_t fileSum, int* rerender)
{
    if (rerender)
        *rerender = 0;
    if (sum == 0) {
        // Written even when the current server stays, so that the next CreateFontServer does not
        // return to an earlier font file.
        WriteFontConfig(0, "");
        if (current && current->m_kind != 1)
            return current;
        delete current;
        if (rerender)
            *rerender = 1;
        return CreateDefaultFontServer();
    }
    CKTString path(KT_NARROW);
    if (!name || !GetTempFilePath(name, &path)) {
        LogMessage("font announcement: refused file name \"%s\"", name ? name : "");
        return current ? current : CreateDefaultFontServer();
    }
    if (fileSum == sum) {
        if (current && current->m_kind == 1 && current->IsFont(path.GetNarrow()))
            return current;
        delete current;
        CFT_FontServer* server = new CFT_FontServer();
        server->SetFont(path.GetNarrow());
        WriteFontConfig(1, name);
        if (rerender)
            *rerender = 1;
        return server;
    }
    // The download's path, part file and byte count live in a server object, so one must exist
    // before the request.
    if (!current)
        current = CreateDefaultFontServer();
    current->RequestFontDownload(name);
    return current;
}

bool IsViewerFileName(const char* name)
{
    if (!name)
        return false;
    for (const char* own : {kFontStore, kFontStorePart, kFontConfig, "servers.txt"})
        if (std::strcmp(name, own) == 0)
            return true;
    // The length test keeps the pointer inside the string for names under four characters. The
    // ending matches in either case, so "a.RES" counts.
    const size_t n = std::strlen(name);
    return n >= 4 && strcasecmp(name + n - 4, ".res") == 0;
}

std::vector<std::string> GetFontStore()
{
    std::vector<std::string> names;
    CKTString path(KT_NARROW);
    if (!GetTempFilePath(kFontStore, &path))
        return names;
    CKTFile file(path);
    if (!file.Exists() || !file.Open(CKTFile::kRead))
        return names;
    int32_t count = 0;
    if (!file.ReadInt(&count) || count < 0)
        return names;
    for (int32_t i = 0; i < std::min<int32_t>(count, kMaxListedFonts); ++i) {
        CKTString name;
        // After a failed read the position of the next name is unknown, so the list ends here with
        // the names gathered so far.
        if (!file.ReadString(&name) || !name.ToNarrow())
            break;
        CKTString check(KT_NARROW);
        // Only plain names of the directory other than the list's own, each once.
        if (GetTempFilePath(name.GetNarrow(), &check) && !IsViewerFileName(name.GetNarrow()) &&
            std::find(names.begin(), names.end(), name.GetNarrow()) == names.end())
            names.push_back(name.GetNarrow());
    }
    return names;
}

namespace {

// Writes the whole list beside the old one and renames it over that, so a failure on the way
// leaves the previous list readable.
bool WriteFontStore(const std::vector<std::string>& names)
{
    CKTString path(KT_NARROW), part(KT_NARROW);
    if (!GetTempFilePath(kFontStore, &path) || !GetTempFilePath(kFontStorePart, &part))
        return false;
    {
        CKTFile file(part);
        if (!file.Open(CKTFile::kWrite))
            return false;
        bool ok = file.WriteInt(int32_t(names.size())) != 0;
        for (const std::string& n : names)
            ok = ok && file.WriteString(CKTString(n.c_str()));
        // Flushed before the rename, so that a write error shows while the old list is still in
        // place.
        if (!ok || !file.Flush()) {
            file.Close();
            RemoveFile(part);
            return false;
        }
    }
    return RenameFile(part, path) != 0;
}

}  // namespace

// Returns how many font files were removed to keep within the bounds, 0 also for a refused name.
int AddToFontStore(const char* name)
{
    CKTString added(KT_NARROW);
    // The viewer's own files are never the store's (a choice may name one with its sum).
    if (!name || !GetTempFilePath(name, &added) || IsViewerFileName(name))
        return 0;
    std::vector<std::string> names = GetFontStore();
    // Taking the name out and appending it makes a font already listed the newest: a, b, c with a
    // added becomes b, c, a.
    names.erase(std::remove(names.begin(), names.end(), std::string(name)), names.end());
    names.push_back(name);
    // What is kept, oldest first; a file no longer there leaves the list.
    std::vector<std::pair<std::string, int64_t>> held;
    int64_t bytes = 0;
    for (const std::string& n : names) {
        CKTString p(KT_NARROW);
        struct stat st {};
        if (!GetTempFilePath(n.c_str(), &p) || stat(p.GetNarrow(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        held.emplace_back(n, int64_t(st.st_size));
        bytes += int64_t(st.st_size);
    }
    int removed = 0;
    // The index moves only past the font just added; after an erase the next oldest slides into
    // the same place. With b, c, a held and one too many, b goes at index 0 and the loop ends. If
    // a alone exceeds the byte bound, b and c both go, then the index passes a and ends the loop.
    for (size_t i = 0; i < held.size() && (int(held.size()) > kMaxStoredFonts || bytes > kMaxFontStoreBytes);) {
        // The font just written stays, whatever it holds: it is the font in use.
        if (held[i].first == name) {
            ++i;
            continue;
        }
        CKTString p(KT_NARROW);
        GetTempFilePath(held[i].first.c_str(), &p);
        LogMessage("font store: %s dropped, the oldest of %d fonts of %lld bytes", held[i].first.c_str(),
                   int(held.size()), (long long)bytes);
        RemoveFile(p);
        bytes -= held[i].second;
        held.erase(held.begin() + long(i));
        ++removed;
    }
    names.clear();
    for (const auto& h : held)
        names.push_back(h.first);
    // Written even when nothing was removed, because the order has changed or missing files have
    // left the list.
    if (!WriteFontStore(names))
        LogMessage("font store: cannot write its list");
    return removed;
}
