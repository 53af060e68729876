/*
 * Holds one sound clip as PCM samples, loaded from an image given at construction or arriving
 * later as a message, and plays it through an audio player. Both ways in go through Scan, which
 * leaves the clip pending until samples are found; Play and Stop return 0 while it is. SetVolume
 * keeps a scaled copy beside the untouched samples, and Play prefers that copy when there is one.
 */
#include "media/KTWAV.h"

#include "foundation/Debug.h"
#include "link/KTMSG.h"
#include "media/ClientAudioPlayer.h"
#include "media/G711.h"
#include "media/MediaMessageIds.h"
#include "media/WavScan.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

CKTWAV::CKTWAV(int volume, const uint8_t* image, int length) : CSocketSink(0), m_volume(volume)
{
    Scan(image, length);
}

CKTWAV::~CKTWAV() = default;

void CKTWAV::Scan(const uint8_t* image, int length)
{
    // The old clip goes first, so an image without samples leaves the object empty and pending
    // instead of playing the previous sound.
    m_samples.clear();
    m_pending = true;
    m_format = AudioFormatRecord{};
    WavScanResult r = ScanWav(image, length > 0 ? size_t(length) : 0);
    if (!r.Found()) {
        LogMessage("sound clip of %d bytes has no samples: %s\n", length, WavScanErrorText(r.error));
        return;
    }
    m_format = r.format;
    m_samples.assign(r.samples, r.samples + r.length);
    DecodeG711();
    m_pending = false;
}

// The player plays PCM only: a mu-law or A-law clip becomes 16-bit PCM here, once.
void CKTWAV::DecodeG711()
{
    const bool mu = m_format.formatTag == AudioFormatRecord::kTagMuLaw;
    const bool a = m_format.formatTag == AudioFormatRecord::kTagALaw;
    if ((!mu && !a) || m_format.bitsPerSample != 8)
        return;
    std::vector<uint8_t> pcm(m_samples.size() * 2);
    for (size_t i = 0; i < m_samples.size(); ++i) {
        const int16_t s = mu ? MuLawDecodeSample(m_samples[i]) : ALawDecodeSample(m_samples[i]);
        // Low byte first, as WAV stores PCM: a sample of -2 becomes 0xFE 0xFF.
        pcm[2 * i] = uint8_t(s);
        pcm[2 * i + 1] = uint8_t(uint16_t(s) >> 8);
    }
    m_samples.swap(pcm);
    m_format = AudioFormatRecord::Pcm(m_format.channels, int(m_format.samplesPerSec), 16);
}

namespace {

// One little-endian sample of `bytes` bytes (1: unsigned around 128), times percent / 100.
void ScaleSample(const uint8_t* in, uint8_t* out, int bytes, int percent)
{
    int64_t s = 0;
    int64_t lo = 0, hi = 0;
    if (bytes == 1) {
        s = int64_t(in[0]) - 128;
        lo = -128, hi = 127;
    } else if (bytes == 2) {
        s = int16_t(in[0] | (in[1] << 8));
        lo = INT16_MIN, hi = INT16_MAX;
    } else {
        s = int32_t(uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24);
        lo = INT32_MIN, hi = INT32_MAX;
    }
    // The product needs 64 bits, since a 32-bit sample times the percentage can overflow. An 8-bit
    // 228 is 100 above the middle; at 150 percent that makes 150, held to 127 and stored as 255.
    const int64_t v = std::clamp<int64_t>(s * percent / 100, lo, hi);
    if (bytes == 1) {
        out[0] = uint8_t(v + 128);
        return;
    }
    for (int i = 0; i < bytes; ++i)
        out[i] = uint8_t(uint64_t(v) >> (8 * i));
}

}  // namespace

void CKTWAV::SetVolume(int percent)
{
    m_volume = percent;
    const int bits = m_format.bitsPerSample;
    const int bytes = bits == 8 ? 1 : bits == 32 ? 4 : 2;  // anything else the player refuses
    // Rounds down to whole samples: five bytes of 16-bit data give two samples, and the odd byte
    // is left out. Scaling starts from m_samples each time, so repeated volume changes do not add
    // up.
    const size_t n = m_samples.size() / size_t(bytes);
    m_scaled.resize(n * size_t(bytes));
    for (size_t i = 0; i < n; ++i)
        ScaleSample(&m_samples[i * size_t(bytes)], &m_scaled[i * size_t(bytes)], bytes, percent);
    m_hasScaled = true;
}

int CKTWAV::Play(CClientAudioPlayer* player)
{
    if (m_pending || !m_usable)
        return 0;
    // Silence counts as success and leaves the player alone.
    if (m_volume <= 0)
        return 1;
    if (!player)
        player = GetAudioPlayer();
    // A player that is already playing is not interrupted; the call returns 0 instead.
    if (!player || player->IsPlaying() || !player->Open(m_format, m_volume, 0, 0, 0))
        return 0;
    player->SetEndOfStream(1);
    if (m_hasScaled)
        player->PlayData(m_scaled.data(), int(m_scaled.size()));
    else
        player->PlayData(m_samples.data(), int(m_samples.size()));
    return 1;
}

int CKTWAV::Stop(CClientAudioPlayer* player)
{
    if (!player)
        player = GetAudioPlayer();
    if (m_pending || !player)
        return 0;
    player->Close();
    return 1;
}

void CKTWAV::OnMessage(const CKTMSG* msg)
{
    if (!msg)
        return;
    if (msg->GetSinkId() == GetSinkId()) {
        if (CKTServer* server = GetKTServer())
            server->RemoveSink(this);
    }
    if (msg->GetMsgId() == MediaMsg::kClipImage) {
        // The scaled copy belongs to the old samples, and Play would choose it over the new ones.
        m_scaled.clear();
        m_hasScaled = false;
        Scan(msg->GetPayload(), msg->GetLength());
    }
}

void CKTWAV::OnConnectionState(int state)
{
    if (state != 1 || m_name.IsEmpty())
        return;
    // The request carries this object's sink id, the same id OnMessage compares with that of an
    // incoming message.
    CKTMSG msg(GetSinkId(), MediaMsg::kClipRequest, 64);
    msg.AddString(m_name);
    if (CKTServer* server = GetKTServer())
        server->Send(&msg);
}
