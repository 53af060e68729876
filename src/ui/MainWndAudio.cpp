// The main window's sound: controller PCM and G.711 through the shared audio player, the
// click sound, the 32 clip slots and the controller's capture requests.
#include "ui/MainWnd.h"

#include "foundation/ByteReader.h"
#include "foundation/Debug.h"
#include "link/KTMSG.h"
#include "link/MsgReader.h"
#include "media/AudioFormat.h"
#include "media/ClientAudioPlayer.h"
#include "media/G711.h"
#include "media/KTWAV.h"
#include "ui/ResourceManager.h"
#include "ui/SessionMessageIds.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// A length or count of bytes that follow in the payload, checked against what is left.
bool FollowingBytes(CKTMSGReader& r, int n, const char* what)
{
    if (r.HasReadError() || n < 0 || n > r.GetRemaining()) {
        LogMessage("message %d: %s of %d bytes does not fit the %d left; dropped\n", r.GetMsgId(), what, n,
                   r.GetRemaining());
        return false;
    }
    return true;
}

bool ReadFormat(CKTMSGReader& r, AudioFormatRecord* f)
{
    CByteReader in = r.Rest();
    if (!f->Read(in)) {
        LogMessage("message %d: audio format record cut short; dropped\n", r.GetMsgId());
        return false;
    }
    r.Skip(AudioFormatRecord::kSize);
    return true;
}

// A clip slot as the message gives it: 0..31, else the message ends.
bool ReadSlot(CKTMSGReader& r, uint32_t* slot)
{
    *slot = r.GetUInt32();
    if (r.HasReadError() || *slot >= uint32_t(CMainWnd::kClipSlots)) {
        LogDebug("message %d: clip slot %u refused\n", r.GetMsgId(), *slot);
        return false;
    }
    return true;
}

bool ReadResourceId(CKTMSGReader& r, uint8_t id[16])
{
    r.GetBytes(id, 16);
    if (r.HasReadError()) {
        LogMessage("sound clip: resource id cut short\n");
        return false;
    }
    return true;
}

}  // namespace

void CMainWnd::CreateAudio()
{
    m_player = std::make_unique<CClientAudioPlayer>();
    m_player->SetWaitCheck([this] { return KeepWaitingForRoom(); });
    SetAudioPlayer(m_player.get());
}

void CMainWnd::DestroyAudio()
{
    if (GetAudioPlayer() == m_player.get())
        SetAudioPlayer(nullptr);
    m_player.reset();
    {
        std::lock_guard<std::mutex> hold(m_clickLock);
        m_clickSound.reset();
    }
    for (auto& clip : m_clips)
        clip.reset();
}

void CMainWnd::TickAudio()
{
    if (m_player)
        m_player->Tick();
}

void CMainWnd::SetVolume(int percent)
{
    percent = std::max(0, std::min(100, percent));
    m_mainVolume = percent;
    if (m_player)
        m_player->SetVolume(percent);
}

int CMainWnd::GetVolume() { return m_mainVolume; }

void CMainWnd::PlayClickSound()
{
    // Pointer events call this on the GUI thread: a click sound being replaced is skipped.
    std::unique_lock<std::mutex> hold(m_clickLock, std::try_to_lock);
    if (!hold.owns_lock() || !m_clickSound || !m_player || m_player->IsBusy() || m_player->IsStreaming())
        return;
    m_appliedVolume = m_clickSound->GetVolume();
    // A click longer than the player's buffers would hold the GUI thread while it plays.
    NoWaitForRoom noWait;
    m_clickSound->Play(m_player.get());
}

void CMainWnd::ApplyMainVolume()
{
    if (m_appliedVolume != m_mainVolume && m_player) {
        m_player->SetVolume(m_mainVolume);
        m_appliedVolume = m_mainVolume;
    }
}

void CMainWnd::AddAudioRoutes()
{
    using namespace SessionMsg;
    const char* out = "audio output";
    m_routes.Add(kPcmBytes, out, [this](CKTMSGReader* m) { OnPcmBytes(m); });
    m_routes.Add(kAudioEndOfStream, out, [this](CKTMSGReader*) { m_player->SetEndOfStream(1, m_pcmOutput); });
    m_routes.Add(kOpenOutput, out, [this](CKTMSGReader* m) { OnOpenOutput(m); });
    m_routes.Add(kAudioStop, out, [this](CKTMSGReader*) { m_player->Stop(); });
    m_routes.Add(kOpenOutputSecond, out, [this](CKTMSGReader* m) { OnOpenOutput(m); });
    m_routes.Add(kPcmBlock, out, [this](CKTMSGReader* m) { OnPcmBlock(m); });
    m_routes.Add(kMuLawBlock, out, [this](CKTMSGReader* m) { OnMuLawBlock(m); });
    const char* streamed = "streamed audio output";
    m_routes.Add(kStreamedOutputOpen, streamed, [this](CKTMSGReader* m) { OnStreamedOutputOpen(m); });
    m_routes.Add(kStreamedOutputClose, streamed, [this](CKTMSGReader*) {
        m_player->Close();
        m_player->SetStreaming(0);
    });
    const char* capture = "audio capture";
    m_routes.Add(kCaptureStart, capture, [this](CKTMSGReader* m) { OnCaptureStart(m); });
    m_routes.Add(kCaptureStop, capture, [this](CKTMSGReader*) { m_player->StopCapture(); });
    const char* clips = "sound clips";
    m_routes.Add(kClickSound, clips, [this](CKTMSGReader* m) { OnClickSound(m); });
    m_routes.Add(kClipStore, clips, [this](CKTMSGReader* m) { OnClipStore(m); });
    m_routes.Add(kClipStoreAndCache, clips, [this](CKTMSGReader* m) { OnClipStore(m); });
    m_routes.Add(kClipFromCache, clips, [this](CKTMSGReader* m) { OnClipFromCache(m); });
    m_routes.Add(kClipPlay, clips, [this](CKTMSGReader* m) { OnClipPlay(m); });
}

// The whole payload in the output's format, an eighth of a second per call; the first
// refused chunk ends it. A format giving no chunk drops the payload.
void CMainWnd::OnPcmBytes(CKTMSGReader* msg)
{
    CKTMSGReader& r = *msg;
    AudioFormatRecord f = m_player->GetFormat();
    const uint64_t chunk = (uint64_t(f.channels) * f.samplesPerSec * f.bitsPerSample) >> 6;
    if (chunk == 0) {
        LogMessage("PCM of %d bytes dropped: no output format\n", r.GetRemaining());
        return;
    }
    const uint8_t* p = r.GetReadPointer();
    uint64_t left = uint64_t(r.GetRemaining());
    while (left > 0) {
        const int n = int(std::min(chunk, left));
        if (!m_player->PlayOutput(m_pcmOutput, p, n))
            return;
        p += n;
        left -= uint64_t(n);
    }
}

void CMainWnd::OnOpenOutput(CKTMSGReader* msg)
{
    CKTMSGReader& r = *msg;
    const bool second = r.GetMsgId() == SessionMsg::kOpenOutputSecond;
    AudioFormatRecord f;
    if (!ReadFormat(r, &f) || f.formatTag != AudioFormatRecord::kTagPcm)
        return;
    // Cut short, the length and value read as 0.
    const int total = r.GetInt32();
    const int value = second ? 0 : r.GetInt32();
    const int flag = second ? 0 : 1;
    uint32_t id = 0;
    if (!m_player->Open(f, 100, total, value, flag, &id)) {
        m_player->Close();
        if (!m_player->Open(f, 100, total, value, flag, &id))
            return;
    }
    m_pcmOutput = id;
    m_player->SetVolume(second ? m_secondVolume : m_mainVolume);
    m_appliedVolume = m_mainVolume;
}

void CMainWnd::OnPcmBlock(CKTMSGReader* msg)
{
    ApplyMainVolume();
    CKTMSGReader& r = *msg;
    const int n = r.GetInt32();
    if (!FollowingBytes(r, n, "PCM block"))
        return;
    m_player->PlayOutput(m_pcmOutput, r.GetReadPointer(), n);
}

void CMainWnd::OnMuLawBlock(CKTMSGReader* msg)
{
    ApplyMainVolume();
    CKTMSGReader& r = *msg;
    const int n = r.GetInt32();
    if (!FollowingBytes(r, n, "mu-law block"))
        return;
    const uint8_t* p = r.GetReadPointer();
    std::vector<int16_t> pcm(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        pcm[size_t(i)] = MuLawDecodeSample(p[i]);
    m_player->PlayOutput(m_pcmOutput, pcm.data(), 2 * n);
}

void CMainWnd::OnStreamedOutputOpen(CKTMSGReader* msg)
{
    CKTMSGReader& r = *msg;
    // Cut short, the values read as 0; a format the player cannot play opens nothing.
    const int channels = r.GetByte();
    const int bits = r.GetByte();
    const uint32_t rate = r.GetUInt32();
    const uint32_t perSecond = r.GetUInt32();
    AudioFormatRecord f;
    f.formatTag = AudioFormatRecord::kTagPcm;
    f.channels = uint16_t(channels);
    f.samplesPerSec = rate;
    f.avgBytesPerSec = perSecond;
    f.blockAlign = uint16_t(channels * bits / 8);  // a whole frame, every channel
    f.bitsPerSample = uint16_t(bits);
    f.extraSize = 20;
    m_appliedVolume = m_mainVolume;
    uint32_t id = 0;
    if (m_player->Open(f, m_mainVolume, 0, 0, 0, &id))
        m_pcmOutput = id;
    m_player->SetStreaming(1);
}

void CMainWnd::OnCaptureStart(CKTMSGReader* msg)
{
    CKTMSGReader& r = *msg;
    const int id = r.GetInt32();
    if (r.HasReadError()) {
        LogMessage("capture start: message without its whole capture id; dropped\n");
        return;
    }
    // Cut short, the message ids and the limit read as 0: a start message of id 0 is still
    // sent, an end message of id 0 is not.
    const int startId = r.GetInt16(), dataId = r.GetInt16(), endId = r.GetInt16();
    const int maxSeconds = r.GetInt32();
    r.GetInt32();
    m_player->StartCapture(id, startId, dataId, endId, maxSeconds);
}

void CMainWnd::OnClickSound(CKTMSGReader* msg)
{
    std::lock_guard<std::mutex> hold(m_clickLock);
    m_clickSound.reset();
    CKTMSGReader& r = *msg;
    const int volume = r.GetInt32();
    const int length = r.GetInt32();
    if (!FollowingBytes(r, length, "click sound"))
        return;
    m_clickSound = std::make_unique<CKTWAV>(volume, r.GetReadPointer(), length);
}

void CMainWnd::OnClipStore(CKTMSGReader* msg)
{
    if (m_player->IsBusy())
        return;
    CKTMSGReader& r = *msg;
    uint32_t slot;
    if (!ReadSlot(r, &slot))
        return;
    const int length = r.GetInt32();
    if (!FollowingBytes(r, length, "sound clip"))
        return;
    const uint8_t* image = r.GetReadPointer();
    uint8_t id[16];
    bool cache = r.GetMsgId() == SessionMsg::kClipStoreAndCache;
    if (cache) {
        r.Skip((length + 3) / 4 * 4);
        // A clip whose resource id is cut short is kept, but not under an id it was not given.
        cache = ReadResourceId(r, id);
    }
    {
        CScopedLock lock(m_drawLock);
        m_clips[slot].reset();
    }
    if (cache) {
        if (CResourceManager* rm = GetResourceManager())
            rm->SaveResource(id, 1, image, length);
    }
    std::unique_ptr<CKTWAV> clip = std::make_unique<CKTWAV>(100, image, length);
    // The slots are session state that other threads may look at: changed under the draw lock.
    CScopedLock lock(m_drawLock);
    m_clips[slot] = std::move(clip);
}

void CMainWnd::OnClipFromCache(CKTMSGReader* msg)
{
    if (m_player->IsBusy())
        return;
    CKTMSGReader& r = *msg;
    uint32_t slot;
    if (!ReadSlot(r, &slot))
        return;
    {
        CScopedLock lock(m_drawLock);
        m_clips[slot].reset();
    }
    uint8_t id[16];
    if (!ReadResourceId(r, id))
        return;
    CResourceData data;
    CResourceManager* rm = GetResourceManager();
    if (rm && rm->LoadResource(id, &data) && data.m_data) {
        std::unique_ptr<CKTWAV> clip = std::make_unique<CKTWAV>(100, data.m_data, data.m_length);
        CScopedLock lock(m_drawLock);
        m_clips[slot] = std::move(clip);
    }
}

void CMainWnd::OnClipPlay(CKTMSGReader* msg)
{
    if (m_player->IsBusy())
        return;
    CKTMSGReader& r = *msg;
    const uint32_t slot = r.GetUInt32();
    if (r.HasReadError())
        return;
    // Cut short, the volume reads as 0.
    const int volume = r.GetInt32();
    if (slot >= uint32_t(kClipSlots) || !m_clips[slot])
        return;
    m_clips[slot]->SetVolume(volume);
    m_clips[slot]->Play(m_player.get());
}
