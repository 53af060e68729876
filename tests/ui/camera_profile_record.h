// The camera surface's property record as the controller writes it, for the camera tests and
// benchmarks.
#pragma once

#include <string>

#include "link/KTMSG.h"
#include "media/RTSPProfile.h"

namespace camera_test {

// The start of a camera surface's property record: no source surface, the profile kind, and
// (unless the kind is 0) a profile for url with control URL url + "/stream=0".
inline void AddCameraProfile(CKTMSG& m, const std::string& url, int codec, int payloadType, int transport, int kind = 1,
                             const char* user = nullptr, const char* password = nullptr)
{
    m.AddInt32(0);
    m.AddByte(kind);
    if (kind == 0)
        return;
    CRTSPProfile p;
    p.url = CKTString(url.c_str());
    p.controlUrl = CKTString((url + "/stream=0").c_str());
    p.codec = codec;
    p.payloadType = payloadType;
    p.transportMode = transport;
    if (user)
        p.credentials = CCredentials(user, password);
    p.Write(m);
}

}  // namespace camera_test
