/*
 * Wraps one libopus decoder and logs the sample and bit rate of what passes through it. If
 * creation fails the object still exists, and Decode returns 0.
 */
#include "media/OpusDecoder.h"

#include "foundation/Clock.h"
#include "foundation/Debug.h"

#include <opus/opus.h>

COpusDecoder::COpusDecoder() : m_reportStart(ClockNowMs())
{
    int err = 0;
    m_state = opus_decoder_create(kRate, 1, &err);
    if (err != OPUS_OK || !m_state) {
        LogMessage("Opus decoder creation failed (%d)\n", err);
        m_state = nullptr;
    }
}

COpusDecoder::~COpusDecoder()
{
    if (m_state)
        opus_decoder_destroy(m_state);
}

int COpusDecoder::Decode(const uint8_t* data, int length, int16_t* out, int capacity)
{
    if (!m_state || !data || !out || length <= 0 || capacity <= 0)
        return 0;
    // The capacity counts samples per channel, which for mono is the number of int16_t values in
    // out.
    int n = opus_decode(m_state, data, length, out, capacity, 0);
    if (n < 0) {
        LogDebug("Opus packet of %d bytes not decoded (%d)\n", length, n);
        n = 0;
    }
    m_samples += n;
    m_bytes += length;
    uint32_t now = ClockNowMs();
    uint32_t elapsed = now - m_reportStart;
    // Unsigned subtraction survives a clock wraparound. Bytes times 8 over milliseconds is kbps:
    // 4040 bytes in 1010 ms make 32.
    if (elapsed > kReportMs) {
        LogDebug("0x%08X Opus Decode %d Hz (%d)kbps\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)),
                 static_cast<int>(int64_t(m_samples) * 1000 / elapsed), static_cast<int>(int64_t(m_bytes) * 8 / elapsed));
        ++m_reports;
        m_samples = 0;
        m_bytes = 0;
        m_reportStart = now;
    }
    return n;
}
