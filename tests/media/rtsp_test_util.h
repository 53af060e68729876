// Bytes and sockets the RTSP client tests build and read: RTP packets, interleaved frames,
// loopback datagrams, and MD5 from OpenSSL as the reference for Digest answers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

inline std::string OpenSslMd5Hex(const std::string& s)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), d, &n, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += hex[d[i] >> 4];
        out += hex[d[i] & 15];
    }
    return out;
}

// "$", channel, big-endian length, payload.
inline std::string InterleavedFrame(uint8_t channel, const std::string& payload)
{
    std::string f = "$";
    f += static_cast<char>(channel);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xFF);
    return f + payload;
}

// A version-2 RTP packet with SSRC 0x01020304 and `payload` bytes of 0x55 (or the text given).
inline std::vector<uint8_t> RtpPacket(uint16_t seq, int payloadType, size_t payload, const std::string& text = "")
{
    std::vector<uint8_t> p = {0x80, static_cast<uint8_t>(payloadType), static_cast<uint8_t>(seq >> 8),
                              static_cast<uint8_t>(seq), 0, 0, 0, 0, 1, 2, 3, 4};
    for (char c : text)
        p.push_back(static_cast<uint8_t>(c));
    p.resize(12 + (text.empty() ? payload : text.size()), 0x55);
    return p;
}

inline void SendToLoopback(int s, uint16_t port, const std::vector<uint8_t>& bytes)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// One datagram within ms, or an empty vector.
inline std::vector<uint8_t> ReceiveDatagram(int s, int ms)
{
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
        return {};
    std::vector<uint8_t> b(2048);
    const ssize_t n = recv(s, b.data(), b.size(), 0);
    b.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return b;
}
