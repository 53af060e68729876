// A sound clip: a RIFF/WAV image the controller gives the viewer to play on demand (the
// click sound and the main window's clip slots). It plays through the shared player.
#pragma once

#include "foundation/KTString.h"
#include "link/KTServer.h"
#include "media/AudioFormat.h"

#include <cstdint>
#include <vector>

class CClientAudioPlayer;

class CKTWAV : public CSocketSink {
public:
    CKTWAV(int volume, const uint8_t* image, int length);
    ~CKTWAV() override;

    // Scales a copy of the samples by their size: 8-bit around 128, 16- and 32-bit around 0
    // (toward zero, held to the sample's range).
    void SetVolume(int percent);
    int GetVolume() const { return m_volume; }
    // 1 when playback started or the volume is 0 or less; 0 when the clip cannot play now.
    // Without a player given, the session's.
    int Play(CClientAudioPlayer* player = nullptr);
    int Stop(CClientAudioPlayer* player = nullptr);

    void OnMessage(const CKTMSG* msg) override;
    void OnConnectionState(int state) override;

    bool IsPending() const { return m_pending; }
    const AudioFormatRecord& Format() const { return m_format; }
    // PCM as the player plays it (a G.711 clip decoded to 16-bit when it was loaded).
    const std::vector<uint8_t>& Samples() const { return m_samples; }
    const std::vector<uint8_t>& Scaled() const { return m_scaled; }
    bool HasScaled() const { return m_hasScaled; }

private:
    void Scan(const uint8_t* image, int length);
    void DecodeG711();

    CKTString m_name;
    std::vector<uint8_t> m_samples;
    AudioFormatRecord m_format;
    bool m_usable = true;
    bool m_pending = true;
    int m_volume;
    std::vector<uint8_t> m_scaled;
    bool m_hasScaled = false;
};
