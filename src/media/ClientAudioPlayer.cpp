/*
 * Plays PCM through one SDL output and records through one SDL capture, with a worker thread
 * between the SDL callbacks and the program. PlayLocked copies data into the output ring,
 * OutputCallback plays it, and ServiceOutput frees the buffers, measures the level and reports
 * progress. Capture runs the other way: CaptureCallback fills a ring and ServiceCapture hands its
 * blocks to a delegate or sends them as messages. m_lock guards the player's state; the callbacks
 * do not take it and rely on the rings' atomic counters. Where m_sendLock is needed too, it is
 * taken before m_lock.
 */
#include "media/ClientAudioPlayer.h"

#include "foundation/Clock.h"
#include "foundation/Debug.h"
#include "link/KTMSG.h"
#include "link/KTServer.h"
#include "media/AudioRecorder.h"
#include "media/MediaMessageIds.h"
#include "media/SdlAudio.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

std::atomic<CClientAudioPlayer*> g_player{nullptr};

constexpr int kMaxChannels = 8;
constexpr int kCaptureRate = 11025;
constexpr int kCaptureBits = 8;
constexpr int kWorkerWaitMs = 50;

bool Playable(const AudioFormatRecord& f)
{
    return f.formatTag == AudioFormatRecord::kTagPcm && f.channels >= 1 && f.channels <= kMaxChannels &&
           (f.bitsPerSample == 8 || f.bitsPerSample == 16 || f.bitsPerSample == 32) &&
           f.samplesPerSec >= uint32_t(CClientAudioPlayer::kMinRate) && f.samplesPerSec <= 384000;
}

// The period asked for, in samples: `wanted`, at most kMaxPeriodMs long.
int PeriodSamples(int rate, int wanted)
{
    // A request may be shortened but never falls below one sample, even at a very low rate.
    return std::max(1, std::min(wanted, rate * CClientAudioPlayer::kMaxPeriodMs / 1000));
}

SDL_AudioFormat SdlFormat(int bits)
{
    return bits == 8 ? AUDIO_U8 : bits == 16 ? AUDIO_S16LSB : AUDIO_S32LSB;
}

// RMS of the first channel as a percentage of full scale.
int RmsLevel(const uint8_t* data, int length, int bits, int channels)
{
    int bytes = bits / 8;
    // Steps over whole frames, so only the first channel is measured. At least one full frame is
    // required, which also keeps n above 0 for the division.
    int stride = bytes * std::max(channels, 1);
    if (length < stride || bytes == 0)
        return 0;
    double sum = 0;
    int n = 0;
    for (int i = 0; i + bytes <= length; i += stride, ++n) {
        double v;
        if (bits == 8) {
            // 8-bit samples are unsigned with silence at 128, so the midpoint is subtracted first.
            v = (data[i] - 128) / 128.0;
        } else if (bits == 16) {
            v = int16_t(data[i] | (data[i + 1] << 8)) / 32768.0;
        } else {
            int32_t s;
            std::memcpy(&s, data + i, 4);
            v = s / 2147483648.0;
        }
        sum += v * v;
    }
    // A 16-bit signal held at 16384 is half of full scale: its RMS is 0.5, and the result is 50.
    return std::min(100, static_cast<int>(std::sqrt(sum / n) * 100.0 + 0.5));
}

// Opens an SDL device (paused) for packed integer PCM; 0 when SDL refuses. `have` gets the
// format and period SDL gave.
SDL_AudioDeviceID OpenDevice(int capture, int rate, int bits, int channels, int samples, SDL_AudioCallback callback,
                             void* user, SDL_AudioSpec* have)
{
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = SdlFormat(bits);
    want.channels = static_cast<Uint8>(channels);
    want.samples = static_cast<Uint16>(PeriodSamples(rate, samples));
    want.callback = callback;
    want.userdata = user;
    *have = SDL_AudioSpec{};
    // The last argument allows no changes, so SDL converts where the hardware differs and the
    // callbacks see exactly the format asked for.
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, capture, &want, have, 0);
    if (!id)
        LogMessage("audio: %s not opened: %s\n", capture ? "capture" : "output", SDL_GetError());
    ReleaseSdlThreadState();
    return id;
}

}  // namespace

CClientAudioPlayer* GetAudioPlayer() { return g_player.load(); }
void SetAudioPlayer(CClientAudioPlayer* player) { g_player.store(player); }

// The output ring. The writer (PlayData, under the player lock) fills the buffer at the
// ring index and counts it submitted; the callback plays submitted buffers in order and
// counts them consumed; the worker turns consumed buffers into free ones.
struct CClientAudioPlayer::Ring {
    uint8_t data[kBuffers][kBufferBytes];
    int length[kBuffers];
    std::atomic<uint32_t> submitted{0};
    std::atomic<uint32_t> consumed{0};
    uint32_t returned = 0;  // worker
    int readIndex = 0;      // callback
    int readOffset = 0;     // callback
    uint8_t silence = 0;
};

// The capture ring: the callback fills buffers in order, the worker sends and frees them.
struct CClientAudioPlayer::CaptureRing {
    explicit CaptureRing(int bytes) : bufferBytes(bytes), data(size_t(bytes) * kCaptureBuffers) {}
    int bufferBytes;
    std::vector<uint8_t> data;
    std::atomic<uint32_t> filled{0};
    std::atomic<uint32_t> released{0};
    std::atomic<uint32_t> dropped{0};
    int fillOffset = 0;  // callback
};

CClientAudioPlayer::CClientAudioPlayer(SendFn send) : m_send(std::move(send))
{
    m_captureFormat = AudioFormatRecord::Pcm(1, kCaptureRate, kCaptureBits);
    m_wake = SDL_CreateSemaphore(0);
    // A failed start is not final: WorkerReadyLocked tries again when a device is to be opened.
    m_workerUp = m_worker.Start(WorkerMain, this, CKTThread::kStackSize, "AudioPlayer") != 0;
}

CClientAudioPlayer::~CClientAudioPlayer()
{
    {
        // The lock is held only for closing the devices. The worker needs it to finish its pass,
        // so waiting for the thread with the lock held would block both.
        std::lock_guard<std::mutex> lock(m_lock);
        CloseOutputLocked();
        CloseCaptureLocked();
    }
    m_quit = true;
    if (m_wake)
        SDL_SemPost(m_wake);
    m_worker.WaitForExit(10000);
    // By now the devices, whose callbacks post this semaphore, are closed and the worker has been
    // waited for.
    if (m_wake)
        SDL_DestroySemaphore(m_wake);
    if (m_sdl)
        QuitSdlAudio();
    CClientAudioPlayer* self = this;
    // Clears the global pointer only if it still names this player; one installed since then
    // stays.
    g_player.compare_exchange_strong(self, nullptr);
}

// SDL starts with the first device a session opens: sessions without sound never load it.
bool CClientAudioPlayer::SdlReadyLocked()
{
    // SDL is tried once: after a failure each later call returns false without trying again.
    if (!m_sdl && !m_sdlFailed) {
        m_sdl = InitSdlAudio();
        m_sdlFailed = !m_sdl;
        if (!m_sdl)
            LogMessage("audio: SDL audio not available: %s\n", SDL_GetError());
        ReleaseSdlThreadState();
    }
    return m_sdl;
}

bool CClientAudioPlayer::MayOpenLocked(DeviceRetry& retry)
{
    if (!SdlReadyLocked())
        return false;
    // Refused without a trace line: the intercom asks before every read.
    return !retry.failed || ClockNowMs() - retry.at >= kDeviceRetryMs;
}

// Starts the retry pause after a failed opening and ends it after a good one. Output and capture
// each have their own record, so a missing microphone does not hold up playback.
void CClientAudioPlayer::NoteOpen(DeviceRetry& retry, bool opened)
{
    retry.failed = !opened;
    if (!opened)
        retry.at = ClockNowMs();
}

bool CClientAudioPlayer::WorkerReadyLocked()
{
    if (!m_workerUp)
        m_workerUp = m_worker.Start(WorkerMain, this, CKTThread::kStackSize, "AudioPlayer") != 0;
    if (!m_workerUp)
        LogMessage("audio: no player thread; nothing is opened\n");
    return m_workerUp;
}

// The function given to the constructor takes precedence over the server; with neither, the
// message is dropped.
void CClientAudioPlayer::Send(CKTMSG& msg)
{
    if (m_send) {
        m_send(msg);
    } else if (CKTServer* server = GetKTServer()) {
        server->Send(&msg);
    }
}

void CClientAudioPlayer::ReportProgress(int playedBytes)
{
    // Takes m_lock itself, so the caller must not hold it. A total of 0 or less means the length
    // is unknown, and nothing is reported.
    int total;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        total = m_totalLength;
    }
    if (total <= 0)
        return;
    CKTMSG msg(0, MediaMsg::kPlaybackProgress, 8);
    msg.AddInt32(total);
    msg.AddInt32(playedBytes);
    Send(msg);
}

int CClientAudioPlayer::Open(const AudioFormatRecord& format, int volume, int totalLength, int progressOffset,
                             int levelDisplay, uint32_t* outputId)
{
    (void)volume;  // not applied
    std::lock_guard<std::mutex> lock(m_lock);
    // Closed under the lock the opening holds: a part sharing the player that opens at the
    // same moment cannot come in between and have its device overwritten.
    CloseOutputLocked();
    // The previous output is already closed here, so a refused format leaves nothing playing.
    if (!Playable(format)) {
        LogMessage("audio: output format refused (tag %u, %u channels, %u Hz, %u bits)\n", format.formatTag,
                   format.channels, format.samplesPerSec, format.bitsPerSample);
        return 0;
    }
    if (!MayOpenLocked(m_outRetry) || !WorkerReadyLocked())
        return 0;
    m_totalLength = totalLength;
    m_progressOffset = progressOffset;
    m_levelDisplay = levelDisplay;
    m_ringIndex = 0;
    m_played = 0;
    m_queued = 0;
    m_playing = false;
    m_underrun = false;
    // The ring exists before the device does, so the callback finds it from its first run. The
    // silence value can be filled in later because the device stays paused until
    // StartOutputLocked.
    m_ring = std::make_unique<Ring>();

    // Bytes per frame, 4 for 16-bit stereo. The period asked for is about one ring buffer, held
    // between 64 and 4096 samples.
    int frame = format.channels * format.bitsPerSample / 8;
    SDL_AudioSpec have;
    m_out = OpenDevice(0, int(format.samplesPerSec), format.bitsPerSample, format.channels,
                       std::clamp(kBufferBytes / frame, 64, 4096), OutputCallback, this, &have);
    NoteOpen(m_outRetry, m_out != 0);
    if (!m_out) {
        m_ring.reset();
        return 0;
    }
    m_ring->silence = have.silence;
    m_outPeriod = have.samples;
    m_format = format;
    // Skips 0 when the counter wraps, because 0 stands for "no output" here and for "any output"
    // in PlayLocked.
    if (++m_lastOutputId == 0)
        ++m_lastOutputId;
    m_outputId = m_lastOutputId;
    if (outputId)
        *outputId = m_outputId;
    return 1;
}

void CClientAudioPlayer::StartOutputLocked()
{
    if (m_out && !m_playing) {
        SDL_PauseAudioDevice(m_out, 0);
        m_playing = true;
    }
}

int CClientAudioPlayer::PlayData(const void* data, int length)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return PlayLocked(lock, 0, data, length);
}

int CClientAudioPlayer::PlayOutput(uint32_t id, const void* data, int length)
{
    // Id 0 is refused, since PlayLocked would take it as permission to play on whatever output is
    // open.
    if (id == 0)
        return 0;
    std::unique_lock<std::mutex> lock(m_lock);
    return PlayLocked(lock, id, data, length);
}

// Id 0: whatever output is open.
int CClientAudioPlayer::PlayLocked(std::unique_lock<std::mutex>& lock, uint32_t id, const void* data, int length)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The lock is let go while waiting for room: the output may be another one afterwards.
    const auto current = [&] { return m_out && m_ring && (id == 0 || id == m_outputId); };
    if (!current())
        return 0;
    while (length > 0 && p) {
        int n = std::min(length, kBufferBytes);
        if (m_queued >= kBuffers)
            return 0;
        Ring& r = *m_ring;
        std::memcpy(r.data[m_ringIndex], p, size_t(n));
        r.length[m_ringIndex] = n;
        m_ringIndex = (m_ringIndex + 1) % kBuffers;
        int before = m_queued++;
        // The release pairs with the callback's acquire load: once the callback sees the new
        // count, it also sees the bytes and the length written above.
        r.submitted.fetch_add(1, std::memory_order_release);
        // Playback starts only when kStartAfter buffers were already waiting before this one, so
        // the device has a reserve from the outset.
        if (before >= kStartAfter)
            StartOutputLocked();
        p += n;
        length -= n;

        // Room for the next chunks: wait while the device gives buffers back.
        uint32_t lastBack = ClockNowMs();
        int lastQueued = m_queued;
        while (current() && m_playing && kBuffers - m_queued < kMinFree) {
            if (m_waitsEnded) {
                // An ended wait is a failure only if data is left over; with everything queued it
                // still counts as played.
                if (length > 0)
                    return 0;
                break;
            }
            // The short timeout lets the loop ask the wait check and test for a stall even when no
            // buffer comes back.
            m_returned.wait_for(lock, std::chrono::milliseconds(20));
            if (m_keepWaiting) {
                // The check is called without the lock, so it may call the player's own methods
                // and other threads can go on.
                lock.unlock();
                const bool keep = m_keepWaiting();
                lock.lock();
                if (!keep) {
                    if (length > 0)
                        return 0;
                    break;
                }
            }
            // Any returned buffer restarts the stall time, so a long sound on a working device
            // does not run into the limit.
            if (m_queued < lastQueued) {
                lastQueued = m_queued;
                lastBack = ClockNowMs();
            } else if (ClockNowMs() - lastBack >= kStallMs) {
                LogMessage("audio: PlayData: no buffer back for %u ms\n", kStallMs);
                return 0;
            }
        }
        if (!current())
            return 0;
    }
    StartOutputLocked();  // short sounds play at once
    return 1;
}

void CClientAudioPlayer::SetWaitCheck(std::function<bool()> keepWaiting)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_keepWaiting = std::move(keepWaiting);
}

void CClientAudioPlayer::EndWaits()
{
    // Wakes a writer waiting in PlayLocked. While the flag is set, PlayLocked no longer waits for
    // room.
    std::lock_guard<std::mutex> lock(m_lock);
    m_waitsEnded = true;
    m_returned.notify_all();
}

// Runs on SDL's audio thread without m_lock. It may use m_ring because closing an output closes
// the device, which ends the callbacks, before it frees the ring.
void CClientAudioPlayer::OutputCallback(void* self, uint8_t* stream, int len)
{
    auto* player = static_cast<CClientAudioPlayer*>(self);
    Ring* r = player->m_ring.get();
    int pos = 0;
    bool finished = false;
    if (r) {
        uint32_t consumed = r->consumed.load(std::memory_order_relaxed);
        uint32_t submitted = r->submitted.load(std::memory_order_acquire);
        // One call may span several buffers and stop inside one. For 1000 bytes with two buffers
        // of 600, it takes all of the first and 400 of the second, counts one consumed and leaves
        // readOffset at 400.
        while (pos < len && consumed != submitted) {
            int have = r->length[r->readIndex] - r->readOffset;
            int n = std::min(have, len - pos);
            std::memcpy(stream + pos, r->data[r->readIndex] + r->readOffset, size_t(n));
            pos += n;
            r->readOffset += n;
            if (r->readOffset == r->length[r->readIndex]) {
                r->readOffset = 0;
                r->readIndex = (r->readIndex + 1) % kBuffers;
                r->consumed.store(++consumed, std::memory_order_release);
                finished = true;
            }
        }
    }
    // The rest is filled with the format's silence value, which is not 0 for unsigned 8-bit sound.
    if (pos < len)
        std::memset(stream + pos, r ? r->silence : 0, size_t(len - pos));
    if (finished)
        SDL_SemPost(player->m_wake);
}

void CClientAudioPlayer::CaptureCallback(void* self, uint8_t* stream, int len)
{
    auto* player = static_cast<CClientAudioPlayer*>(self);
    CaptureRing* r = player->m_capture.get();
    if (!r)
        return;
    bool filled = false;
    while (len > 0) {
        uint32_t f = r->filled.load(std::memory_order_relaxed);
        // With no free buffer, the rest of this delivery is dropped and counted, since an audio
        // callback must not wait for the worker.
        if (f - r->released.load(std::memory_order_acquire) >= uint32_t(kCaptureBuffers)) {
            r->dropped.fetch_add(uint32_t(len), std::memory_order_relaxed);
            break;
        }
        uint8_t* buf = &r->data[size_t(f % kCaptureBuffers) * size_t(r->bufferBytes)];
        int n = std::min(len, r->bufferBytes - r->fillOffset);
        std::memcpy(buf + r->fillOffset, stream, size_t(n));
        r->fillOffset += n;
        stream += n;
        len -= n;
        if (r->fillOffset == r->bufferBytes) {
            r->fillOffset = 0;
            // Published only when the buffer is full, and with release order, so the worker reads
            // complete blocks. A partly filled buffer carries over to the next callback through
            // fillOffset.
            r->filled.store(f + 1, std::memory_order_release);
            filled = true;
        }
    }
    if (filled)
        SDL_SemPost(player->m_wake);
}

void* CClientAudioPlayer::WorkerMain(void* self)
{
    static_cast<CClientAudioPlayer*>(self)->Work();
    return nullptr;
}

void CClientAudioPlayer::Work()
{
    while (!m_quit.load()) {
        if (m_wake)
            SDL_SemWaitTimeout(m_wake, kWorkerWaitMs);
        // Held for the whole pass, including the time m_lock is let go for sending. Starting or
        // stopping a capture takes the same lock, so the end message cannot overtake data being
        // sent. The send function and the delegate must therefore not start or stop a capture from
        // within their call.
        std::lock_guard<std::mutex> send(m_sendLock);
        std::unique_lock<std::mutex> lock(m_lock);
        ServiceOutput(lock);
        ServiceCapture(lock);
    }
    ReleaseSdlThreadState();
}

// Buffers the device finished: counted free, reported, metered; a drained output is
// disposed when the stream has ended.
void CClientAudioPlayer::ServiceOutput(std::unique_lock<std::mutex>& lock)
{
    if (!m_out || !m_ring)
        return;
    Ring& r = *m_ring;
    uint32_t consumed = r.consumed.load(std::memory_order_acquire);
    if (consumed == r.returned)
        return;
    std::vector<int> progress;
    int last = -1;
    while (r.returned != consumed) {
        int index = int(r.returned % kBuffers);
        --m_queued;
        m_played += r.length[index];
        progress.push_back(m_played);
        last = index;
        ++r.returned;
    }
    // The meter shows the newest finished buffer; earlier ones from the same pass are skipped.
    if (m_playing && last >= 0)
        m_level = RmsLevel(r.data[last], r.length[last], m_format.bitsPerSample, m_format.channels);
    m_returned.notify_all();
    if (m_playing && m_queued == 0) {
        // An empty queue means the sound is complete if the end of the stream was announced;
        // otherwise the writer was too slow. The underrun is logged once and again only after a
        // pass has found buffers queued.
        if (m_endOfStream) {
            SDL_CloseAudioDevice(m_out);
            m_out = 0;
            m_outputId = 0;
            m_ring.reset();
            m_playing = false;
            m_level = 0;
            m_returned.notify_all();
        } else if (!m_underrun) {
            LogMessage("WARN: Audio underrun!\n");
            m_underrun = true;
        }
    } else {
        m_underrun = false;
    }
    // ReportProgress locks m_lock itself, and sending may take time, so both happen unlocked.
    lock.unlock();
    for (int played : progress)
        ReportProgress(played);
    lock.lock();
}

void CClientAudioPlayer::ServiceCapture(std::unique_lock<std::mutex>& lock)
{
    if (!m_in || !m_capture)
        return;
    CaptureRing& r = *m_capture;
    uint32_t filled = r.filled.load(std::memory_order_acquire);
    std::vector<std::vector<uint8_t>> blocks;
    // Blocks are copied and their buffers released at once, so slow sending does not use up the
    // callback's room. After the time limit they are released without being kept.
    while (r.released.load(std::memory_order_relaxed) != filled) {
        uint32_t k = r.released.load(std::memory_order_relaxed);
        const uint8_t* buf = &r.data[size_t(k % kCaptureBuffers) * size_t(r.bufferBytes)];
        if (!m_inStopped)
            blocks.emplace_back(buf, buf + r.bufferBytes);
        r.released.store(k + 1, std::memory_order_release);
    }
    if (blocks.empty())
        return;
    int bits = m_delegate ? 16 : m_captureFormat.bitsPerSample;
    m_level = RmsLevel(blocks.back().data(), int(blocks.back().size()), bits, 1);
    // Copied while the lock is held, because the sending below runs without it.
    CAudioRecorderDelegate* delegate = m_delegate;
    int id = m_captureId, dataMsg = m_dataMsg;
    std::vector<CKTMSG> messages;
    size_t keep = blocks.size();
    if (!delegate) {
        for (size_t i = 0; i < blocks.size(); ++i) {
            CKTMSG msg(0, dataMsg, int(blocks[i].size()) + 12);
            msg.AddInt32(id);
            msg.AddInt32(int(blocks[i].size()));
            msg.AddBytesPadded(blocks[i].data(), int(blocks[i].size()));
            messages.push_back(msg);
            // Whole seconds are compared: with a limit of 10, 10999 ms counts as 10 and goes on,
            // while 11000 ms stops the capture. The block that meets the limit is still sent;
            // later ones in the batch are not.
            if ((ClockNowMs() - m_captureStart) / 1000 > uint32_t(std::max(m_maxSeconds, 0))) {
                // The time limit stops the capture without an end message.
                SDL_PauseAudioDevice(m_in, 1);
                m_inStopped = true;
                keep = i + 1;
                break;
            }
        }
    }
    lock.unlock();
    if (delegate) {
        for (auto& b : blocks)
            delegate->OnRecordedBlock(reinterpret_cast<const int16_t*>(b.data()), int(b.size()));
    } else {
        for (size_t i = 0; i < keep && i < messages.size(); ++i)
            Send(messages[i]);
    }
    lock.lock();
}

void CClientAudioPlayer::CloseOutputLocked()
{
    if (!m_out)
        return;
    m_playing = false;
    m_level = 0;
    m_endOfStream = false;
    // The device is closed before the ring is freed, because its callback reads the ring. This may
    // be done under m_lock since the callback does not take it.
    SDL_CloseAudioDevice(m_out);
    m_out = 0;
    m_outputId = 0;
    m_ring.reset();
    // Writers waiting in PlayLocked wake, find their output gone and return 0.
    m_returned.notify_all();
}

void CClientAudioPlayer::Close()
{
    std::lock_guard<std::mutex> lock(m_lock);
    CloseOutputLocked();
}

uint32_t CClientAudioPlayer::OutputId()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_outputId;
}

void CClientAudioPlayer::CloseOutput(uint32_t id)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // A late close for an output that has since been replaced does nothing to the new one.
    if (id != 0 && id == m_outputId)
        CloseOutputLocked();
}

void CClientAudioPlayer::SetEndOfStream(int flag, uint32_t id)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Id 0 sets the flag whatever is open. The worker closes the output itself once the last
    // queued buffer has been played.
    if (id == 0 || id == m_outputId)
        m_endOfStream = flag != 0;
}

bool CClientAudioPlayer::EndOfStream()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_out && m_endOfStream;
}

AudioFormatRecord CClientAudioPlayer::GetFormat()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_format;
}

int CClientAudioPlayer::GetProgress()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // An open capture with a time limit takes precedence over playback. Milliseconds / 10 /
    // seconds is a percentage: 3000 ms of 10 s gives 300 / 10 = 30.
    if (m_in && m_maxSeconds > 0)
        return int((ClockNowMs() - m_captureStart) / 10 / uint32_t(m_maxSeconds));
    // With offset 1000, 4000 bytes played and a total of 20000, this gives 25. The product is
    // taken in 64 bits because 100 times a long clip's length does not fit in 32.
    if (m_totalLength > 0)
        return int(uint64_t(uint32_t(m_progressOffset + m_played)) * 100 / uint32_t(m_totalLength));
    return 0;
}

int CClientAudioPlayer::GetLevel(int* level)
{
    // One level serves both directions: it holds whatever playback or capture measured last. A
    // null pointer is allowed.
    std::lock_guard<std::mutex> lock(m_lock);
    if (level)
        *level = m_level;
    return 1;
}

int CClientAudioPlayer::GetLevelDisplay()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_levelDisplay;
}

bool CClientAudioPlayer::IsPlaying()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_playing;
}

bool CClientAudioPlayer::IsOpen()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_out != 0;
}

int CClientAudioPlayer::OutputPeriod()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_out ? m_outPeriod : 0;
}

int CClientAudioPlayer::CapturePeriod()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_in ? m_inPeriod : 0;
}

bool CClientAudioPlayer::IsCapturing()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_capturing;
}

bool CClientAudioPlayer::IsBusy()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // A capture stopped by its time limit no longer counts as busy, although its device stays open
    // until it is closed.
    return m_playing || (m_in && !m_inStopped);
}

int CClientAudioPlayer::OpenCaptureLocked(int rate, int bits, int bufferBytes)
{
    if (!MayOpenLocked(m_inRetry) || !WorkerReadyLocked())
        return 0;
    m_capture = std::make_unique<CaptureRing>(bufferBytes);
    SDL_AudioSpec have;
    // Asks for a period of one ring buffer in samples, which PeriodSamples may shorten. The device
    // stays paused, so the caller can finish its setup before the first block arrives.
    m_in = OpenDevice(1, rate, bits, 1, bufferBytes / (bits / 8), CaptureCallback, this, &have);
    NoteOpen(m_inRetry, m_in != 0);
    if (!m_in) {
        m_capture.reset();
        return 0;
    }
    m_inPeriod = have.samples;
    m_inStopped = false;
    return 1;
}

void CClientAudioPlayer::CloseCaptureLocked()
{
    if (m_in)
        SDL_CloseAudioDevice(m_in);
    // The device is closed before the ring goes, because CaptureCallback writes into it. Clearing
    // the delegate keeps a later message capture from handing its blocks to the old recorder.
    m_in = 0;
    m_capture.reset();
    m_delegate = nullptr;
}

void CClientAudioPlayer::SendEnd(int endMsgId, int captureId)
{
    // Before any capture request there are no ids: nothing to tell the controller.
    if (endMsgId == 0)
        return;
    CKTMSG msg(0, endMsgId, 4);
    msg.AddInt32(captureId);
    Send(msg);
}

int CClientAudioPlayer::StartCapture(int captureId, int startMsgId, int dataMsgId, int endMsgId, int maxSeconds)
{
    std::lock_guard<std::mutex> send(m_sendLock);
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_in)
        KT_ASSERT_FAILED();
    CloseOutputLocked();
    CloseCaptureLocked();
    m_capturing = false;
    // The ids are stored before the device is opened, because StopCapture and a failed
    // StartRecorderCapture send the end message with them.
    m_startMsg = startMsgId;
    m_dataMsg = dataMsgId;
    m_endMsg = endMsgId;
    m_captureId = captureId;
    m_maxSeconds = maxSeconds;
    m_played = 0;
    m_level = 0;
    m_captureFormat = AudioFormatRecord::Pcm(1, kCaptureRate, kCaptureBits);
    // A failed opening is answered with the end message alone, sent after m_lock is released.
    if (!OpenCaptureLocked(kCaptureRate, kCaptureBits, kCaptureBytes)) {
        lock.unlock();
        SendEnd(endMsgId, captureId);
        return 0;
    }
    m_captureStart = ClockNowMs();
    // Bytes for the whole time limit: 60 s at 11025 bytes per second are 661500. The 64-bit
    // product is clamped, as 200000 s would exceed an int; a negative limit gives 0.
    m_totalLength = int(std::clamp<int64_t>(int64_t(m_captureFormat.avgBytesPerSec) * maxSeconds, 0, INT32_MAX));
    uint8_t record[AudioFormatRecord::kSize];
    m_captureFormat.Write(record);
    CKTMSG msg(0, startMsgId, 4 + AudioFormatRecord::kSize);
    msg.AddInt32(captureId);
    msg.AddBytes(record, AudioFormatRecord::kSize);
    m_capturing = true;
    // The device may record before the start message has gone out, but the worker needs m_sendLock
    // to send, so the first data message still follows it.
    SDL_PauseAudioDevice(m_in, 0);
    lock.unlock();
    Send(msg);
    return 1;
}

void CClientAudioPlayer::StopCapture()
{
    // Waits for a batch the worker is sending, so no data message follows the end message.
    std::lock_guard<std::mutex> send(m_sendLock);
    int endMsg, id;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        CloseCaptureLocked();
        m_capturing = false;
        m_totalLength = 0;
        endMsg = m_endMsg;
        id = m_captureId;
    }
    SendEnd(endMsg, id);
}

int CClientAudioPlayer::StartRecorderCapture(int rate, CAudioRecorderDelegate* delegate)
{
    std::lock_guard<std::mutex> send(m_sendLock);
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_in)
        KT_ASSERT_FAILED();
    // SDL's capture needs no output closed: a clip or the controller's PCM plays on.
    CloseCaptureLocked();
    m_capturing = false;
    // With no time limit, GetProgress goes on reporting the output that may still be playing.
    m_maxSeconds = 0;
    m_captureFormat = AudioFormatRecord::Pcm(1, rate, 16);
    if (!OpenCaptureLocked(rate, 16, kRecorderCaptureBytes)) {
        int endMsg = m_endMsg, id = m_captureId;
        lock.unlock();
        SendEnd(endMsg, id);
        return 0;
    }
    // Set after the opening, since CloseCaptureLocked above clears it, and before the device runs,
    // so the first block already goes to the delegate.
    m_delegate = delegate;
    m_captureStart = ClockNowMs();
    m_capturing = true;
    SDL_PauseAudioDevice(m_in, 0);
    return 1;
}

void CClientAudioPlayer::StopRecorderCapture()
{
    // Taking this lock waits for a delegate call in progress. After the return no further block
    // reaches the delegate, so it may then be destroyed; unlike StopCapture, no end message is
    // sent.
    std::lock_guard<std::mutex> send(m_sendLock);
    std::lock_guard<std::mutex> lock(m_lock);
    CloseCaptureLocked();
    m_capturing = false;
}
