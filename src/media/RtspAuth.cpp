/*
 * Builds the Authorization line of an RTSP request, either from the base64 of user and password or
 * from a chain of three MD5 digests. Both builders check lengths before encoding and leave *line
 * as it was when they refuse. The joined text with the password sits in a WipedText, which
 * overwrites it on every return path.
 */
#include "media/RtspAuth.h"

#include "foundation/Base64.h"
#include "foundation/MD5.h"

#include <cstdio>
#include <vector>

namespace {

// A buffer for text that holds a password; wiped when it goes.
struct WipedText {
    std::string text;
    ~WipedText() { WipeBytes(text.data(), text.size()); }
};

}  // namespace

std::string Md5Hex(const void* data, size_t size)
{
    MD5Hash h;
    h.Init();
    h.Update(static_cast<const uint8_t*>(data), static_cast<unsigned>(size));
    h.Final();
    static const char kHex[] = "0123456789abcdef";
    std::string out(32, '0');
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = kHex[h.GetDigest()[i] >> 4];
        out[2 * i + 1] = kHex[h.GetDigest()[i] & 15];
    }
    // The hash's working buffer may still hold the end of the input, which can be the password.
    WipeBytes(h.buffer, sizeof h.buffer);
    return out;
}

bool BasicAuthorization(const CCredentials& credentials, std::string* line)
{
    WipedText plain;
    // Room for the whole text up front keeps the appends from reallocating and leaving part of the
    // password in freed memory.
    plain.text.reserve(credentials.user.size() + credentials.password.size() + 1);
    plain.text.append(credentials.user.c_str(), credentials.user.size());
    plain.text += ':';
    plain.text.append(credentials.password.c_str(), credentials.password.size());
    if (plain.text.size() > kMaxDigestInput)
        return false;
    Base64Coder b;
    b.Encode(plain.text.data(), static_cast<unsigned>(plain.text.size()));
    line->assign("Authorization: Basic ");
    line->append(b.GetEncoded(), b.GetEncodedLength());
    return true;
}

bool DigestAuthorization(const CCredentials& credentials, const std::string& realm, const std::string& nonce,
                         const std::string& method, const std::string& uri, std::string* line)
{
    WipedText a1;
    a1.text.append(credentials.user.c_str(), credentials.user.size());
    a1.text += ':';
    a1.text += realm;
    a1.text += ':';
    // The password goes in last, so a reallocation here moves only the user and realm.
    a1.text.append(credentials.password.c_str(), credentials.password.size());
    const std::string a2 = method + ":" + uri;
    if (a1.text.size() > kMaxDigestInput || a2.size() > kMaxDigestInput)
        return false;
    const std::string ha1 = Md5Hex(a1.text.data(), a1.text.size());
    const std::string ha2 = Md5Hex(a2.data(), a2.size());
    const std::string a3 = ha1 + ":" + nonce + ":" + ha2;
    // The two digests and colons take 66 characters, which leaves 445 for the nonce.
    if (a3.size() > kMaxDigestInput)
        return false;
    const std::string response = Md5Hex(a3.data(), a3.size());
    line->assign("Authorization: Digest username=\"");
    line->append(credentials.user.c_str(), credentials.user.size());
    *line += "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" + uri + "\", response=\"" + response + "\"";
    return true;
}
