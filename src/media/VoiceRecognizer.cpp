/*
 * Decides, block by block, when a voice peer's microphone audio goes out. OnAudio puts the block
 * in the ring, feeds its activity code to the state machine and sends the block while a recording
 * runs; OnControl changes the state from the controller's side. Both take m_lock, and the helpers
 * ending in Locked expect it to be held. The send function and the detector are called under that
 * lock, which is not recursive, so neither may call back into the recognizer.
 */
#include "media/VoiceRecognizer.h"

#include "foundation/Clock.h"
#include "foundation/Debug.h"
#include "link/MsgReader.h"
#include "media/ClientAudioPlayer.h"

#include <cstdio>
#include <cstring>

void CPlayerVoiceDetector::SetRecognitionMode(int mode)
{
    if (CClientAudioPlayer* p = GetAudioPlayer())
        p->SetRecognitionMode(mode);
}

// Without a player the answer is 0, which makes HotwordStartLocked keep the voice start that
// OnAudio noted.
int CPlayerVoiceDetector::GetHotwordStart()
{
    CClientAudioPlayer* p = GetAudioPlayer();
    return p ? p->GetHotwordStart() : 0;
}

CVoiceRecognizer::CVoiceRecognizer(SendFn send, CVoiceDetector* detector)
    : m_send(std::move(send)), m_detector(detector ? detector : &m_playerDetector)
{
    // Silence is measured from m_lastActivity, so it needs a real time before the first voice
    // block arrives.
    m_lastActivity = m_recordingStart = ClockNowMs();
}

CVoiceRecognizer::State CVoiceRecognizer::GetState() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_state;
}

int CVoiceRecognizer::FramesSent() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_framesSent;
}

// The slot the next block will go into, not the one last filled.
int CVoiceRecognizer::WriteIndex() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_write;
}

int CVoiceRecognizer::VoiceStartIndex() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_voiceStart;
}

int CVoiceRecognizer::TermMode() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_termMode;
}

// Gives the result OnAudio passes on: 1 sent, 2 not sent. Only frames that went out are counted;
// control datagrams bypass this method.
int CVoiceRecognizer::SendFrameLocked(const void* data, int bytes)
{
    if (bytes <= 0)
        return 2;
    // A normal block of 320 samples is 640 bytes. The largest that passes is 2039 samples, 4078
    // bytes.
    if (bytes > kMaxSendBytes) {
        LogMessage("voice: frame of %d bytes not sent: above %d", bytes, kMaxSendBytes);
        return 2;
    }
    if (!m_send || !m_send(data, bytes))
        return 2;
    ++m_framesSent;
    return 1;
}

void CVoiceRecognizer::SendControlLocked(int32_t code, int32_t a, int32_t b)
{
    uint8_t bytes[12];
    const int32_t v[3] = {code, a, b};
    // Written byte by byte, lowest first, so the datagram does not depend on the host's byte
    // order: 8000 goes out as 40 1F 00 00 in hex.
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 4; ++k)
            bytes[i * 4 + k] = uint8_t(uint32_t(v[i]) >> (8 * k));
    if (m_send)
        m_send(bytes, sizeof bytes);
}

void CVoiceRecognizer::DetectorToListenLocked()
{
    // The flag spares the detector a call on each silent block: it is switched back only after a
    // manual start switched it.
    if (m_recognitionMode) {
        m_detector->SetRecognitionMode(0);
        m_recognitionMode = false;
    }
}

// Announces the recording, then replays the ring from 25 frames before the speech up to m_write.
// The replay ends with its own control, so the peer can tell replayed frames from live ones.
void CVoiceRecognizer::HotwordStartLocked()
{
    // Counts back from the write index and wraps: with m_write 10 and 6400 samples, 20 frames, the
    // start is slot 90. The second addition is needed because % keeps the minus sign of -10.
    const int h = m_detector->GetHotwordStart();
    if (h != 0)
        m_voiceStart = ((m_write - h / kFrameSamples) % kRingFrames + kRingFrames) % kRingFrames;
    LogMessage("---- HOTWORD DETECTED ---- start = %d cur = %d", m_voiceStart, m_write);
    m_termMode = 0;
    int frames = m_write - m_voiceStart;
    if (m_write <= m_voiceStart)
        frames += kRingFrames;
    // In the same example 10 - 90 + 100 gives 20 frames, so 14400 samples are announced with the
    // pre-roll. The loop below sends slots 65 to 9, which are 45 frames of 320.
    SendControlLocked(kHotwordBegins, kPreRollSamples, frames * kFrameSamples + kPreRollSamples);
    for (int i = (m_voiceStart - kPreRollFrames + kRingFrames) % kRingFrames; i != m_write; i = (i + 1) % kRingFrames)
        SendFrameLocked(m_ring[i], kFrameSamples * 2);
    SendControlLocked(kReplayDone, 0, 0);
}

// Sends the first end mark and arms ten more, which OnAudio spreads over later silent blocks so
// that one lost datagram does not hide the end.
void CVoiceRecognizer::EndRecordingLocked()
{
    SendControlLocked(kRecordingEnded, 0, 0);
    m_state = VOICE_RECOG_STATE_LISTEN;
    DetectorToListenLocked();
    m_endsPending = kEndRepeats;
    m_endRepeat = 0;
}

int CVoiceRecognizer::OnAudio(int code, const int16_t* samples, int count)
{
    if (!samples || count < 0)
        return 0;
    std::lock_guard<std::mutex> hold(m_lock);
    const uint32_t now = ClockNowMs();
    if (count != kFrameSamples)
        LogMessage("ERROR: Wrong Frame Size (%d)", count);
    // Must come before the silence is worked out below, so that a voice block counts as no silence
    // at all.
    if (code >= kVoice)
        m_lastActivity = now;
    // A longer block would run over its ring slot, so it is not stored.
    if (count <= kFrameSamples) {
        std::memcpy(m_ring[m_write], samples, size_t(count) * sizeof(int16_t));
        m_write = (m_write + 1) % kRingFrames;
    }
    const int bytes = count * 2;
    // Unsigned subtraction gives the right span even when the millisecond counter wraps between
    // the two times.
    const uint32_t silence = now - m_lastActivity;
    switch (m_state) {
    case VOICE_RECOG_STATE_INIT:
        m_state = VOICE_RECOG_STATE_LISTEN;
        DetectorToListenLocked();
        return 0;
    case VOICE_RECOG_STATE_LISTEN:
    case VOICE_RECOG_STATE_VOICE:
        if (code >= kHotword) {
            HotwordStartLocked();
            m_state = VOICE_RECOG_STATE_RECORDING_1;
            return SendFrameLocked(samples, bytes);
        }
        if (code == kSilence) {
            m_state = VOICE_RECOG_STATE_LISTEN;
            DetectorToListenLocked();
            // The counter falls back to 5 after each repeat, so the repeats go out on the 6th
            // silent block and on each silent block after it until ten are sent.
            if (m_endsPending > 0 && ++m_endRepeat >= kEndRepeatFrom) {
                m_endRepeat = kEndRepeatFrom - 1;
                --m_endsPending;
                SendControlLocked(kRecordingEnded, 0, 0);
            }
        } else if (code == kVoice && m_state == VOICE_RECOG_STATE_LISTEN) {
            LogMessage("Voice Detected");
            // Only the change from LISTEN sets the start, so further voice blocks do not move it.
            m_voiceStart = m_write;
            m_state = VOICE_RECOG_STATE_VOICE;
        }
        return 0;
    case VOICE_RECOG_STATE_RECORDING_1:
        // The first voice after the hot word shortens the allowed silence from 2500 to 500 ms.
        // Term mode 1 allows 30 seconds in both states; a hot word resets the mode, so it must be
        // set after that.
        if (code >= kVoice) {
            m_state = VOICE_RECOG_STATE_RECORDING_2;
            LogMessage("MOVING to RECOG_STATE_RECORDING_2");
        } else if (code == kSilence && silence > (m_termMode == 1 ? kLongSilenceMs : kSilenceAfterHotwordMs)) {
            LogMessage("---- VOICE INACTIVE ----");
            EndRecordingLocked();
            return 0;
        }
        return SendFrameLocked(samples, bytes);
    case VOICE_RECOG_STATE_RECORDING_2:
        if (code == kSilence && silence > (m_termMode == 1 ? kLongSilenceMs : kSilenceAfterVoiceMs)) {
            LogMessage("---- VOICE INACTIVE ----");
            EndRecordingLocked();
            return 0;
        }
        return SendFrameLocked(samples, bytes);
    case VOICE_RECOG_STATE_MANUAL_1:
        if (code != kSilence) {
            m_manualFrames = 0;
            return 0;
        }
        // Term mode 0 waits for two silent blocks in a row; other modes start on the first.
        if (++m_manualFrames < 2 && m_termMode == 0)
            return 0;
        SendControlLocked(kManualBegins, 0, 0);
        if (m_termMode == 1) {
            m_state = VOICE_RECOG_STATE_RECORDING_2;
            LogMessage("VOICE_RECOG_STATE_RECORDING_2");
        } else if (m_maxTimeMs != 0) {
            m_state = VOICE_RECOG_STATE_MANUAL_2;
            LogMessage("VOICE_RECOG_STATE_MANUAL_2");
        } else {
            m_state = VOICE_RECOG_STATE_RECORDING_1;
            LogMessage("VOICE_RECOG_STATE_RECORDING_1");
        }
        // Without this the silence before the start would count and could end the recording on the
        // next block.
        m_lastActivity = now;
        return SendFrameLocked(samples, bytes);
    case VOICE_RECOG_STATE_MANUAL_2:
    case VOICE_RECOG_STATE_MANUAL_3:
    case VOICE_RECOG_STATE_END: {
        // Time runs from the controller's request, not from the first frame sent, so the wait in
        // MANUAL_1 uses up part of it.
        const bool overTime = int64_t(now - m_recordingStart) > int64_t(m_maxTimeMs);
        // A nonzero start parameter lets speech end the recording: voice moves it to MANUAL_3,
        // where more than 500 ms without voice ends it. With zero, only the time limit or a stop
        // does.
        if (m_startParameter != 0) {
            if (m_state == VOICE_RECOG_STATE_MANUAL_3 && silence > kSilenceAfterVoiceMs) {
                LogMessage("VOICE WAS ACTIVE, ACTIVITY TIMEOUT");
                m_state = VOICE_RECOG_STATE_END;
            } else if (m_state == VOICE_RECOG_STATE_MANUAL_2) {
                if (code >= kVoice) {
                    LogMessage("VOICE_RECOG_STATE_MANUAL_3");
                    m_state = VOICE_RECOG_STATE_MANUAL_3;
                } else if (overTime) {
                    LogMessage("VOICE NOT ACTIVE, ACTIVITY TIMEOUT");
                    m_state = VOICE_RECOG_STATE_END;
                }
            }
        }
        if (overTime || m_state == VOICE_RECOG_STATE_END) {
            EndRecordingLocked();
            return 0;
        }
        return SendFrameLocked(samples, bytes);
    }
    }
    return 0;
}

// Parameters are read before the lock is taken and any field is changed, so a message cut short
// leaves the running state as it was. Unknown codes are ignored.
void CVoiceRecognizer::OnControl(CKTMSGReader& msg)
{
    const int32_t code = msg.GetInt32();
    if (msg.HasReadError()) {
        LogMessage("voice: control without a code; dropped");
        return;
    }
    if (code == kManualStart) {
        const int32_t start = msg.GetInt32();
        const int32_t maxTime = msg.GetInt32();
        if (msg.HasReadError()) {
            LogMessage("voice: manual start cut short; dropped");
            return;
        }
        std::lock_guard<std::mutex> hold(m_lock);
        m_startParameter = start;
        m_maxTimeMs = maxTime;
        m_recordingStart = ClockNowMs();
        m_state = VOICE_RECOG_STATE_MANUAL_1;
        m_detector->SetRecognitionMode(2);
        m_recognitionMode = true;
        m_manualFrames = 0;
        std::printf("Start manual recroding start time %d max time %d\n", start, maxTime);
        std::fflush(stdout);
    } else if (code == kStop) {
        std::lock_guard<std::mutex> hold(m_lock);
        // Only marks the end; the next OnAudio sends the end control and returns to LISTEN.
        m_state = VOICE_RECOG_STATE_END;
        std::printf("Stopping Voice Recording\n");
        std::fflush(stdout);
    } else if (code == kTermMode) {
        const int32_t mode = msg.GetInt32();
        if (msg.HasReadError()) {
            LogMessage("voice: term mode cut short; dropped");
            return;
        }
        std::lock_guard<std::mutex> hold(m_lock);
        m_termMode = mode;
        std::printf("Set Voice Term Mode %d\n", mode);
        std::fflush(stdout);
    }
}
