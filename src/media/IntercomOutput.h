// Where the intercom stream's decoded audio goes: 16 kHz mono 16-bit PCM in blocks of at
// least 640 samples, handed over on the stream thread.
#pragma once

#include "media/AudioFormat.h"

#include <atomic>
#include <cstdint>

class CClientAudioPlayer;
class CRTSPServer;

class CIntercomOutput {
public:
    virtual ~CIntercomOutput() = default;
    // Called before every read of the stream: cheap once open.
    virtual void OpenIntercomAudio(const AudioFormatRecord& format) = 0;
    virtual void OnReceivedAudio(const int16_t* samples, int bytes) = 0;
    virtual void CloseIntercomAudio() = 0;
};

// Plays the intercom through the session's shared audio player (the one given, else the
// process-wide one). The output stays open through gaps between packets; one that went away
// (another sound closed the player) is opened again on the next read. While another sound's
// output holds the player the blocks are dropped, never played into that output. The close
// closes only the output this opened, never one another sound opened since.
class CPlayerIntercomOutput : public CIntercomOutput {
public:
    explicit CPlayerIntercomOutput(CClientAudioPlayer* player = nullptr) : m_player(player) {}

    void OpenIntercomAudio(const AudioFormatRecord& format) override;
    void OnReceivedAudio(const int16_t* samples, int bytes) override;
    void CloseIntercomAudio() override;
    bool IsOpen() const { return m_open.load(); }

private:
    CClientAudioPlayer* Player() const;

    CClientAudioPlayer* m_player;
    std::atomic<bool> m_open{false};
    std::atomic<uint32_t> m_output{0};  // the player's output id this opened
};

// Plays the intercom through the local stream server: the recorder plays it (so that the
// microphone path cancels its echo) and the playback processors see it; while no started
// recorder plays the far end it plays through the player.
class CServerIntercomOutput : public CIntercomOutput {
public:
    CServerIntercomOutput(CRTSPServer* server, CClientAudioPlayer* player) : m_server(server), m_player(player) {}

    void OpenIntercomAudio(const AudioFormatRecord& format) override;
    void OnReceivedAudio(const int16_t* samples, int bytes) override;
    void CloseIntercomAudio() override;

private:
    CRTSPServer* m_server;
    CPlayerIntercomOutput m_player;
    std::atomic<bool> m_viaPlayer{false};
};
