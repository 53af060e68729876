// A voice peer of the local stream server (20300 sub-type 6, kind 6): it sends recordings of
// the microphone, framed by control datagrams, straight to the peer; the server's audio frames
// are not for it. Steered by sub-type 9.
#pragma once

#include "media/RTSPClient.h"
#include "media/VoiceRecognizer.h"

#include <memory>

class CVoiceClient : public CRTSPClient {
public:
    // `detector` not owned; none: the session's.
    CVoiceClient(CRTSPServer* server, int peerId, const AddressPair& peer, CVoiceDetector* detector = nullptr);

    int SendPayload(const void* data, int length) override;
    int OnAudio(int voiceCode, const int16_t* samples, int count, int rate, int bits) override;
    void OnControl(CKTMSGReader& msg) override;

    CVoiceRecognizer& Recognizer() { return m_recognizer; }

    // The server's maker of voice peers (CRTSPServer::SetVoicePeerMaker).
    static std::unique_ptr<CRTSPClient> Make(CRTSPServer* server, int peerId, const AddressPair& peer, int options);

private:
    CVoiceRecognizer m_recognizer;
};
