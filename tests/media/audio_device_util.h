// SDL's disk audio driver for the player tests: every playback device writes one file
// (silence too while paused or dry), capture reads one file (silence after it).
#pragma once

#include "link/KTMSG.h"
#include "media/audio_test_util.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace audiotest {

struct DiskAudio {
    explicit DiskAudio(const ScratchDir& dir, int delayMs = 1)
        : out(dir.File("out.raw")), in(dir.File("in.raw"))
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
        setenv("SDL_DISKAUDIOFILEIN", in.c_str(), 1);
        SetDelay(delayMs);
        WriteFile(in, "", 0);
    }
    static void SetDelay(int ms) { setenv("SDL_DISKAUDIODELAY", std::to_string(ms).c_str(), 1); }
    std::string out, in;
};

// Every byte of the disk file that is not silence.
inline std::vector<uint8_t> Audible(const std::vector<uint8_t>& file, uint8_t silence)
{
    std::vector<uint8_t> v;
    for (uint8_t b : file)
        if (b != silence)
            v.push_back(b);
    return v;
}

// The 16-bit samples of the disk file that are not silence (the file is frame-aligned).
inline std::vector<int16_t> AudibleSamples(const std::vector<uint8_t>& file)
{
    std::vector<int16_t> v;
    for (int16_t s : Samples(file))
        if (s != 0)
            v.push_back(s);
    return v;
}

// Bytes that are never silence for signed or unsigned 8-bit formats.
inline std::vector<uint8_t> Tone(size_t n, unsigned seed = 1)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        uint8_t b = uint8_t(seed >> 16);
        v[i] = (b == 0 || b == 0x80) ? 0x41 : b;
    }
    return v;
}

// Messages the player sends, kept for the test.
class SentMessages {
public:
    std::function<void(CKTMSG&)> Sender()
    {
        return [this](CKTMSG& m) {
            std::lock_guard<std::mutex> l(m_lock);
            CKTMSG copy(m);
            copy.Rewind();
            m_msgs.push_back(copy);
            m_cv.notify_all();
        };
    }
    std::vector<CKTMSG> Take()
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_msgs;
    }
    size_t Count(int id)
    {
        std::lock_guard<std::mutex> l(m_lock);
        size_t n = 0;
        for (auto& m : m_msgs)
            n += m.GetMsgId() == id;
        return n;
    }
    // Waits (bounded) until `done` holds over the messages.
    bool WaitFor(const std::function<bool(std::vector<CKTMSG>&)>& done, int ms = 20000)
    {
        std::unique_lock<std::mutex> l(m_lock);
        return m_cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return done(m_msgs); });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<CKTMSG> m_msgs;
};

inline bool WaitUntil(const std::function<bool()>& done, int ms = 20000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace audiotest
