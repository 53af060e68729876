// The main window's intercom: the received audio stream of message 20158 and its peer
// address (20300 sub-type 3, routed by the stream envelope's handler); and the voice peers
// the stream server makes for 20300 sub-type 6, kind 6.
#include "ui/MainWnd.h"

#include "link/MsgReader.h"
#include "media/IntercomOutput.h"
#include "media/RTSPAudio.h"
#include "media/RTSPServer.h"
#include "media/VoiceClient.h"
#include "ui/SessionMessageIds.h"

void CMainWnd::CreateIntercom()
{
    // Through the stream server (its recorder, its playback processors) when there is one.
    if (CRTSPServer* server = GetStreamServer())
        m_intercomOutput = std::make_unique<CServerIntercomOutput>(server, m_player.get());
    else
        m_intercomOutput = std::make_unique<CPlayerIntercomOutput>(m_player.get());
    CRTSPServer::SetVoicePeerMaker(&CVoiceClient::Make);
    m_intercom = std::make_unique<CRTSPAudio>(m_intercomOutput.get(), [this](CKTMSG& msg) { Send(&msg); });
}

void CMainWnd::DestroyIntercom()
{
    // The stream thread is joined before the output and the player it plays through go.
    m_intercom.reset();
    m_intercomOutput.reset();
}

void CMainWnd::StopAudioStream()
{
    if (m_intercom)
        m_intercom->Stop();
}

void CMainWnd::AddIntercomRoutes()
{
    m_routes.Add(SessionMsg::kIntercomAudio, "intercom audio", [this](CKTMSGReader* m) { m_intercom->OnMessage(m); });
}
