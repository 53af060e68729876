/*
 * Keeps resource bytes on disk, one file per 16-byte id, and reads them back by id. Two lists are
 * held: m_stored mirrors the files with their sizes and decides what is dropped, while m_ids is
 * what the controller is told, filled by ScanCache and not extended by a save. A save writes a
 * temporary file without the lock, then renames, lists and trims under m_lock. A load reads
 * without the lock and takes it just to delete a file that fails its checks.
 */
#include "ui/ResourceManager.h"

#include "foundation/ByteOrder.h"
#include "foundation/Debug.h"
#include "foundation/KTString.h"
#include "foundation/TempDir.h"
#include "link/KTMSG.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

CResourceManager* g_pResourceManager = nullptr;

CResourceManager* GetResourceManager()
{
    if (!g_pResourceManager)
        g_pResourceManager = new CResourceManager(GetTempDirectoryPath().c_str());
    return g_pResourceManager;
}

CResourceData::~CResourceData() { delete[] m_data; }

void CResourceData::SetLength(int length)
{
    delete[] m_data;
    m_data = nullptr;
    m_length = 0;
    // The cast makes one comparison reject both ends: -1 becomes 4294967295. LoadResource relies
    // on this when it calls SetLength(-1) to empty a resource.
    if (uint32_t(length) > uint32_t(kMaxLength))
        return;
    // Length 0 still allocates one byte, so that a null m_data with a valid length means that
    // memory ran out; LoadResource tells the two apart this way.
    m_data = new (std::nothrow) uint8_t[length > 0 ? length : 1];
    if (m_data)
        m_length = length;
}

CResourceManager::CResourceManager(const char* directory)
{
    // At most 510 characters: with the slash, the 36-character file name and the terminator that
    // makes 548 bytes, well within kPathSize. A longer directory leaves m_directory empty, just as
    // null does.
    if (directory && std::strlen(directory) < 511)
        m_directory = directory;
}

CResourceManager::~CResourceManager() { std::free(m_ids); }

namespace {

// Returns 1 only when all n bytes arrived. A short read continues where it stopped, an interrupted
// one is repeated, and end of file counts as failure; n of 0 succeeds at once, which an empty
// resource needs.
int ReadAll(int fd, void* dst, size_t n)
{
    uint8_t* p = static_cast<uint8_t*>(dst);
    while (n) {
        ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return 0;
        p += got;
        n -= size_t(got);
    }
    return 1;
}

// The counterpart of ReadAll. With n of 0 it does not touch src, so SaveResource may pass null
// data for an empty resource.
int WriteAll(int fd, const void* src, size_t n)
{
    const uint8_t* p = static_cast<const uint8_t*>(src);
    while (n) {
        ssize_t put = write(fd, p, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return 0;
        p += put;
        n -= size_t(put);
    }
    return 1;
}

// The id a cache file's name gives ("<32 hex digits>.res", either case); false for other names.
bool IdOfName(const char* name, uint8_t id[16])
{
    // 32 digits and ".res" make 36 characters. The temporary files of SaveResource carry 7 more
    // (43), so one left behind by an interrupted save is not indexed.
    if (std::strlen(name) != 36 || strcasecmp(name + 32, ".res"))
        return false;
    for (int i = 0; i < 16; ++i) {
        int hi = HexDigitValue(name[2 * i]), lo = HexDigitValue(name[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        id[i] = uint8_t(hi << 4 | lo);
    }
    return true;
}

}  // namespace

// Without a directory the buffer becomes an empty string, so that LoadResource can still print it
// in its trace line.
int CResourceManager::MakePath(const uint8_t id[16], char* buffer) const
{
    if (m_directory.empty()) {
        buffer[0] = 0;
        return 0;
    }
    char hex[33];
    // Each call writes two digits and a terminator that the next call overwrites; the last one
    // lands in hex[32].
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02X", id[i]);
    std::snprintf(buffer, kPathSize, "%s/%s.res", m_directory.c_str(), hex);
    return 1;
}

// Returns a zeroed slot at the end of the list, or null without memory, in which case the old list
// stays intact. Growing may move the array, so pointers got earlier from GetId or FindId do not
// survive it.
uint8_t* CResourceManager::AddId()
{
    if (m_idCount >= m_idCapacity) {
        int needed = m_idCount + 1;
        // Grows in steps of 32 ids: a first id gives (17 / 16) * 16 + 16 = 32, and the 33rd gives
        // (49 / 16) * 16 + 16 = 64.
        int capacity = ((needed + 16) / 16) * 16 + 16;
        uint8_t* ids = static_cast<uint8_t*>(std::realloc(m_ids, size_t(capacity) * 16));
        if (!ids)
            return nullptr;
        m_ids = ids;
        m_idCapacity = capacity;
    }
    uint8_t* slot = m_ids + 16 * m_idCount++;
    std::memset(slot, 0, 16);
    return slot;
}

const uint8_t* CResourceManager::FindId(const uint8_t id[16]) const
{
    std::lock_guard<std::mutex> l(m_lock);
    for (int i = 0; i < m_idCount; ++i)
        if (!std::memcmp(m_ids + 16 * i, id, 16))
            return m_ids + 16 * i;
    return nullptr;
}

void CResourceManager::IndexLocked()
{
    if (m_indexed)
        return;
    // Set before the directory is opened, so a directory that cannot be read counts as empty and
    // is not tried again until ScanCache clears the flag.
    m_indexed = true;
    m_stored.clear();
    m_storedBytes = 0;
    if (m_directory.empty())
        return;
    DIR* dir = opendir(m_directory.c_str());
    if (!dir)
        return;
    struct Found {
        Stored stored;
        timespec mtime;
        std::string name;
    };
    std::vector<Found> found;
    // This descriptor belongs to dir and is closed by closedir, so it must not be closed on its
    // own.
    int dirFd = dirfd(dir);
    while (dirent* e = readdir(dir)) {
        Found f;
        if (!IdOfName(e->d_name, f.stored.id))
            continue;
        // Regular files only, never through a link; empty ones are left as they are.
        struct stat st;
        if (fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) || !S_ISREG(st.st_mode) || st.st_size == 0)
            continue;
        f.stored.bytes = int64_t(st.st_size);
        f.mtime = st.st_mtim;
        f.name = e->d_name;
        found.push_back(f);
    }
    closedir(dir);
    // The front of m_stored is dropped first, so the order must be oldest first. Nanoseconds and
    // then the name settle ties and keep the order the same from run to run.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.mtime.tv_sec != b.mtime.tv_sec)
            return a.mtime.tv_sec < b.mtime.tv_sec;
        if (a.mtime.tv_nsec != b.mtime.tv_nsec)
            return a.mtime.tv_nsec < b.mtime.tv_nsec;
        return a.name < b.name;
    });
    for (const Found& f : found) {
        m_stored.push_back(f.stored);
        m_storedBytes += f.stored.bytes;
    }
}

void CResourceManager::TrimLocked(const uint8_t* keep)
{
    // At least one file is allowed, however small the scaled budget gets.
    const size_t maxCount = size_t(std::max<int64_t>(1, budgets::Scaled(kMaxStoredResources)));
    const int64_t maxBytes = budgets::Scaled(kMaxResourceStoreBytes);
    // An erased entry is replaced at i by the next one, so i moves only past keep. With a limit of
    // 2 and files A, B, C, keeping A, the walk skips A, drops B and stops. If keep alone exceeds
    // the byte limit, the loop ends at the end of the list with keep still there.
    for (size_t i = 0; i < m_stored.size() && (m_stored.size() > maxCount || m_storedBytes > maxBytes);) {
        if (keep && !std::memcmp(m_stored[i].id, keep, 16)) {
            ++i;
            continue;
        }
        char path[kPathSize];
        MakePath(m_stored[i].id, path);
        LogMessage("resource cache: %s dropped, the oldest of %d files of %lld bytes\n", path, int(m_stored.size()),
                   static_cast<long long>(m_storedBytes));
        unlink(path);
        m_storedBytes -= m_stored[i].bytes;
        m_stored.erase(m_stored.begin() + long(i));
    }
}

// Takes the first entry of this id out of the list and the byte count; the file itself is not
// touched.
void CResourceManager::ForgetLocked(const uint8_t id[16])
{
    for (size_t i = 0; i < m_stored.size(); ++i)
        if (!std::memcmp(m_stored[i].id, id, 16)) {
            m_storedBytes -= m_stored[i].bytes;
            m_stored.erase(m_stored.begin() + long(i));
            return;
        }
}

int CResourceManager::GetStoredCount()
{
    std::lock_guard<std::mutex> l(m_lock);
    IndexLocked();
    return int(m_stored.size());
}

int64_t CResourceManager::GetStoredBytes()
{
    std::lock_guard<std::mutex> l(m_lock);
    IndexLocked();
    return m_storedBytes;
}

void CResourceManager::ScanCache()
{
    std::lock_guard<std::mutex> l(m_lock);
    // Empties the list but keeps its memory for the ids added below.
    m_idCount = 0;
    // The directory as it is now: files may have gone (or come) since it was last read.
    m_indexed = false;
    IndexLocked();
    // Trimmed before the ids are copied, so that no dropped file is announced to the controller.
    TrimLocked(nullptr);
    for (const Stored& stored : m_stored) {
        uint8_t* slot = AddId();
        if (!slot)
            break;
        std::memcpy(slot, stored.id, 16);
    }
}

void CResourceManager::WriteIdList(CKTMSG* msg) const
{
    std::lock_guard<std::mutex> l(m_lock);
    msg->AddInt32(m_idCount);
    for (int i = 0; i < m_idCount; ++i)
        msg->AddBytesPadded(m_ids + 16 * i, 16);
}

int CResourceManager::SaveResource(const uint8_t id[16], int type, const void* data, int length)
{
    char path[kPathSize];
    if (!MakePath(id, path) || length < 0 || (length > 0 && !data))
        return 0;
    char temp[kPathSize + 16];
    // The temporary file lies beside its target because rename replaces a file in one step only
    // within one file system.
    std::snprintf(temp, sizeof temp, "%s.XXXXXX", path);
    int fd = mkstemp(temp);
    if (fd < 0) {
        LogMessage("Resource: cannot create %s\n", temp);
        return 0;
    }
    fchmod(fd, 0600);
    uint8_t header[8];
    PutLE32(header, uint32_t(type));
    PutLE32(header + 4, uint32_t(length));
    int ok = WriteAll(fd, header, 8) && WriteAll(fd, data, size_t(length));
    // close can report a write error that came late, so its failure fails the save too.
    if (close(fd))
        ok = 0;
    // Renamed and listed under the lock: a trim that runs meanwhile never removes the new file.
    std::lock_guard<std::mutex> l(m_lock);
    // Replaced only once complete: a failed save never destroys the older file.
    if (!ok || rename(temp, path)) {
        LogMessage("Resource: save of %s failed\n", path);
        unlink(temp);
        return 0;
    }
    // The first indexing happens after the rename and then already finds the new file.
    // ForgetLocked removes that entry, or the one of the replaced file, so that the id is counted
    // once.
    IndexLocked();
    ForgetLocked(id);
    Stored stored;
    std::memcpy(stored.id, id, 16);
    // The header counts too: 5000 bytes of data are stored as 5008, matching the st_size that
    // IndexLocked reads.
    stored.bytes = 8 + int64_t(length);
    m_stored.push_back(stored);
    m_storedBytes += stored.bytes;
    TrimLocked(id);
    return 1;
}

int CResourceManager::LoadResource(const uint8_t id[16], CResourceData* out)
{
    char path[kPathSize];
    if (!MakePath(id, path)) {
        LogMessage("Error Could not load resource: %s\n", path);
        return 0;
    }
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting on a pipe
    // without a writer, which the S_ISREG test then turns away.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // An empty text means no defect so far; each failed check below fills it, and the common end
    // acts on it.
    char defect[64] = "";
    struct stat st;
    uint8_t header[8];
    if (fd < 0) {
        std::snprintf(defect, sizeof defect, "%s", std::strerror(errno));
    } else if (fstat(fd, &st) || !S_ISREG(st.st_mode)) {
        std::snprintf(defect, sizeof defect, "not a regular file");
    } else if (!ReadAll(fd, header, 8)) {
        std::snprintf(defect, sizeof defect, "header cut short");
    } else {
        const int length = int32_t(GetLE32(header + 4));
        if (length < 0 || length > CResourceData::kMaxLength) {
            std::snprintf(defect, sizeof defect, "length %d outside 0..%d", length, int(CResourceData::kMaxLength));
        } else {
            out->SetLength(length);
            if (!out->m_data) {
                // The file may well be sound: it stays for a later load.
                close(fd);
                LogMessage("Resource: no memory for %d bytes of %s\n", length, path);
                return 0;
            }
            out->m_type = int32_t(GetLE32(header));
            if (!ReadAll(fd, out->m_data, size_t(out->m_length)))
                std::snprintf(defect, sizeof defect, "fewer bytes than its length %d", length);
        }
    }
    if (fd >= 0)
        close(fd);
    if (defect[0]) {
        LogMessage("Error Could not load resource: %s (%s)\n", path, defect);
        // Drops bytes already read, so that a failed load does not leave a partly filled resource.
        out->SetLength(-1);
        // A file that does not parse is never trusted again (a link is removed, not followed).
        std::lock_guard<std::mutex> l(m_lock);
        unlink(path);
        ForgetLocked(id);
        return 0;
    }
    return 1;
}
