// Message ids of the link itself: login, the controller's version, the relayed media stream,
// the system-name query, the font download that the text layer runs through the link, and the
// codes of the discovery server's and the LAN locator's datagrams.
// The session's own ids are in ui/SessionMessageIds.h.
#pragma once

namespace LinkMsg {
enum : int {
    // Login, in the order they pass.
    kChallengeRequest = 14,
    kChallenge = 15,
    kLoginResponse = 27,
    kLoginAccepted = 28,
    kLoginRefused = 29,
    kVersionRequest = 8120,
    // The controller's version: kept by the comm server, passed to nobody.
    kControllerVersion = 8121,

    // The controller's system name (query, empty payload).
    kSystemNameQuery = 8058,

    // Relayed media stream: the opening message to the relay authentication service, and the
    // data message a synchronous read takes the payload of.
    kRelayOpen = 10003,
    kRelayData = 20125,

    // Font download: the request (to its own sink), the file's chunks and the ready reply.
    kFontDownloadRequest = 8398,
    kFontDownloadData = 8301,
    kFontReady = 20210,

    // The discovery server: the request naming the system (twice) and its reply.
    kDiscoveryRequest = 18003,
    kDiscoveryReply = 18004,

    // The LAN locator's system-information query and its reply (codes of the datagram).
    kLocatorInfoQuery = 18503,
    kLocatorInfoReply = 18504,
};

// Sink id of the font download request.
enum : int { kFontDownloadSink = 3456 };
}  // namespace LinkMsg
