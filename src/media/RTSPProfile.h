// The media stream profile the controller sends to camera surfaces and the intercom stream, and
// that the local stream server writes into the session-start message: where the stream is, how
// to log in, which codec and transport it uses, and an opaque block of codec bytes.
#pragma once

#include "foundation/Credentials.h"
#include "foundation/KTString.h"

#include <cstdint>
#include <memory>
#include <vector>

class CKTMSG;
class CKTMSGReader;

enum StreamCodec : int32_t {
    kCodecNone = 0,
    kCodecMJPEG = 1,
    kCodecH264 = 2,
    kCodecVP8 = 3,
    kCodecOpus = 4,
    kCodecG711 = 5,
};

enum StreamTransport : int32_t {
    kTransportUdp = 0,          // RTP over UDP
    kTransportInterleaved = 1,  // RTP inside the RTSP TCP connection
};

class CRTSPProfile {
public:
    CRTSPProfile() = default;
    CRTSPProfile(const CRTSPProfile& other) = default;
    CRTSPProfile& operator=(const CRTSPProfile& other) = default;
    virtual ~CRTSPProfile() = default;

    // Replaces every field with the next record at the reader's cursor. A short record leaves
    // the read-error flag set; a block longer than the bytes left is not read (nothing is
    // allocated for it) and the profile then holds none.
    void Read(CKTMSGReader& msg);
    void Write(CKTMSG& msg) const;
    std::unique_ptr<CRTSPProfile> Clone() const { return std::make_unique<CRTSPProfile>(*this); }

    // Stores max(0, length) bytes (none for a null pointer).
    void SetExtraData(const void* bytes, int32_t length);
    const uint8_t* ExtraData() const { return m_extra.empty() ? nullptr : m_extra.data(); }
    int32_t ExtraLength() const { return static_cast<int32_t>(m_extra.size()); }

    CKTString url;           // request URI of OPTIONS, DESCRIBE, PLAY and TEARDOWN
    CKTString controlUrl;    // request URI of SETUP
    CCredentials credentials;  // camera user name and password; empty when none
    CKTString alternateUrl;  // carried, not used by the media code
    int32_t payloadType = 0;     // RTP payload type the H.264 path accepts; negative: any
    int32_t codec = kCodecNone;  // StreamCodec
    int32_t transportMode = kTransportUdp;  // StreamTransport; any other value: no SETUP, no PLAY
    int32_t width = 0;
    int32_t height = 0;
    int32_t extra1 = 0;  // carried, not interpreted
    int32_t extra2 = 0;
    int32_t law = 0;     // G.711 variant

private:
    std::vector<uint8_t> m_extra;  // for H.264 the parameter sets in start-code form
};
