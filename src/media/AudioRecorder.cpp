/*
 * Runs the intercom's sound on SDL devices of its own, or records through the player when no
 * playback device opens. The SDL callbacks only move samples between the devices and two FIFOs and
 * post a semaphore; the recorder thread does the resampling, echo cancelling and server calls.
 * With a microphone, each captured frame paces one far-end frame; without one, the playback
 * callback wakes the thread to top up the queue. Start opens the devices paused and unpauses them
 * once the thread runs, and Stop undoes all of it, so either may be called repeatedly.
 */
#include "media/AudioRecorder.h"

#include "foundation/Debug.h"
#include "foundation/KTThread.h"
#include "media/ClientAudioPlayer.h"
#include "media/EchoCanceller.h"
#include "media/SampleFifo.h"
#include "media/SdlAudio.h"

#include <SDL.h>
#include <speex/speex_resampler.h>

#include <atomic>
#include <vector>

namespace {

constexpr uint32_t kFifoSamples = 16384;
constexpr int kResampleQuality = 5;
constexpr int kWaitMs = 50;

SpeexResamplerState* MakeResampler(int from, int to)
{
    int err = 0;
    SpeexResamplerState* r = speex_resampler_init(1, uint32_t(from), uint32_t(to), kResampleQuality, &err);
    if (!r || err != RESAMPLER_ERR_SUCCESS)
        LogMessage("recorder: no resampler from %d to %d Hz\n", from, to);
    return err == RESAMPLER_ERR_SUCCESS ? r : nullptr;
}

// Resamples `in` (all of it) and appends the result.
void Resample(SpeexResamplerState* r, const std::vector<int16_t>& in, std::vector<int16_t>& out, int from, int to)
{
    // A null resampler means the samples pass through unchanged.
    if (!r) {
        out.insert(out.end(), in.begin(), in.end());
        return;
    }
    size_t at = out.size();
    // Sized for the expected output plus 64 spare samples: 320 samples from 16000 to 48000 Hz
    // reserve 960 + 64. The call writes the count really produced into outLen, and the vector is
    // cut back to it.
    out.resize(at + in.size() * size_t(to) / size_t(from) + 64);
    spx_uint32_t inLen = spx_uint32_t(in.size()), outLen = spx_uint32_t(out.size() - at);
    speex_resampler_process_int(r, 0, in.data(), &inLen, out.data() + at, &outLen);
    out.resize(at + outLen);
}

}  // namespace

// The state shared by the recorder, its thread and the SDL callbacks. The callbacks get a pointer
// to this struct, so it must outlive the open devices.
struct AudioRecorderDevices {
    bool sdl = false;
    SDL_AudioDeviceID in = 0, out = 0;
    int inRate = CAudioRecorderMAC::kRate, outRate = CAudioRecorderMAC::kRate;
    CSampleFifo mic{kFifoSamples};
    CSampleFifo play{kFifoSamples};
    SDL_sem* wake = nullptr;
    CKTThread thread;
    std::atomic<bool> run{false};
    std::atomic<bool> playbackOnly{false};  // no capture: the playback callback wakes the thread
    std::unique_ptr<CEchoCanceller> aec;
    SpeexResamplerState* micResampler = nullptr;
    SpeexResamplerState* playResampler = nullptr;

    ~AudioRecorderDevices()
    {
        if (micResampler)
            speex_resampler_destroy(micResampler);
        if (playResampler)
            speex_resampler_destroy(playResampler);
    }
};

namespace {

void CaptureCallback(void* user, uint8_t* stream, int len)
{
    auto* d = static_cast<AudioRecorderDevices*>(user);
    // SDL gives the length in bytes; the FIFO counts 16-bit samples.
    d->mic.Push(reinterpret_cast<const int16_t*>(stream), len / 2);
    SDL_SemPost(d->wake);
}

void PlaybackCallback(void* user, uint8_t* stream, int len)
{
    auto* d = static_cast<AudioRecorderDevices*>(user);
    auto* s = reinterpret_cast<int16_t*>(stream);
    int n = len / 2;
    int got = d->play.Pop(s, n);
    // SDL expects the whole buffer to be written, so what the FIFO could not supply becomes
    // silence.
    for (int i = got; i < n; ++i)
        s[i] = 0;
    if (d->playbackOnly.load(std::memory_order_relaxed))
        SDL_SemPost(d->wake);
}

SDL_AudioDeviceID OpenDevice(int capture, int rate, AudioRecorderDevices* d, int* gotRate)
{
    SDL_AudioSpec want{}, have{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = CAudioRecorderMAC::kFrame;
    want.callback = capture ? CaptureCallback : PlaybackCallback;
    want.userdata = d;
    // Only the rate may differ from the request; SDL converts format and channel count itself.
    // That is why the caller gets the real rate back and resamples, but need not look at the
    // format. The device starts paused.
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, capture, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (!id)
        LogMessage("recorder: %s device not opened: %s\n", capture ? "capture" : "playback", SDL_GetError());
    *gotRate = have.freq;
    ReleaseSdlThreadState();
    return id;
}

}  // namespace

CAudioRecorderMAC::CAudioRecorderMAC(CAudioRecorderServer* server, CClientAudioPlayer* player, int deviceRate)
    : CAudioRecorder(server), m_player(player), m_requestRate(deviceRate), m_dev(std::make_unique<AudioRecorderDevices>())
{
    m_dev->sdl = InitSdlAudio();
    ReleaseSdlThreadState();
    m_dev->wake = SDL_CreateSemaphore(0);
    m_dev->aec = std::make_unique<CEchoCanceller>();
    LogDebug("AudioInterface Created OK\n");
}

CAudioRecorderMAC::~CAudioRecorderMAC()
{
    Stop();
    LogDebug("AudioInterface Shutdown\n");
    // The semaphore goes after Stop, because the device callbacks and the thread both use it.
    if (m_dev->wake)
        SDL_DestroySemaphore(m_dev->wake);
    if (m_dev->sdl)
        QuitSdlAudio();
}

int CAudioRecorderMAC::DeviceRate() const { return m_dev->inRate; }

bool CAudioRecorderMAC::Records() const { return m_dev->in != 0; }

int CAudioRecorderMAC::Start()
{
    // A second Start begins from a clean state, with the old devices closed and the FIFOs emptied.
    Stop();
    AudioRecorderDevices& d = *m_dev;
    if (d.sdl) {
        d.out = OpenDevice(0, m_requestRate, &d, &d.outRate);
        // The microphone is tried only when playback opened; without playback the player's capture
        // takes over below.
        if (d.out)
            d.in = OpenDevice(1, m_requestRate, &d, &d.inRate);
    }
    if (!d.out) {
        // No devices of our own: the player's capture, without echo cancelling.
        m_viaPlayer = m_player && m_player->StartRecorderCapture(kRate, this);
        return m_viaPlayer ? 1 : 0;
    }
    // A desktop without a usable microphone still hears the far end, uncancelled.
    if (!d.in)
        LogMessage("recorder: no capture device; the far end plays without echo cancelling\n");
    if (d.in && d.inRate != kRate)
        d.micResampler = MakeResampler(d.inRate, kRate);
    if (d.outRate != kRate)
        d.playResampler = MakeResampler(kRate, d.outRate);
    // The mode flag and the resamplers are set before the thread starts, since Run uses them from
    // its first pass.
    d.playbackOnly = !d.in;
    d.run = true;
    if (!d.thread.Start(ThreadMain, this, CKTThread::kStackSize, "AudioRecorder")) {
        // Devices nobody would service: closed again, and the recorder has not started.
        LogMessage("recorder: no recorder thread\n");
        Stop();
        return 0;
    }
    m_playsFarEnd = true;
    SDL_PauseAudioDevice(d.out, 0);
    if (d.in)
        SDL_PauseAudioDevice(d.in, 0);
    return 1;
}

int CAudioRecorderMAC::Stop()
{
    AudioRecorderDevices& d = *m_dev;
    // The player's capture is stopped only if this recorder started it; it may be serving someone
    // else.
    if (m_viaPlayer && m_player)
        m_player->StopRecorderCapture();
    m_viaPlayer = false;
    m_playsFarEnd = false;
    // The devices are closed first, so no callback touches the FIFOs or the semaphore during the
    // rest of the shutdown.
    if (d.in)
        SDL_CloseAudioDevice(d.in);
    if (d.out)
        SDL_CloseAudioDevice(d.out);
    d.in = d.out = 0;
    d.run = false;
    d.playbackOnly = false;
    // Wakes the thread at once so that it sees the cleared run flag without sitting out its 50 ms
    // wait.
    if (d.wake)
        SDL_SemPost(d.wake);
    d.thread.WaitForExit(5000);
    // The resamplers are freed after the wait for the thread, which uses them in Run.
    if (d.micResampler)
        speex_resampler_destroy(d.micResampler);
    if (d.playResampler)
        speex_resampler_destroy(d.playResampler);
    d.micResampler = d.playResampler = nullptr;
    int16_t sink[1024];
    // Empties both FIFOs, so a later Start does not play or record leftovers. The play FIFO is
    // popped whenever the microphone FIFO has nothing, and the loop ends when both are empty.
    while (d.mic.Pop(sink, 1024) > 0 || d.play.Pop(sink, 1024) > 0) {
    }
    return 1;
}

// Called by the player's worker with blocks captured on this recorder's behalf. They go to the
// server as they come, without passing the echo canceller.
void CAudioRecorderMAC::OnRecordedBlock(const int16_t* samples, int bytes)
{
    if (m_server)
        m_server->OnRecordedAudio(0, samples, bytes);
}

void* CAudioRecorderMAC::ThreadMain(void* self)
{
    static_cast<CAudioRecorderMAC*>(self)->Run();
    return nullptr;
}

// Pairs every 320-sample microphone frame with the far-end frame played beside it.
void CAudioRecorderMAC::Run()
{
    AudioRecorderDevices& d = *m_dev;
    std::vector<int16_t> raw(kFifoSamples), micIn, mic, far(kFrame), out(kFrame), farOut;
    size_t used = 0;
    while (d.run.load()) {
        SDL_SemWaitTimeout(d.wake, kWaitMs);
        if (d.playbackOnly.load()) {
            TopUpFarEnd();
            continue;
        }
        // One wake-up drains everything queued, so later posts for the same samples find nothing
        // and just loop.
        int n = d.mic.Pop(raw.data(), int(raw.size()));
        if (n <= 0)
            continue;
        micIn.assign(raw.begin(), raw.begin() + n);
        Resample(d.micResampler, micIn, mic, d.inRate, kRate);
        // Devices need not deliver whole frames, so the remainder waits in mic for the next pass:
        // 700 samples give two frames of 320 and leave 60.
        while (mic.size() - used >= size_t(kFrame)) {
            // The far-end frame is queued for playback and then given to the canceller as the
            // reference for this microphone frame, so one frame is pulled for each one recorded.
            PlayFarEndFrame(far, farOut);
            d.aec->Process(&mic[used], far.data(), out.data());
            used += size_t(kFrame);
            if (m_server)
                m_server->OnRecordedAudio(0, out.data(), kFrame * 2);
        }
        mic.erase(mic.begin(), mic.begin() + long(used));
        used = 0;
    }
    ReleaseSdlThreadState();
}

bool CAudioRecorderMAC::PlayFarEndFrame(std::vector<int16_t>& far, std::vector<int16_t>& scratch)
{
    AudioRecorderDevices& d = *m_dev;
    // Starts as silence, which is what gets played when there is no server.
    far.assign(size_t(kFrame), 0);
    if (m_server)
        m_server->PullFarEnd(far.data(), kFrame);
    scratch.clear();
    Resample(d.playResampler, far, scratch, kRate, d.outRate);
    return d.play.Push(scratch.data(), int(scratch.size())) == int(scratch.size());
}

void CAudioRecorderMAC::TopUpFarEnd()
{
    AudioRecorderDevices& d = *m_dev;
    // Three frames at the device's rate, 60 ms: 960 samples at 16000 Hz, 2880 at 48000 Hz. A push
    // that does not fit also ends the loop.
    const int target = 3 * kFrame * d.outRate / kRate;
    std::vector<int16_t> far, scratch;
    while (d.play.Size() < target && PlayFarEndFrame(far, scratch)) {
    }
}
