/*
 * Holds a fixed array of server records, filled from the built-in default, a given record or a
 * comma-separated text file, and writes it back in the form Load reads. Both constructors leave
 * one record in place, so a pool has an entry before Load is called. The first m_count records are
 * the list; slots beyond it may hold old data. The built-in hosts are shared by the whole process
 * behind g_hostLock, while a pool's own members have no lock. The checksum is a snapshot that must
 * be computed again after the list changes.
 */
#include "link/ServerPool.h"

#include "foundation/Debug.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex g_hostLock;
char g_hosts[2][128];
bool g_hostSet[2];

// Each product id other than 3 shares slot 0.
int HostSlot(int productId) { return productId == 3 ? 1 : 0; }

// Copies at most size - 1 bytes and always terminates.
void CopyField(char* dst, size_t size, const char* src, size_t len)
{
    // size must be at least 1, or size - 1 wraps round. With size 64, a 70-byte text is stored as
    // 63 bytes and a zero.
    if (len > size - 1)
        len = size - 1;
    memcpy(dst, src, len);
    dst[len] = 0;
}

const size_t kMaxFileBytes = 1 << 20;

} // namespace

void SetBuiltInServerHost(int productId, const char* host)
{
    std::lock_guard<std::mutex> lock(g_hostLock);
    int slot = HostSlot(productId);
    const char* h = host ? host : "";
    CopyField(g_hosts[slot], sizeof(g_hosts[slot]), h, strlen(h));
    // Marks the slot as decided even for a null host, stored as "", so the environment variable is
    // not consulted afterwards.
    g_hostSet[slot] = true;
}

const char* GetBuiltInServerHost(int productId)
{
    std::lock_guard<std::mutex> lock(g_hostLock);
    int slot = HostSlot(productId);
    // The environment is looked at once at most; a variable set or changed after the first call
    // has no effect. Slot 1 has no variable and stays "" until SetBuiltInServerHost fills it.
    if (!g_hostSet[slot]) {
        const char* env = slot == 0 ? getenv("OVIX_CONNECT_SERVER") : nullptr;
        if (env)
            CopyField(g_hosts[slot], sizeof(g_hosts[slot]), env, strlen(env));
        g_hostSet[slot] = true;
    }
    return g_hosts[slot];
}

CServerPool::CServerPool(const char* path, int productId)
{
    memset(this->m_records, 0, sizeof(m_records));
    m_productId = productId;
    m_checksum = 0;
    m_count = 0;
    m_zoned = 0;
    memset(m_path, 0, sizeof(m_path));
    if (path)
        CopyField(m_path, sizeof(m_path), path, strlen(path));
    // Comes last because SetDefault reads m_productId.
    SetDefault();
}

CServerPool::CServerPool(const ServerRecord& record, int productId)
{
    memset(m_records, 0, sizeof(m_records));
    memset(m_path, 0, sizeof(m_path));
    m_productId = productId;
    m_checksum = 0;
    m_zoned = 0;
    m_records[0] = record;
    m_count = 1;
}

void CServerPool::SetDefault()
{
    // Cleared first: stale bytes of an earlier record would change the checksum.
    ServerRecord& r = m_records[0];
    memset(&r, 0, sizeof(r));
    char host[128];
    {
        // GetBuiltInServerHost takes and releases g_hostLock itself, so it must run before the
        // guard below: std::mutex is not recursive. The pointer leads into the shared buffer,
        // which is why the text is copied under the lock.
        const char* h = GetBuiltInServerHost(m_productId);
        std::lock_guard<std::mutex> lock(g_hostLock);
        CopyField(host, sizeof(host), h, strlen(h));
    }
    CopyField(r.host, sizeof(r.host), host, strlen(host));
    r.port = kDefaultPort;
    const char* name = m_productId == 3 ? "velmar_stun_1" : "QuixConnect";
    CopyField(r.name, sizeof(r.name), name, strlen(name));
    m_count = 1;
}

int CServerPool::Load()
{
    FILE* f = m_path[0] ? fopen(m_path, "rb") : nullptr;
    // Returns before m_count is touched, so a file that cannot be opened leaves the current list
    // in force.
    if (!f) {
        LogMessage("Error Can't open %s for reading...", m_path);
        return 0;
    }
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) {
        if (text.size() + n > kMaxFileBytes) {
            LogMessage("ServerPool: %s is too large, rest ignored", m_path);
            text.append(chunk, kMaxFileBytes - text.size());
            break;
        }
        text.append(chunk, n);
    }
    fclose(f);

    // From here the old list is gone; a file without a valid line ends with 0 records and a return
    // of 0.
    m_count = 0;
    size_t pos = 0;
    while (pos < text.size() && m_count < kMaxServers) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // Only a line ended by a newline loses its CR here; on a last line without one, the port
        // check skips it.
        if (!line.empty() && line.back() == '\r' && end < text.size())
            line.pop_back();

        ServerRecord& r = m_records[m_count];
        // The whole record is cleared because ComputeChecksum also sums the bytes behind each
        // terminator. A skipped line does not advance m_count, so the next line uses the same
        // slot.
        memset(&r, 0, sizeof(r));
        size_t start = 0;
        std::string fields[4];
        int want = m_zoned ? 4 : 3;
        bool ok = true;
        for (int i = 0; i < want - 1; i++) {
            size_t comma = line.find(',', start);
            if (comma == std::string::npos) {
                ok = false;
                break;
            }
            fields[i] = line.substr(start, comma - start);
            start = comma + 1;
        }
        if (!ok)
            continue; // fewer separators: skipped
        // The last field is the whole rest of the line: "a,b,8500,x" gives the port text "8500,x",
        // which is refused for its tail.
        fields[want - 1] = line.substr(start);
        const std::string& portText = fields[want - 1];
        // The decimal port; white space after it (blanks, a last line's CR) does not count.
        const char* digits = portText.c_str();
        char* stop = nullptr;
        // strtol reports overflow through errno but does not clear it on success, so an old value
        // would reject a good port.
        errno = 0;
        long port = strtol(digits, &stop, 10);
        const char* tail = stop;
        while (tail && (*tail == ' ' || *tail == '\t' || *tail == '\r' || *tail == '\v' || *tail == '\f'))
            ++tail;
        if (stop == digits || errno || port < 0 || port > 65535 || (tail && *tail)) {
            LogMessage("ServerPool: bad port in line, skipped");
            memset(&r, 0, sizeof(r));
            continue;
        }
        int fi = 0;
        if (m_zoned) {
            CopyField(r.zone, sizeof(r.zone), fields[0].data(), fields[0].size());
            fi = 1;
        }
        CopyField(r.name, sizeof(r.name), fields[fi].data(), fields[fi].size());
        CopyField(r.host, sizeof(r.host), fields[fi + 1].data(), fields[fi + 1].size());
        r.port = static_cast<int32_t>(port);
        m_count++;
    }
    if (m_count > 0)
        LogMessage("ServerPool Read Success");
    return m_count > 0;
}

int CServerPool::Save()
{
    FILE* f = m_path[0] ? fopen(m_path, "wb") : nullptr;
    if (!f) {
        LogMessage("Error Can't open %s for writing...", m_path);
        return 0;
    }
    int ok = 1;
    for (int i = 0; i < m_count; i++) {
        const ServerRecord& r = m_records[i];
        // The precisions are one less than the field sizes, matching what CopyField can store.
        int rc = m_zoned ? fprintf(f, "%.31s,%.63s,%.127s,%d\n", r.zone, r.name, r.host, r.port)
                         : fprintf(f, "%.63s,%.127s,%d\n", r.name, r.host, r.port);
        if (rc < 0)
            ok = 0;
    }
    // Buffered output may fail only when flushed, so a full disk can show up first at fclose.
    if (fclose(f) != 0)
        ok = 0;
    return ok;
}

void CServerPool::ComputeChecksum()
{
    uint32_t sum = 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(m_records);
    // The sum covers whole records, cached addresses included, so filling or clearing an address
    // changes the result. Even 32 records of 364 bytes, each byte 255, give 2970240, well within
    // 32 bits.
    size_t n = static_cast<size_t>(m_count) * sizeof(ServerRecord);
    for (size_t i = 0; i < n; i++)
        sum += p[i];
    m_checksum = sum;
}

void CServerPool::Print()
{
    LogDebug("Server Pool CS:0x%08X", m_checksum);
    for (int i = 0; i < m_count; i++)
        LogDebug("%s\t%s:\t%d\r\n", m_records[i].name, m_records[i].host, m_records[i].port);
}

ServerRecord* CServerPool::GetServer(int index)
{
    if (index < 0 || index >= m_count)
        return nullptr;
    // Points into the pool's own array, so a later Load or SetDefault can change the record behind
    // it.
    return &m_records[index];
}

void CServerPool::ClearAddresses()
{
    // Clears all 32 slots, not just the first m_count; a zero length marks an address as not
    // resolved.
    for (int i = 0; i < kMaxServers; i++)
        memset(&m_records[i].address, 0, sizeof(AddressRecord));
}
