// Opus decoding of received intercom audio: 16 kHz mono.
#pragma once

#include "media/AudioDecoder.h"

#include <cstdint>

struct OpusDecoder;

class COpusDecoder : public CAudioDecoder {
public:
    static constexpr int kRate = 16000;
    static constexpr uint32_t kReportMs = 1000;

    COpusDecoder();
    ~COpusDecoder() override;
    COpusDecoder(const COpusDecoder&) = delete;
    COpusDecoder& operator=(const COpusDecoder&) = delete;

    // One packet, no forward error correction; a corrupt packet or a missing decoder
    // state gives 0.
    int Decode(const uint8_t* data, int length, int16_t* out, int capacity) override;
    bool Valid() const { return m_state != nullptr; }
    // How many rate reports were formed (one per second of decoding).
    int Reports() const { return m_reports; }

private:
    OpusDecoder* m_state = nullptr;
    uint32_t m_reportStart;
    int32_t m_samples = 0;
    int32_t m_bytes = 0;
    int m_reports = 0;
};
