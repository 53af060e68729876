// Reading RTSP/1.0 replies: the status line, header lines (names matched without case at the
// start of a line), and the header values the client acts on: challenges, Transport, Session,
// Content-Length, Content-Base and RTCP-Interval.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t kMaxRtspHeaderLines = 64;     // further lines are ignored
constexpr size_t kMaxRtspSessionId = 255;      // the id and its terminator fit 256 bytes
constexpr size_t kMaxRtspChallengeParam = 255;  // realm, nonce
constexpr uint32_t kMaxRtspContentLength = 1 << 20;
constexpr uint32_t kMinRtcpIntervalMs = 1000;
constexpr uint32_t kDefaultRtcpIntervalMs = 5000;

struct RtspHeader {
    std::string_view name;
    std::string_view value;  // leading spaces and tabs skipped, line end excluded
};

struct RtspReplyHead {
    int status = 0;            // from "RTSP/1.0 NNN"
    size_t size = 0;           // bytes through the blank line
    std::vector<RtspHeader> headers;
};

// Where the header block of `text` ends (just past "\r\n\r\n"), or 0 when it is not complete.
size_t FindRtspHeadEnd(const char* text, size_t size);

// Reads the status line and header lines of a complete head (size from FindRtspHeadEnd). False
// when the first line is not an RTSP/1.x status line; views point into text.
bool ReadRtspReplyHead(const char* text, size_t size, RtspReplyHead* out);

// The value of the first header with this name (no case); false when absent.
bool FindRtspHeader(const RtspReplyHead& head, std::string_view name, std::string_view* value);

enum class RtspAuthScheme { kNone, kBasic, kDigest };

struct RtspChallenge {
    RtspAuthScheme scheme = RtspAuthScheme::kNone;
    std::string realm;
    std::string nonce;
};

// The answer to a 401 or 400 reply over all its WWW-Authenticate headers: Digest when one
// offers it with a nonce; Basic when only Basic is offered or nothing at all; kNone (give up)
// for a Digest challenge without a nonce, or schemes this client does not speak.
RtspChallenge ChooseRtspChallenge(const RtspReplyHead& head);

struct RtspTransport {
    uint16_t serverPort = 0;      // 0: none, or not usable for RTCP (65535)
    bool hasChannel = false;
    uint8_t channel = 0;
    bool hasSource = false;
    uint32_t source = 0;          // IPv4, network order
    bool malformed = false;       // a parameter out of range
};
RtspTransport ParseRtspTransport(std::string_view value);

// Values the client sends back (challenge parameters, session id, content base) are refused when
// they hold control characters or quotes.

// The "Content-Base:" value; false when absent, empty or not safe to send back.
bool ReadRtspContentBase(const RtspReplyHead& head, std::string* base);

// The session id before any ";"; false when empty or longer than kMaxRtspSessionId.
bool ParseRtspSession(std::string_view value, std::string* id);

// Decimal digits only, at most kMaxRtspContentLength.
bool ParseRtspContentLength(std::string_view value, uint32_t* length);

// The "RTCP-Interval:" value as sent (a number up to 65535); false when absent or malformed.
bool ReadRtspRtcpInterval(const RtspReplyHead& head, uint32_t* ms);
// The receiver-report interval a PLAY reply asks for: kDefaultRtcpIntervalMs unless it names
// one, and then at least kMinRtcpIntervalMs.
uint32_t RtspReportInterval(const RtspReplyHead& head);
