// The microphone recorder of the local stream server and the interfaces around it.
#pragma once

#include <cstdint>
#include <memory>

class CClientAudioPlayer;

// Receives capture blocks in place of capture messages.
class CAudioRecorderDelegate {
public:
    virtual ~CAudioRecorderDelegate() = default;
    virtual void OnRecordedBlock(const int16_t* samples, int bytes) = 0;
};

// What a recorder needs of the stream server: it hands over the echo-cancelled microphone
// (16 kHz mono, 320-sample blocks) and pulls the far-end audio it plays.
class CAudioRecorderServer {
public:
    virtual ~CAudioRecorderServer() = default;
    virtual void OnRecordedAudio(int voiceCode, const int16_t* samples, int bytes) = 0;
    // Fills `samples` samples (silence where the far end has none).
    virtual void PullFarEnd(int16_t* out, int samples) = 0;
};

class CAudioRecorder {
public:
    explicit CAudioRecorder(CAudioRecorderServer* server) : m_server(server) {}
    virtual ~CAudioRecorder() = default;
    virtual int Start() { return 0; }
    virtual int Stop() { return 0; }

protected:
    CAudioRecorderServer* m_server;
};

struct AudioRecorderDevices;
class CEchoCanceller;

// SDL capture and playback at 16 kHz, 16-bit mono in 320-sample blocks: the playback plays
// what the server's far end gives, the echo canceller gets exactly those frames beside the
// microphone's. Without a playback device it records through the player's 16 kHz capture.
class CAudioRecorderMAC : public CAudioRecorder, public CAudioRecorderDelegate {
public:
    static constexpr int kRate = 16000;
    static constexpr int kFrame = 320;

    // `deviceRate` is the rate asked of the devices; speexdsp resamples when it is not 16 kHz
    // or the devices give another.
    CAudioRecorderMAC(CAudioRecorderServer* server, CClientAudioPlayer* player, int deviceRate = kRate);
    ~CAudioRecorderMAC() override;
    CAudioRecorderMAC(const CAudioRecorderMAC&) = delete;
    CAudioRecorderMAC& operator=(const CAudioRecorderMAC&) = delete;

    int Start() override;
    int Stop() override;
    void OnRecordedBlock(const int16_t* samples, int bytes) override;
    // True while recording through the player's capture in place of the devices.
    bool UsesPlayerCapture() const { return m_viaPlayer; }
    // The capture device's rate (speexdsp resamples when it is not 16 kHz).
    int DeviceRate() const;

private:
    static void* ThreadMain(void* self);
    void Run();

    CClientAudioPlayer* m_player;
    int m_requestRate;
    std::unique_ptr<AudioRecorderDevices> m_dev;
    bool m_viaPlayer = false;
};
