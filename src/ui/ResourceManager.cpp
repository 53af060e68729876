#include "ui/ResourceManager.h"

#include "foundation/ByteOrder.h"
#include "foundation/Debug.h"
#include "foundation/KTString.h"
#include "foundation/TempDir.h"
#include "link/KTMSG.h"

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
    if (uint32_t(length) > uint32_t(kMaxLength))
        return;
    m_data = new (std::nothrow) uint8_t[length > 0 ? length : 1];
    if (m_data)
        m_length = length;
}

CResourceManager::CResourceManager(const char* directory)
{
    if (directory && std::strlen(directory) < 511)
        m_directory = directory;
}

CResourceManager::~CResourceManager() { std::free(m_ids); }

namespace {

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

}  // namespace

int CResourceManager::MakePath(const uint8_t id[16], char* buffer) const
{
    if (m_directory.empty()) {
        buffer[0] = 0;
        return 0;
    }
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02X", id[i]);
    std::snprintf(buffer, kPathSize, "%s/%s.res", m_directory.c_str(), hex);
    return 1;
}

uint8_t* CResourceManager::AddId()
{
    if (m_idCount >= m_idCapacity) {
        int needed = m_idCount + 1;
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
    for (int i = 0; i < m_idCount; ++i)
        if (!std::memcmp(m_ids + 16 * i, id, 16))
            return m_ids + 16 * i;
    return nullptr;
}

void CResourceManager::ScanCache()
{
    m_idCount = 0;
    if (m_directory.empty())
        return;
    DIR* dir = opendir(m_directory.c_str());
    if (!dir)
        return;
    int dirFd = dirfd(dir);
    while (dirent* e = readdir(dir)) {
        const char* name = e->d_name;
        if (std::strlen(name) != 36 || strcasecmp(name + 32, ".res"))
            continue;
        // Regular files only, never through a link.
        struct stat st;
        if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) || !S_ISREG(st.st_mode) || st.st_size == 0)
            continue;
        uint8_t id[16];
        bool ok = true;
        for (int i = 0; i < 16 && ok; ++i) {
            int hi = HexDigitValue(name[2 * i]), lo = HexDigitValue(name[2 * i + 1]);
            ok = hi >= 0 && lo >= 0;
            if (ok)
                id[i] = uint8_t(hi << 4 | lo);
        }
        if (!ok)
            continue;
        uint8_t* slot = AddId();
        if (!slot)
            break;
        std::memcpy(slot, id, 16);
    }
    closedir(dir);
}

void CResourceManager::WriteIdList(CKTMSG* msg) const
{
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
    if (close(fd))
        ok = 0;
    // Replaced only once complete: a failed save never destroys the older file.
    if (!ok || rename(temp, path)) {
        LogMessage("Resource: save of %s failed\n", path);
        unlink(temp);
        return 0;
    }
    return 1;
}

int CResourceManager::LoadResource(const uint8_t id[16], CResourceData* out)
{
    char path[kPathSize];
    if (!MakePath(id, path)) {
        LogMessage("Error Could not load resource: %s\n", path);
        return 0;
    }
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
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
        out->SetLength(-1);
        // A file that does not parse is never trusted again (a link is removed, not followed).
        unlink(path);
        return 0;
    }
    return 1;
}
