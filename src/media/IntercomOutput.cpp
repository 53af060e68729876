#include "media/IntercomOutput.h"

#include "foundation/Debug.h"
#include "media/ClientAudioPlayer.h"

CClientAudioPlayer* CPlayerIntercomOutput::Player() const { return m_player ? m_player : GetAudioPlayer(); }

void CPlayerIntercomOutput::OpenIntercomAudio(const AudioFormatRecord& format)
{
    CClientAudioPlayer* player = Player();
    if (!player)
        return;
    if (m_open.load() && player->IsOpen())
        return;
    if (!player->Open(format, 100, 0, 0, 0)) {
        m_open = false;
        return;
    }
    // A stream has gaps: a drained queue waits for the next block instead of closing.
    player->SetEndOfStream(0);
    if (!m_open.exchange(true))
        LogDebug("intercom: playing through the audio player");
}

void CPlayerIntercomOutput::OnReceivedAudio(const int16_t* samples, int bytes)
{
    CClientAudioPlayer* player = Player();
    if (player && m_open.load() && bytes > 0)
        player->PlayData(samples, bytes);
}

void CPlayerIntercomOutput::CloseIntercomAudio()
{
    if (!m_open.exchange(false))
        return;
    if (CClientAudioPlayer* player = Player())
        player->Close();
}
