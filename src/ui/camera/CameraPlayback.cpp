#include "ui/camera/CameraPlayback.h"

#include <arpa/inet.h>

#include <algorithm>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Debug.h"
#include "graphics/gl/GLDIB.h"
#include "media/H264Decoder.h"
#include "media/H264Depacketizer.h"
#include "media/JPEGDecode.h"
#include "media/RTSP.h"
#include "media/RtpJpeg.h"
#include "media/VP8Decoder.h"
#include "media/VPXBuffer.h"
#include "link/TURNStream.h"
#include "ui/camera/CameraOutput.h"
#include "ui/camera/CameraPackets.h"

namespace {
constexpr uint32_t kStyleKeyFramesOnly = 0x400000;
constexpr uint32_t kStyleSizeHint = 0x30000;

bool IsKeyUnit(int type) { return type == 5 || type == 7 || type == 8; }
}  // namespace

CCameraPlayback::CCameraPlayback(std::shared_ptr<CCameraOutput> out, CameraRunConfig config)
    : m_out(std::move(out)), m_config(std::move(config))
{
}

CCameraPlayback::~CCameraPlayback() = default;

void CCameraPlayback::Stop()
{
    m_stop = true;
    m_wake.Signal();
    // A relay read waits on the relay connection, not on the wake-up.
    if (m_config.relay)
        m_config.relay->Wake();
}

void* CCameraPlayback::Main(void* arg)
{
    std::shared_ptr<CCameraPlayback> self = *static_cast<std::shared_ptr<CCameraPlayback>*>(arg);
    delete static_cast<std::shared_ptr<CCameraPlayback>*>(arg);
    self->Loop();
    return nullptr;
}

void CCameraPlayback::Loop()
{
    if (!m_config.profile)
        return;
    while (!Stopping()) {
        switch (m_config.profile->codec) {
        case kCodecNone:
            return;
        case kCodecMJPEG:
            m_out->SetCodecName("MJPEG");
            RunMJPEG();
            break;
        case kCodecH264:
            m_out->SetCodecName("H.264");
            RunH264();
            break;
        case kCodecVP8:
            m_out->SetCodecName("VP8");
            RunVP8();
            break;
        default:
            m_wake.Wait(50);
            break;
        }
        if (!Stopping())
            m_wake.Wait(int(kRunPauseMs));
    }
}

std::unique_ptr<CRTSP> CCameraPlayback::Open(bool stopChecks)
{
    const CRTSPProfile& p = *m_config.profile;
    RtspSessionSetup s;
    s.url = p.url;
    s.controlUrl = p.controlUrl;
    s.transportMode = p.transportMode;
    s.credentials = p.credentials;
    s.mediaSocket = m_config.mediaSocket;
    if (m_config.mediaSocket >= 0) {
        s.ownPair = &m_config.ownPair;
        s.peerPair = &m_config.peerPair;
    }
    s.wake = &m_wake;
    if (m_config.relay && p.codec == kCodecH264) {
        if (!m_config.relay->Connect()) {
            LogMessage("camera: relay connection failed\n");
            return nullptr;
        }
        s.mediaSocket = -1;
        s.ownPair = s.peerPair = nullptr;
        s.relayStream = m_config.relay.get();
    }
    auto rtsp = std::make_unique<CRTSP>(std::move(s));
    auto go = [&](int r) { return r && !(stopChecks && Stopping()); };
    if (!go(rtsp->IsOpen()) || !go(rtsp->Options()) || !go(rtsp->Describe()) ||
        !go(rtsp->OpenMediaSockets(p)) || !go(rtsp->SetupAndPlay()))
        return nullptr;
    return rtsp;
}

void CCameraPlayback::RunH264()
{
    m_out->TrashCurrent();
    std::unique_ptr<CRTSP> rtsp = Open(true);
    if (!rtsp)
        return;
    CH264Decoder decoder(m_config.profile.get(), 1);
    if (!m_out->HasObject())
        m_out->AllocRenderObjectYUV();
    std::vector<uint8_t> buffer(kPacketBuffer);
    CH264Depacketizer depacketizer(m_config.profile->payloadType);
    CH264AccessUnits units;
    uint32_t lastPacket = ClockNowMs();
    int lastResult = kDecodeNoFrame;
    int extraReads = 0;
    for (;;) {
        if (Stopping()) {
            if (lastResult != kDecodeBusy || extraReads++ >= kBusyExtraReads)
                break;
            LogMessage("WARN: Waiting for VPU to recover state\n");
        }
        const int n = rtsp->Read(buffer.data(), kPacketBuffer, kH264ReadMs);
        if (n <= 0) {
            if (ClockNowMs() - lastPacket > kStallMs && m_config.mediaSocket < 0 && !m_config.relay && !Stopping()) {
                LogMessage("camera stream stalled\n");
                m_out->SetStreaming(false);
                m_out->flags.fetch_and(~kCamNewFrame);
                return;
            }
            continue;
        }
        m_out->CountBytes(n);
        lastPacket = ClockNowMs();
        depacketizer.AddPacket(buffer.data(), size_t(n));
        rtsp->SetReportInfo(htonl(depacketizer.GetSSRC()), depacketizer.GetNextSequence());
        while (std::unique_ptr<CDataPacket> unit = depacketizer.GetNext()) {
            if (unit->length < 4)
                continue;
            const int type = unit->data[3] & 0x1F;
            if (depacketizer.IsErrorState() && IsKeyUnit(type)) {
                LogMessage("Depacketizer recovered error state\n");
                depacketizer.ClearErrorState();
            }
            const bool skip = (m_config.style & kStyleKeyFramesOnly) && !IsKeyUnit(type);
            // A skipped unit that ends its access unit still ends it.
            units.Add(unit->data, skip ? 0 : size_t(unit->length), depacketizer.GetUnitTimestamp(),
                      depacketizer.UnitEndsAccessUnit());
            const uint8_t* au = nullptr;
            size_t auLength = 0;
            while (units.Next(&au, &auLength)) {
                YUVFrame frame{};
                lastResult = decoder.DecodeYUV(au, int(auLength), &frame, 0, m_out.get());
                if (lastResult == kDecodeFrame)
                    ShowFrame(frame);
            }
        }
    }
    rtsp->Teardown();
    m_out->flags.fetch_and(~kCamNewFrame);
}

void CCameraPlayback::ShowFrame(YUVFrame& frame)
{
    frame.cropLeft = std::max(frame.cropLeft, m_config.crop[0]);
    frame.cropRight = std::max(frame.cropRight, m_config.crop[1]);
    frame.cropTop = std::max(frame.cropTop, m_config.crop[2]);
    frame.cropBottom = std::max(frame.cropBottom, m_config.crop[3]);
    m_out->ShowYUVFrame(frame);
    m_out->SetStreaming(true);
    m_out->ReportVideoSize(frame.width - frame.cropLeft - frame.cropRight,
                           frame.height - frame.cropTop - frame.cropBottom);
    m_out->CountFrame();
}

void CCameraPlayback::RunMJPEG()
{
    m_out->TrashCurrent();
    std::unique_ptr<CRTSP> rtsp = Open(true);
    if (!rtsp)
        return;
    CMJPEGPacketPath path;
    const int size = m_config.profile->transportMode == kTransportInterleaved ? kInterleavedJpegBuffer : kPacketBuffer;
    std::vector<uint8_t> buffer(static_cast<size_t>(size));
    const bool hint = (m_config.style & kStyleSizeHint) == kStyleSizeHint;
    uint32_t lastPacket = ClockNowMs();
    while (!Stopping()) {
        const int n = rtsp->Read(buffer.data(), size, kJpegReadMs);
        if (n <= 0) {
            if (ClockNowMs() - lastPacket > kStallMs && !Stopping()) {
                LogMessage("camera stream stalled\n");
                m_out->SetStreaming(false);
                return;
            }
            continue;
        }
        m_out->CountBytes(n);
        lastPacket = ClockNowMs();
        CRGBBuf* rgb = path.OnPacket(buffer.data(), n, hint ? m_config.hintWidth : 0, hint ? m_config.hintHeight : 0);
        if (!rgb)
            continue;
        m_out->ShowRGB(rgb);
        m_out->CountFrame();
        m_out->SetStreaming(true);
    }
    rtsp->Teardown();
}

void CCameraPlayback::RunVP8()
{
    m_out->TrashCurrent();
    std::unique_ptr<CRTSP> rtsp = Open(true);
    if (!rtsp)
        return;
    CVP8PacketPath path;
    if (!path.IsOpen()) {
        LogMessage("Failed to init vpx codec!\n");
        return;
    }
    std::vector<uint8_t> buffer(kPacketBuffer);
    if (!m_out->HasObject())
        m_out->AllocRenderObjectYUV();
    uint32_t lastPacket = ClockNowMs();
    while (!Stopping()) {
        const int n = rtsp->Read(buffer.data(), kPacketBuffer, kH264ReadMs);
        if (n <= 0) {
            if (ClockNowMs() - lastPacket > kVP8StallMs && !Stopping()) {
                LogMessage("camera stream stalled\n");
                m_out->SetStreaming(false);
                m_out->flags.fetch_and(~kCamNewFrame);
                return;
            }
            continue;
        }
        m_out->CountBytes(n);
        lastPacket = ClockNowMs();
        int orientation = m_out->orientation;
        path.OnPacket(buffer.data(), n, &orientation, [&](const YUVFrame& image) {
            m_out->orientation = orientation;
            m_out->CountFrame();
            YUVFrame f = image;
            f.cropLeft = std::max(0, m_config.crop[0]);
            f.cropRight = std::max(0, m_config.crop[1]);
            f.cropTop = std::max(0, m_config.crop[2]);
            f.cropBottom = std::max(0, m_config.crop[3]);
            m_out->ShowYUVFrame(f);
            m_out->SetStreaming(true);
            m_out->ReportVideoSize(image.width, image.height);
        });
        m_out->orientation = orientation;
    }
    rtsp->Teardown();
    m_out->flags.fetch_and(~kCamNewFrame);
}
