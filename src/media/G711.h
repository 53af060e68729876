// G.711 companding (ITU-T G.711) and the G.711 decoder of received intercom audio.
#pragma once

#include "media/AudioDecoder.h"

#include <cstdint>

int16_t MuLawDecodeSample(uint8_t u);
int16_t ALawDecodeSample(uint8_t a);
// Never yields 0x00 (sent as 0x02): some receivers treat an all-zero byte specially.
uint8_t MuLawEncodeSample(int16_t s);
uint8_t ALawEncodeSample(int16_t s);
uint8_t ALawToMuLaw(uint8_t a);
uint8_t MuLawToALaw(uint8_t u);

// Buffer forms. The linear-to-law ones take the input's byte count and return the bytes
// written (count / 2); the law-to-linear ones take the byte count and return the bytes
// written (2 x count); the law-to-law ones write as many bytes as they read.
int LinearToMuLaw(const int16_t* in, int inBytes, uint8_t* out);
int MuLawToLinear(const uint8_t* in, int count, int16_t* out);
int LinearToALaw(const int16_t* in, int inBytes, uint8_t* out);
int ALawToLinear(const uint8_t* in, int count, int16_t* out);
int ALawToMuLawBuffer(const uint8_t* in, int count, uint8_t* out);
int MuLawToALawBuffer(const uint8_t* in, int count, uint8_t* out);

enum class G711Law { MuLaw, ALaw };

// 8 kHz input is doubled to 16 kHz by linear interpolation; rate code 16 takes 16 kHz input.
class CG711Decoder : public CAudioDecoder {
public:
    static constexpr int kMaxBytesPerCall = 8192;

    explicit CG711Decoder(int rateCode, G711Law law = G711Law::MuLaw);
    // Writes at most `capacity` samples: in 8 kHz mode capacity / 2 bytes are decoded.
    int Decode(const uint8_t* data, int length, int16_t* out, int capacity) override;
    int Mode() const { return m_mode; }

private:
    int m_mode;
    G711Law m_law;
    int16_t m_buffer[kMaxBytesPerCall];
    int16_t m_last = 0;
};
