#include "media/KTWAV.h"

#include "foundation/Debug.h"
#include "link/KTMSG.h"
#include "media/ClientAudioPlayer.h"
#include "media/WavScan.h"

#include <cstring>

CKTWAV::CKTWAV(int volume, const uint8_t* image, int length) : CSocketSink(0), m_volume(volume)
{
    Scan(image, length);
}

CKTWAV::~CKTWAV() = default;

void CKTWAV::Scan(const uint8_t* image, int length)
{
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
    m_pending = false;
}

void CKTWAV::SetVolume(int percent)
{
    m_volume = percent;
    size_t n = m_samples.size() / 2;
    m_scaled.resize(n);
    for (size_t i = 0; i < n; ++i) {
        int s = int16_t(m_samples[2 * i] | (m_samples[2 * i + 1] << 8));
        m_scaled[i] = static_cast<int16_t>(int64_t(s) * percent / 100);
    }
    m_hasScaled = true;
}

int CKTWAV::Play(CClientAudioPlayer* player)
{
    if (m_pending || !m_usable)
        return 0;
    if (m_volume <= 0)
        return 1;
    if (!player)
        player = GetAudioPlayer();
    if (!player || player->IsPlaying() || !player->Open(m_format, m_volume, 0, 0, 0))
        return 0;
    player->SetEndOfStream(1);
    if (m_hasScaled)
        player->PlayData(m_scaled.data(), int(m_scaled.size() * 2));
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
    if (msg->GetMsgId() == kMsgImage) {
        m_scaled.clear();
        m_hasScaled = false;
        Scan(msg->GetPayload(), msg->GetLength());
    }
}

void CKTWAV::OnConnectionState(int state)
{
    if (state != 1 || m_name.IsEmpty())
        return;
    CKTMSG msg(GetSinkId(), kMsgRequest, 64);
    msg.AddString(m_name);
    if (CKTServer* server = GetKTServer())
        server->Send(&msg);
}
