// libFuzzer target over the audio parsers of outside bytes: the WAV scan and the G.711
// decoders. The first byte picks the parser.
#include "media/G711.h"
#include "media/WavScan.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t* p = data + 1;
    size_t n = size - 1;
    // Exact-size copy so that a read past the input is seen.
    std::vector<uint8_t> in(p, p + n);
    switch (data[0] % 3) {
    case 0: {
        WavScanResult r = ScanWav(in.data(), in.size());
        volatile uint32_t sum = 0;
        for (uint32_t i = 0; i < r.length; ++i)
            sum += r.samples[i];
        break;
    }
    case 1:
    case 2: {
        CG711Decoder d(data[0] & 4 ? 16 : 8, data[0] & 8 ? G711Law::ALaw : G711Law::MuLaw);
        int capacity = int(n % 5000);
        std::vector<int16_t> out(static_cast<size_t>(capacity));
        int w = d.Decode(in.data(), int(in.size()), out.data(), capacity);
        if (w < 0 || w > capacity)
            __builtin_trap();
        break;
    }
    }
    return 0;
}
