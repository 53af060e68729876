// Resource cache files as they are read back from disk at the next session: whatever a file
// of the cache directory holds (a crash, a full disk or another program can leave anything)
// is listed, loaded and handed to the graphic store as an image from the cache (20166).
//
// An input is a list of files, each uint8 kind, uint16 length (little-endian), then the bytes:
// kind 0 a cache file named by its first 16 bytes (the rest is its content), kind 1 a file of
// the directory named by its first 64 bytes up to a zero (made a plain name), the rest its content.
#include "fuzz_bounds.h"
#include "fuzz_items.h"
#include "link/KTMSG.h"
#include "ui/GraphicStore.h"
#include "ui/ResourceManager.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::filesystem::path& Directory()
{
    static const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ovix-fuzz-cache-" + std::to_string(getpid()));
    return dir;
}

void Write(const std::filesystem::path& path, const uint8_t* data, size_t size)
{
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

std::string HexName(const uint8_t id[16])
{
    char name[40];
    for (int i = 0; i < 16; ++i)
        std::snprintf(name + 2 * i, 3, "%02X", id[i]);
    return std::string(name) + ".res";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_bounds::InputScope input;
    fuzz_bounds::Begin();
    const std::filesystem::path& dir = Directory();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    std::vector<std::vector<uint8_t>> ids;
    ForEachFuzzItem(data, size, 16, [&](int kind, const uint8_t* p, size_t len) {
        if ((kind & 1) == 0) {
            uint8_t id[16] = {};
            const size_t idBytes = len < 16 ? len : 16;
            std::copy(p, p + idBytes, id);
            ids.emplace_back(id, id + 16);
            Write(dir / HexName(id), p + idBytes, len - idBytes);
        } else {
            const size_t field = len < 64 ? len : 64;
            std::string name;
            for (size_t i = 0; i < field && p[i]; ++i)
                name += p[i] == '/' ? '_' : char(p[i]);
            if (!name.empty() && name != "." && name != "..")
                Write(dir / name, p + field, len - field);
        }
    });
    CResourceManager manager(dir.c_str());
    CResourceManager* saved = g_pResourceManager;
    g_pResourceManager = &manager;
    manager.ScanCache();
    CKTMSG list(0, 20000, 0);
    manager.WriteIdList(&list);
    // What the scan listed, then what the input named (a file the scan passed over too).
    for (int i = 0; i < manager.GetIdCount(); ++i)
        ids.emplace_back(manager.GetId(i), manager.GetId(i) + 16);
    CGraphicStore store;
    for (size_t i = 0; i < ids.size() && i < 32; ++i) {
        CKTMSG m(0, 20166, 32);
        m.AddInt32(int(i));
        m.AddInt32(0);
        m.AddInt32(0);
        m.AddBytes(ids[i].data(), 16);
        m.Rewind();
        store.OnMessage(&m);
        CResourceData res;
        manager.LoadResource(ids[i].data(), &res);
        fuzz_bounds::Check("resource cache fuzz", "message", 20166, size);
    }
    g_pResourceManager = saved;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
