// Bitmap font sets as the controller could send them: loaded, measured and laid out.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "graphics/text/KTFontServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The process id keeps fuzzers running side by side off each other's file. The name is built
    // once; the file is rewritten for every input.
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("ovix-fuzz-fontset-" + std::to_string(getpid()))).string();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    CKTFontServer server;
    if (server.LoadFontFile(path.c_str(), 0)) {
        // The count of 10 passed below covers this whole array, with a CR LF pair, a value at the
        // 16-bit limit and one past it.
        const uint32_t text[] = {'A', 'B', '\r', '\n', 'A', ' ', 'B', 0x41, 0xFFFF, 0x10000};
        for (int s : {1, 2, 3, 12, 300}) {
            if (CKTFont* font = server.FindFont(s)) {
                int w = 0, h = 0;
                font->MeasureLines(text, 10, &w, &h);
                font->FindBreak(text, 10, 3, 8, 1);
                // Exactly the 64 x 8 bytes told to DrawString, so a write past the stated bounds
                // leaves the array.
                uint8_t buffer[64 * 8] = {};
                font->DrawString(text, 10, buffer, 64, 8, 0, 0);
            }
        }
        server.GetTextExtent(12, CKTString("AB\nBA"), 0);
    }
    std::remove(path.c_str()); // nothing stays behind in the temporary directory
    return 0;
}
