#include "media/IntercomOutput.h"

#include "foundation/Debug.h"
#include "media/ClientAudioPlayer.h"
#include "media/RTSPServer.h"

CClientAudioPlayer* CPlayerIntercomOutput::Player() const { return m_player ? m_player : GetAudioPlayer(); }

void CPlayerIntercomOutput::OpenIntercomAudio(const AudioFormatRecord& format)
{
    CClientAudioPlayer* player = Player();
    if (!player)
        return;
    // Its own output still plays, or another sound opened the player since: that one keeps
    // it until it closes.
    if (m_open.load() && player->IsOpen())
        return;
    uint32_t id = 0;
    if (!player->Open(format, 100, 0, 0, 0, &id)) {
        m_open = false;
        return;
    }
    m_output = id;
    // A stream has gaps: a drained queue waits for the next block instead of closing.
    player->SetEndOfStream(0, id);
    if (!m_open.exchange(true))
        LogDebug("intercom: playing through the audio player");
}

void CPlayerIntercomOutput::OnReceivedAudio(const int16_t* samples, int bytes)
{
    CClientAudioPlayer* player = Player();
    if (player && m_open.load() && bytes > 0)
        player->PlayOutput(m_output.load(), samples, bytes);
}

void CPlayerIntercomOutput::CloseIntercomAudio()
{
    if (!m_open.exchange(false))
        return;
    if (CClientAudioPlayer* player = Player())
        player->CloseOutput(m_output.exchange(0));
}

void CServerIntercomOutput::OpenIntercomAudio(const AudioFormatRecord& format)
{
    m_server->OpenIntercomAudio(format);
    const bool viaPlayer = !m_server->PlaysFarEnd();
    if (viaPlayer)
        m_player.OpenIntercomAudio(format);
    if (m_viaPlayer.exchange(viaPlayer) != viaPlayer) {
        LogDebug("intercom: playing through the %s", viaPlayer ? "audio player" : "recorder");
        if (!viaPlayer)
            m_player.CloseIntercomAudio();  // the player is free for other sounds again
    }
}

void CServerIntercomOutput::OnReceivedAudio(const int16_t* samples, int bytes)
{
    m_server->OnReceivedAudio(samples, bytes);
    if (m_viaPlayer.load())
        m_player.OnReceivedAudio(samples, bytes);
}

void CServerIntercomOutput::CloseIntercomAudio()
{
    m_server->CloseIntercomAudio();
    m_player.CloseIntercomAudio();
    m_viaPlayer = false;
}
