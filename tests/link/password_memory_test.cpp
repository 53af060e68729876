// After a login, the password's one copy is the comm server's own; once cleared there, none
// is left anywhere in the process. The viewer side runs in a child process that never holds
// the password in any other form, and scans all of its writable memory.
#include "link_test_util.h"

#include "foundation/Credentials.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

// The scanner keeps the text masked, so that it adds no plain copy of its own.
constexpr uint8_t kMask = 0x5a;
constexpr size_t kPasswordLength = 24;  // an AES-256 key
// A freed block loses its first bytes to the allocator's links: each end of the text is
// looked for on its own.
constexpr size_t kWindow = 8;
// Larger writable ranges are the sanitizers' shadow and reserved address space.
constexpr uint64_t kLargestScannedRange = 1ull << 30;

// Where the scan found the text: kept in fixed storage, so that noting a hit allocates
// nothing, and printed only once every scan is done.
struct Hit {
    const char* phase;
    unsigned long long address, offset;
    char mapping[96];
};
Hit g_hits[16];
int g_hitCount = 0;
const char* g_phase = "";

void NoteHit(unsigned long long address, unsigned long long start, const char* mapsLine)
{
    if (g_hitCount >= int(sizeof g_hits / sizeof g_hits[0]))
        return;
    Hit& h = g_hits[g_hitCount++];
    h.phase = g_phase;
    h.address = address;
    h.offset = address - start;
    // The maps line's last field names the mapping ("[heap]", "[stack]", a file, or nothing).
    const char* name = strrchr(mapsLine, ' ');
    snprintf(h.mapping, sizeof h.mapping, "%s", name ? name + 1 : "");
    h.mapping[strcspn(h.mapping, "\n")] = 0;
    if (!h.mapping[0])
        snprintf(h.mapping, sizeof h.mapping, "anonymous");
}

void PrintHits()
{
    for (int i = 0; i < g_hitCount; ++i) {
        const Hit& h = g_hits[i];
        fprintf(stderr, "%s: copy at %#llx, offset %#llx in mapping '%s'\n", h.phase, h.address, h.offset,
                h.mapping);
#if defined(__SANITIZE_ADDRESS__)
        __asan_describe_address(reinterpret_cast<void*>(h.address));
#endif
    }
}

// Byte by byte through volatile reads, so that no vector register holds the plain text.
void MaskedCopy(uint8_t* to, const char* from, size_t n)
{
    const volatile char* s = from;
    for (size_t i = 0; i < n; ++i)
        to[i] = static_cast<uint8_t>(s[i]) ^ kMask;
}

// How many times the text (given masked) occurs in this process's writable memory. The
// bytes read are compared unmasking on the fly, and the scan's own buffer is left out, so
// that the scan makes no copy it would then find; the buffer holds what it read, so it is
// wiped before it is freed.
#if defined(__SANITIZE_THREAD__)
// The thread sanitizer would check every byte the scan compares, which makes it take a
// minute; the scan shares nothing with other threads.
__attribute__((no_sanitize_thread))
#endif
int CountInMemory(const uint8_t* masked, size_t n)
{
    int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    FILE* maps = fopen("/proc/self/maps", "r");
    if (mem < 0 || !maps)
        return -1;
    constexpr size_t kChunk = 1 << 20;
    std::vector<uint8_t> buf(kChunk + n);
    const uintptr_t self = reinterpret_cast<uintptr_t>(buf.data());
    int found = 0;
    char line[512];
    while (fgets(line, sizeof line, maps)) {
        unsigned long long start = 0, end = 0;
        char perms[8] = {};
        if (sscanf(line, "%llx-%llx %7s", &start, &end, perms) != 3 || perms[0] != 'r' || perms[1] != 'w')
            continue;
        if (end - start > kLargestScannedRange || strstr(line, "[vvar") || strstr(line, "[vsyscall]"))
            continue;
        for (unsigned long long at = start; at < end; at += kChunk) {
            size_t want = static_cast<size_t>(std::min<unsigned long long>(kChunk + n - 1, end - at));
            if (at < self + buf.size() && self < at + want)
                continue;
            ssize_t got = pread(mem, buf.data(), want, static_cast<off_t>(at));
            if (got <= 0)
                continue;
            // Only matches that start inside this chunk: the overlap belongs to the next one.
            size_t starts = std::min(static_cast<size_t>(got), kChunk);
            for (size_t i = 0; i < starts && i + n <= static_cast<size_t>(got); ++i) {
                size_t k = 0;
                while (k < n && (buf[i + k] ^ kMask) == masked[k])
                    ++k;
                if (k == n) {
                    ++found;
                    NoteHit(at + i, start, line);
                }
            }
        }
    }
    fclose(maps);
    close(mem);
    WipeBytes(buf.data(), buf.size());
    return found;
}

struct ChildReport {
    int linkUp = 0;
    int copiesWhileHeld = -1;
    int copiesAfterClear = -1;
};

// The viewer side: the port and the password arrive through the pipe, straight into the
// one buffer that becomes the credentials and is then wiped.
ChildReport RunViewer(int in, const char* dir)
{
    ChildReport report;
    uint16_t port = 0;
    char password[kPasswordLength + 1] = {};
    if (read(in, &port, sizeof port) != sizeof port ||
        read(in, password, kPasswordLength) != static_cast<ssize_t>(kPasswordLength))
        return report;
    uint8_t masked[kPasswordLength];
    MaskedCopy(masked, password, kPasswordLength);

    CKTServer server(dir);
    server.SetCredentials(CCredentials("", password));
    WipeBytes(password, sizeof password);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    report.linkUp = server.Connect(a, nullptr, 5000) == LinkResult::Up;
    auto copies = [&] {
        return std::max(CountInMemory(masked, kWindow), CountInMemory(masked + kPasswordLength - kWindow, kWindow));
    };
    g_phase = "while held";
    report.copiesWhileHeld = copies();
    server.ClearCredentials();
    g_phase = "after clearing";
    report.copiesAfterClear = copies();
    if (report.copiesWhileHeld != 1 || report.copiesAfterClear != 0)
        PrintHits();
    return report;
}

TEST(PasswordMemory, OnlyTheServersCopyOutlivesTheLoginAndClearingItLeavesNone)
{
    ScopedTempDir dir;
    int toChild[2], fromChild[2];
    ASSERT_EQ(0, pipe(toChild));
    ASSERT_EQ(0, pipe(fromChild));
    // Fork before the password exists, so that the child starts without any copy of it.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(toChild[1]);
        close(fromChild[0]);
        ChildReport r = RunViewer(toChild[0], dir.Dir().c_str());
        ssize_t w = write(fromChild[1], &r, sizeof r);
        _exit(w == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    close(toChild[0]);
    close(fromChild[1]);

    std::string password(kPasswordLength, 'x');
    {
        uint8_t random[kPasswordLength];
        int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(static_cast<ssize_t>(sizeof random), read(fd, random, sizeof random));
        close(fd);
        static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        for (size_t i = 0; i < kPasswordLength; ++i)
            password[i] = kLetters[random[i] % (sizeof kLetters - 1)];
    }
    CTestController controller;
    CTestController::Options o;
    o.password = password;
    int port = controller.Start(o);
    ASSERT_GT(port, 0);
    uint16_t p16 = static_cast<uint16_t>(port);
    ASSERT_EQ(static_cast<ssize_t>(sizeof p16), write(toChild[1], &p16, sizeof p16));
    ASSERT_EQ(static_cast<ssize_t>(kPasswordLength), write(toChild[1], password.data(), kPasswordLength));
    close(toChild[1]);

    ChildReport r;
    ssize_t got = read(fromChild[0], &r, sizeof r);
    close(fromChild[0]);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_EQ(static_cast<ssize_t>(sizeof r), got);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(1, r.linkUp);
    EXPECT_TRUE(controller.LoginAccepted());
    EXPECT_EQ(1, r.copiesWhileHeld);
    EXPECT_EQ(0, r.copiesAfterClear);
}

}  // namespace
