// Linked into every test program: it runs with a home, caches, settings and a temporary
// directory of its own, made before main and removed when it ends, so that nothing a test
// writes reaches the user's files or stays behind.
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    remove(path);
    return 0;
}

class ScratchHome {
public:
    ScratchHome()
    {
        const char* base = getenv("TMPDIR");
        std::string t = std::string(base && *base ? base : "/tmp") + "/ovix-test-home-XXXXXX";
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data()))
            return;
        m_path = buf.data();
        m_owner = getpid();
        setenv("HOME", m_path.c_str(), 1);
        const char* dirs[][2] = {{"XDG_CACHE_HOME", "/cache"},
                                 {"XDG_CONFIG_HOME", "/config"},
                                 {"XDG_DATA_HOME", "/data"},
                                 {"TMPDIR", "/tmp"}};
        for (auto& d : dirs) {
            std::string dir = m_path + d[1];
            mkdir(dir.c_str(), 0700);
            setenv(d[0], dir.c_str(), 1);
        }
        // Mesa would start its shader cache afresh in every program, and its writer thread,
        // still running at exit, upsets the leak checker's final scan.
        if (!getenv("MESA_SHADER_CACHE_DIR"))
            setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    }
    ~ScratchHome()
    {
        // A forked child that ends through exit() leaves it to the test program.
        if (!m_path.empty() && getpid() == m_owner)
            nftw(m_path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

private:
    std::string m_path;
    pid_t m_owner = 0;
};

ScratchHome g_scratchHome;

} // namespace
