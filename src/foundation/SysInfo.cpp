/*
 * Produces the client's identity strings on Linux: an application-specific machine id, the host
 * name and a three-number OS version. The functions ending in "From" do the work on the sources
 * they are given, while their plain counterparts supply the standard system paths and a second
 * path to try. Text read from files is checked before use: the machine id must be exactly 32 hex
 * digits and the version must begin with a number. Results go through an out pointer that may be
 * null, and the return value is 1 for success and 0 for failure. A 0 does not mean that out was
 * left alone, since the id and version functions still write a fallback value.
 */
#include "foundation/SysInfo.h"

#include "foundation/Debug.h"
#include "foundation/KTString.h"
#include "foundation/MD5.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// Fixed application key: ids of other applications on the same machine never match ours.
const char kAppKey[] = "ovix-viewer hardware id v1";

// HMAC construction over MD5 with its 64-byte block: a longer key is first hashed down to 16
// bytes, a shorter one is padded with zeros. The inner digest covers ipad and the message, the
// outer one covers opad and the inner digest.
void HmacMd5(const uint8_t* key, size_t keyLen, const uint8_t* msg, size_t msgLen, uint8_t out[16])
{
    uint8_t k[64] = {};
    if (keyLen > 64) {
        MD5Hash h;
        h.Update(key, static_cast<unsigned>(keyLen));
        h.Final();
        std::memcpy(k, h.GetDigest(), 16);
    } else {
        std::memcpy(k, key, keyLen);
    }
    uint8_t ipad[64], opad[64];
    for (int i = 0; i < 64; ++i) {
        ipad[i] = k[i] ^ 0x36;
        opad[i] = k[i] ^ 0x5c;
    }
    MD5Hash inner;
    inner.Update(ipad, 64);
    inner.Update(msg, static_cast<unsigned>(msgLen));
    inner.Final();
    MD5Hash outer;
    outer.Update(opad, 64);
    outer.Update(inner.GetDigest(), 16);
    outer.Final();
    std::memcpy(out, outer.GetDigest(), 16);
    std::memset(k, 0, sizeof k);
    std::memset(ipad, 0, sizeof ipad);
    std::memset(opad, 0, sizeof opad);
}

// The 32 hex digits of a machine-id file; empty when it holds none.
std::string ReadMachineId(const char* path)
{
    if (!path)
        return std::string();
    FILE* f = std::fopen(path, "r");
    if (!f)
        return std::string();
    char buf[64] = {};
    // Up to 63 bytes are read, more than the 32 wanted, so that an overlong run of digits is
    // noticed: 40 hex digits give a size of 40 and are rejected instead of being cut to 32.
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    std::string id;
    // Stops at the first character that is no hex digit, normally the newline. Lower-casing makes
    // both spellings of an id hash to the same result.
    for (size_t i = 0; i < n && std::isxdigit(static_cast<unsigned char>(buf[i])); ++i)
        id.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(buf[i]))));
    if (id.size() != 32) {
        LogMessage("machine id in %s is malformed", path);
        return std::string();
    }
    return id;
}

std::string FormatUuid(uint8_t b[16])
{
    // Six bits of the digest are overwritten here and in the next step, so b is changed in place:
    // 0xAB in b[6] becomes 0x4B, and 0xFF in b[8] becomes 0xBF.
    b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4 layout
    b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    // 32 digits, 4 hyphens and the terminating NUL make 37.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

}  // namespace

int GetHardwareUUIDFrom(const char* machineIdPath, CKTString* out)
{
    std::string id = ReadMachineId(machineIdPath);
    int ok = 1;
    if (id.empty()) {
        ok = 0;
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        // The prefix keeps fallback input apart from real ids, because a colon can never occur
        // among 32 hex digits.
        id = std::string("host:") + host;
    }
    uint8_t digest[16];
    // The machine id is the key and the application text the message, so changing either, even by
    // one character of kAppKey, changes the id of every installation.
    HmacMd5(reinterpret_cast<const uint8_t*>(id.data()), id.size(), reinterpret_cast<const uint8_t*>(kAppKey),
            sizeof kAppKey - 1, digest);
    std::fill(id.begin(), id.end(), '\0');
    if (out)
        *out = FormatUuid(digest).c_str();
    return ok;
}

int GetHardwareUUID(CKTString* out)
{
    // The first call only probes the file, so out is written once, by whichever call follows. If
    // both files fail, the last call leaves the id derived from the host name and returns 0.
    if (GetHardwareUUIDFrom("/etc/machine-id", nullptr))
        return GetHardwareUUIDFrom("/etc/machine-id", out);
    return GetHardwareUUIDFrom("/var/lib/dbus/machine-id", out);
}

int GetMachineName(CKTString* out)
{
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) {
        if (out)
            *out = CKTString(KT_WIDE);
        return 0;
    }
    if (out) {
        *out = host;
        out->ToWide();
    }
    return 1;
}

namespace {

// Up to three dot-separated numbers at the start of text; false when there is no number.
bool ParseVersion(const std::string& text, int v[3])
{
    v[0] = v[1] = v[2] = 0;
    size_t i = 0;
    int k = 0;
    // "22.04" gives 22, 4, 0 and "6.8.0-45-generic" gives 6, 8, 0: parsing ends at the first
    // character that is neither a digit nor the dot after a number.
    while (k < 3 && i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        long n = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            n = n * 10 + (text[i] - '0');
            // Tested after each digit, so n cannot overflow however long the run is. Earlier
            // elements of v may already be set at this point, which is why the caller clears them
            // on failure.
            if (n > 999999)
                return false;
            ++i;
        }
        v[k++] = static_cast<int>(n);
        if (i < text.size() && text[i] == '.')
            ++i;
        else
            break;
    }
    return k > 0;
}

std::string VersionIdOf(const char* path)
{
    if (!path)
        return std::string();
    FILE* f = std::fopen(path, "r");
    if (!f)
        return std::string();
    char line[512];
    std::string value;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VERSION_ID=", 11) != 0)
            continue;
        // Quotes are dropped wherever they occur, so VERSION_ID="22.04" yields 22.04.
        for (const char* p = line + 11; *p && *p != '\n'; ++p)
            if (*p != '"' && *p != '\'')
                value.push_back(*p);
        break;
    }
    std::fclose(f);
    return value;
}

}  // namespace

int GetOSVersionFrom(const char* osReleasePath, const char* kernelRelease, CKTString* out)
{
    int v[3];
    // A missing file, a missing key and a value without a leading number all fail here alike and
    // lead to the kernel release.
    bool ok = ParseVersion(VersionIdOf(osReleasePath), v);
    if (!ok && kernelRelease)
        ok = ParseVersion(kernelRelease, v);
    if (!ok)
        v[0] = v[1] = v[2] = 0;
    if (out)
        out->Format("%d.%d.%d", v[0], v[1], v[2]);
    return ok ? 1 : 0;
}

int GetOSVersion(CKTString* out)
{
    utsname u;
    const char* release = uname(&u) == 0 ? u.release : nullptr;
    if (GetOSVersionFrom("/etc/os-release", release, out))
        return 1;
    return GetOSVersionFrom("/usr/lib/os-release", release, out);
}
