#pragma once

#include <netinet/in.h>
#include <string>

class CHTMLPage;
class CHTTPConnection;

// A small HTTP/1.0 client. Every call returns a page the caller owns, or null.
// ms <= 0 means 90000 ms.

// Resolves host (port 80 unless it names one) and runs HttpGetWithRedirects.
CHTMLPage* HttpGet(const char* host, const char* request, const char* endPattern, int window, int ms);
// Up to 5 redirections, each tried up to 3 times, within ms overall.
CHTMLPage* HttpGetWithRedirects(const sockaddr_in& address, const char* request, const char* endPattern,
                                int window, int ms);
// Sends the request and reads until the page is complete (by end pattern when one is
// given, else by the response parser), ms have passed or a read gives nothing.
CHTMLPage* HttpGetPage(CHTTPConnection& connection, const char* request, const char* endPattern, int window,
                       int ms);
CHTMLPage* HttpGetPage(CHTTPConnection& connection, const void* request, int requestLength,
                       const char* endPattern, int window, int ms);
// The GET request for the Location of a redirect page; host gets its host, *https
// whether it is an https target. Empty when the page has no usable Location.
std::string BuildRedirectRequest(const char* pageText, std::string& host, int* https);

// A socket that cannot be made counts as no connection (3), like a refused one.
enum { kProbeAnswered = 0, kProbeNoAnswer = 3, kProbeUnexpected = 6 };
// GET / on address, with Basic authorization in mode 1.
int ProbeHTTP(const sockaddr_in& address, const char* user, const char* password, int mode);
