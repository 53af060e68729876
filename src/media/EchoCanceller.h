// speexdsp's echo canceller and preprocessor over 16 kHz mono frames: each microphone frame
// is processed with the far-end frame played beside it.
#pragma once

#include <cstdint>
#include <vector>

struct SpeexEchoState_;
struct SpeexPreprocessState_;

class CEchoCanceller {
public:
    static constexpr int kFrame = 320;
    static constexpr int kRate = 16000;
    static constexpr int kTail = 4096;  // 256 ms of echo path

    explicit CEchoCanceller(bool denoise = true, int frame = kFrame, int rate = kRate, int tail = kTail);
    ~CEchoCanceller();
    CEchoCanceller(const CEchoCanceller&) = delete;
    CEchoCanceller& operator=(const CEchoCanceller&) = delete;

    bool Valid() const { return m_echo && m_pre; }
    // mic, far and out hold one frame each; out may be mic.
    void Process(const int16_t* mic, const int16_t* far, int16_t* out);
    int Frame() const { return m_frame; }

private:
    int m_frame;
    SpeexEchoState_* m_echo = nullptr;
    SpeexPreprocessState_* m_pre = nullptr;
    std::vector<int16_t> m_residue;
};
