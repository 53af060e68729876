#include "media/VoiceClient.h"

CVoiceClient::CVoiceClient(CRTSPServer* server, int peerId, const AddressPair& peer, CVoiceDetector* detector)
    : CRTSPClient(server, peerId, &peer, kPeerVoice, nullptr, 0, 0, 0),
      m_recognizer([this](const void* data, int length) { return RelaySend(data, length); }, detector)
{
}

int CVoiceClient::SendPayload(const void* data, int length)
{
    // The server's Opus frames are for audio peers; a voice peer sends its own frames.
    (void)data;
    (void)length;
    return 1;
}

int CVoiceClient::OnAudio(int voiceCode, const int16_t* samples, int count, int rate, int bits)
{
    (void)rate;
    (void)bits;
    if (GetState() == kStopped)
        return 0;
    return m_recognizer.OnAudio(voiceCode, samples, count);
}

void CVoiceClient::OnControl(CKTMSGReader& msg) { m_recognizer.OnControl(msg); }

std::unique_ptr<CRTSPClient> CVoiceClient::Make(CRTSPServer* server, int peerId, const AddressPair& peer, int options)
{
    (void)options;  // the server keeps them
    return std::make_unique<CVoiceClient>(server, peerId, peer);
}
