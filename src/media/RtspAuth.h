// The Authorization line of an RTSP request: Basic, or Digest as RFC 2069 has it (MD5, no qop).
#pragma once

#include "foundation/Credentials.h"

#include <string>

constexpr size_t kMaxDigestInput = 511;  // each MD5 input, as the client's buffers hold them

// "Basic <base64 of user:password>" into *line; false when the credentials are too long.
bool BasicAuthorization(const CCredentials& credentials, std::string* line);

// "Digest username=..., realm=..., nonce=..., uri=..., response=..."; false when an MD5 input
// would pass kMaxDigestInput (it is refused, never cut).
bool DigestAuthorization(const CCredentials& credentials, const std::string& realm, const std::string& nonce,
                         const std::string& method, const std::string& uri, std::string* line);

// 32 lowercase hex digits of the MD5 of the bytes.
std::string Md5Hex(const void* data, size_t size);
