// The resource cache: bytes the controller marked with a 16-byte id, kept in the private
// temporary directory as one "<32 hex digits>.res" file each (int32 type, int32 length, the
// bytes), and listed to the controller at every session start. It keeps at most
// kMaxStoredResources files and kMaxResourceStoreBytes bytes: past either the oldest saved go.
#pragma once

#include "foundation/Budgets.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CKTMSG;

enum ResourceType {
    kResourceRaw = 0,
    kResourceSound = 1,
    kResourcePNG = 2,
    kResourceJPEG = 3,
    kResourceLocalImage = 4,
};

class CResourceData {
public:
    enum { kMaxLength = budgets::kResourceBytes };

    CResourceData() = default;
    virtual ~CResourceData();
    // Frees the old bytes; allocates length bytes when 0 <= length <= kMaxLength, else
    // leaves no data and length 0.
    void SetLength(int length);

    int m_type = 0;
    uint8_t* m_data = nullptr;
    int m_length = 0;

    CResourceData(const CResourceData&) = delete;
    CResourceData& operator=(const CResourceData&) = delete;
};

class CResourceManager {
public:
    enum { kPathSize = 1024 };
    static constexpr int kMaxStoredResources = budgets::kStoredResources;
    static constexpr int64_t kMaxResourceStoreBytes = budgets::kResourceStoreBytes;

    // directory: the cache directory (null or empty: none; every save and load fails).
    explicit CResourceManager(const char* directory);
    virtual ~CResourceManager();

    // Rebuilds the id list from the cache files of the directory, oldest saved first, after
    // dropping the oldest past the bounds: the list names only what is on disk.
    void ScanCache();
    // int32 count, then each id as 16 bytes.
    void WriteIdList(CKTMSG* msg) const;
    // 1 when the whole file was written (through a temporary file renamed into place). The
    // oldest files then go while the cache passes its bounds; never the one just written.
    int SaveResource(const uint8_t id[16], int type, const void* data, int length);
    // 1 and the resource filled, or 0. A file that is not a regular file, is cut short or
    // declares a length outside 0..CResourceData::kMaxLength is traced and deleted.
    int LoadResource(const uint8_t id[16], CResourceData* out);
    // The file path of an id into a buffer of at least kPathSize bytes; 0 without a directory.
    int MakePath(const uint8_t id[16], char* buffer) const;

    uint8_t* AddId();
    const uint8_t* FindId(const uint8_t id[16]) const;
    int GetIdCount() const { return m_idCount; }
    const uint8_t* GetId(int i) const { return i >= 0 && i < m_idCount ? m_ids + 16 * i : nullptr; }
    const std::string& GetDirectory() const { return m_directory; }
    // Files and bytes the cache holds on disk, as it counts them.
    int GetStoredCount();
    int64_t GetStoredBytes();

    CResourceManager(const CResourceManager&) = delete;
    CResourceManager& operator=(const CResourceManager&) = delete;

private:
    struct Stored {
        uint8_t id[16];
        int64_t bytes;  // the file's size
    };
    // m_lock held: the files on disk, read from the directory once (oldest modified first).
    void IndexLocked();
    // m_lock held: drops the oldest files (never keep) while the cache passes its bounds.
    void TrimLocked(const uint8_t* keep);
    void ForgetLocked(const uint8_t id[16]);

    std::string m_directory;
    uint8_t* m_ids = nullptr;
    int m_idCount = 0;
    int m_idCapacity = 0;
    // Saves come from the message threads (two at once in queue mode) and the session start.
    mutable std::mutex m_lock;
    bool m_indexed = false;
    std::vector<Stored> m_stored;  // oldest first
    int64_t m_storedBytes = 0;
};

extern CResourceManager* g_pResourceManager;

// The one manager, created on the private temporary directory when none exists.
CResourceManager* GetResourceManager();
