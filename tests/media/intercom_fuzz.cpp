// libFuzzer target over the intercom's and the voice peer's readers of outside bytes: the
// start command (20158), the packet path (RTP header, then the Opus or G.711 decoder into the
// accumulator) and a voice peer's controls (20300 sub-type 9) between microphone blocks.
// The first byte picks the path; packets follow as a 16-bit length and bytes.
#include "fuzz_bounds.h"
#include "link/MsgReader.h"
#include "media/RTSPAudio.h"
#include "media/RTSPProfile.h"
#include "media/RtpHeader.h"
#include "media/VoiceRecognizer.h"

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace {
const char kName[] = "intercom fuzz";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_bounds::InputScope input;
    fuzz_bounds::Begin();
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    // Exact-size copy so that a read past the input is seen.
    std::vector<uint8_t> in(data + 1, data + size);
    if (mode % 4 == 0) {
        CKTMSGReader r(0, 20158, in.data(), uint32_t(in.size()));
        IntercomStart s;
        ReadIntercomStart(r, &s);
        fuzz_bounds::Check(kName, "message", 20158, size);
        return 0;
    }
    if (mode % 4 == 3) {
        // Each byte: odd, a control of up to 12 bytes follows; even, a block (code, size).
        CVoiceRecognizer voice([](const void* d, int n) {
            if (!d || n <= 0 || n > CVoiceRecognizer::kMaxSendBytes)
                __builtin_trap();
            return 1;
        });
        std::vector<int16_t> block;
        for (size_t at = 0; at < in.size();) {
            const uint8_t op = in[at++];
            if (op & 1) {
                const size_t n = std::min<size_t>(12, in.size() - at);
                std::vector<uint8_t> control(in.begin() + long(at), in.begin() + long(at + n));
                at += n;
                CKTMSGReader r(0, 20300, control.data(), uint32_t(control.size()));
                voice.OnControl(r);
                fuzz_bounds::Check(kName, "message 20300 of sub-type", 9, at);
            } else {
                block.assign(size_t((op >> 3) * 97 % 2100), int16_t(op * 131));
                voice.OnAudio((op >> 1) & 3, block.data(), int(block.size()));
            }
        }
        return 0;
    }
    const int32_t codec = mode % 4 == 1 ? kCodecOpus : kCodecG711;
    CIntercomDecoder decoder(codec, mode & 0x10 ? 16 : 8);
    size_t at = 0;
    long handed = 0;
    while (at + 2 <= in.size()) {
        size_t n = size_t(in[at]) | size_t(in[at + 1]) << 8;
        at += 2;
        if (n > in.size() - at)
            n = in.size() - at;
        if (n > size_t(CRTSPAudio::kReadRoom))
            n = size_t(CRTSPAudio::kReadRoom);
        std::vector<uint8_t> packet(in.begin() + long(at), in.begin() + long(at + n));
        at += n;
        RtpHeader rtp;
        if (!ReadRtpHeader(packet.data(), packet.size(), &rtp))
            continue;
        decoder.Take(rtp, [&](const int16_t* samples, int bytes) {
            if (bytes <= 0 || bytes > 2 * CIntercomDecoder::kAccumulator)
                __builtin_trap();
            handed += samples[bytes / 2 - 1];
        });
        if (decoder.Fill() >= CIntercomDecoder::kHandOver)
            __builtin_trap();
        fuzz_bounds::Check(kName, "packet of codec", codec, at);
    }
    return handed == 0x7fffffff;
}
