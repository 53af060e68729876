// The microphone recorder of the local stream server and the interfaces around it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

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
    // The started recorder plays the server's far end (else the intercom needs the player).
    virtual bool PlaysFarEnd() const { return true; }

protected:
    CAudioRecorderServer* m_server;
};

struct AudioRecorderDevices;
class CEchoCanceller;

// SDL capture and playback at 16 kHz, 16-bit mono in 320-sample blocks: the playback plays
// what the server's far end gives, the echo canceller gets exactly those frames beside the
// microphone's. Without a capture device the playback still plays the far end (nothing is
// recorded); without a playback device it records through the player's 16 kHz capture.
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

    // 1 when the far end plays or the microphone records.
    int Start() override;
    int Stop() override;
    bool PlaysFarEnd() const override { return m_playsFarEnd.load(); }
    void OnRecordedBlock(const int16_t* samples, int bytes) override;
    // True while recording through the player's capture in place of the devices.
    bool UsesPlayerCapture() const { return m_viaPlayer; }
    // True while the capture device records.
    bool Records() const;
    // The capture device's rate (speexdsp resamples when it is not 16 kHz).
    int DeviceRate() const;

private:
    static void* ThreadMain(void* self);
    void Run();
    // Pulls one 320-sample frame of the far end into `far` and queues it for the playback
    // device; false when the device's queue had no room for all of it.
    bool PlayFarEndFrame(std::vector<int16_t>& far, std::vector<int16_t>& scratch);
    // Keeps a few frames of the far end queued for a playback device that has no microphone
    // beside it to pace the pulls.
    void TopUpFarEnd();

    CClientAudioPlayer* m_player;
    int m_requestRate;
    std::unique_ptr<AudioRecorderDevices> m_dev;
    bool m_viaPlayer = false;
    std::atomic<bool> m_playsFarEnd{false};
};
