// Message ids of the session: what the controller sends the main window and what the viewer
// sends back, grouped by the owner that handles or sends them. Link-level ids (login, version,
// relay, font download, discovery, locator) are in link/LinkMessageIds.h, the media layer's
// own in media/MediaMessageIds.h.
#pragma once

#include "link/LinkMessageIds.h"
#include "media/MediaMessageIds.h"

namespace SessionMsg {
enum : int {
    // Session (the main window itself).
    kSessionStart = 20000,        // sent: query, answered with the session id
    kSessionStartKind1 = 20002,   // sent: the same query for kind 1
    kSessionId = 20001,           // int32 session id
    kValueRequest = 5500,         // int32 value, answered with kValueAnswer
    kValueAnswer = 5510,          // sent: int32 value, int32 0
    kQueueMode = 20151,           // read by the intake only
    kVolume = 20139,
    kPing = 20155,                // echoed as it came
    kCameraGeometry = 20161,
    kSessionEnd = 20169,
    kSnapshotTag = 21205,
    kStream = MediaMsg::kStream,  // stream envelope; also sent with media addresses
    kLayoutSize = 20200,          // sent: layout, width, height
    kIdleStart = 20205,           // sent: idle time-out armed
    kIdleCancel = 20206,          // sent: idle time-out disarmed
    kSnapshot = 20236,            // sent: the snapshot image
    kSwipe = 20220,               // sent
    kTextEntryDone = 20208,       // sent

    // Surface tree.
    kCreateFirst = 20113,         // subtree linked before the parent's first child
    kCreateLast = 20114,          // subtree linked after the parent's last child
    kRemove = 20115,
    kRemoveAll = 20116,
    kProperties = 20117,
    kSetRect0 = 20118,
    kSetRect1 = 20119,
    kSetProperty = 20120,
    kInvalidate = 20124,
    kUpdateContent = 20125,
    kUpdateAck = 20203,           // sent: one per 20125 record (and per purged 20125)
    kClassProperty = 20136,
    kReceiveData = 20140,
    kScrollPage = 20148,
    kSlideToEdge = 20149,
    kRotation = 20152,
    kJog = 20153,
    kPositionAck = 20154,
    kViewTransform = 20168,
    kZoomLimits = 20172,
    kAnimateView = 20184,
    kViewState = 20185,           // also sent by the scroll spinner and the plan view
    kPointer = 20204,             // sent
    kPosition = 20207,            // sent
    kZoomReport = 20223,          // sent

    // Animation batches.
    kAnimateSync = 20121,
    kAnimateAsync = 20122,

    // On-screen cursor.
    kCursorToSurf = 20145,
    kDisplayFlag = 20146,
    kCursorAppearance = 20147,

    // Graphic store.
    kAddImage = 20110,
    kDeleteImage = 20111,
    kClearImages = 20112,
    kAddImageFromCache = 20166,
    kAddAndCacheImage = 20167,
    kAddPrimitive = 20173,
    kDeletePrimitive = 20174,
    kClearPrimitives = 20175,
    kCacheRawResource = 20186,

    // Fonts and text widths.
    kFontChoice = 20156,
    kFontFileChunk = LinkMsg::kFontDownloadData,
    kFontReady = LinkMsg::kFontReady,  // sent
    kBitmapFontChunk = 20123,
    kTextWidths = 20131,          // answered with the same id

    // File transfer.
    kFileOffer = 20134,
    kFileChunk = 20135,
    kFileAccepted = 20209,        // sent

    // Text entry.
    kTextEntryShow = 20132,
    kTextEntryHide = 20133,

    // Audio output, clips and capture.
    kPcmBytes = 5013,
    kAudioEndOfStream = 5014,
    kOpenOutput = 5067,
    kAudioStop = 5071,
    kOpenOutputSecond = 5511,
    kPcmBlock = 6004,
    kMuLawBlock = 6006,
    kClickSound = 20128,
    kStreamedOutputOpen = 20129,
    kStreamedOutputClose = 20130,
    kCaptureStart = 20141,
    kCaptureStop = 20142,
    kClipStore = 20159,
    kClipPlay = 20160,
    kClipFromCache = 20163,
    kClipStoreAndCache = 20164,
    kPlaybackProgress = MediaMsg::kPlaybackProgress,  // sent

    // Camera and intercom media.
    kIntercomAudio = MediaMsg::kIntercomAudio,
    kEchoCancelMode = 20162,
    kStreamOnOff = 20217,         // sent: frames start or stop arriving
    kStreamStatistics = 20218,    // sent: kbps, fps x 100
    kStreamSize = 20221,          // sent: width, height
    kImageDataShown = 20211,      // sent: an image from elsewhere is shown

    // Widgets (sent).
    kButton = 20201,
    kScrollPosition = 20202,
    kJogRow = 20214,
    kDrawingStroke = 20216,
    kContentSize = 20235,

    // Floor plans (sent).
    kOverlayPosition = 20227,
};
}  // namespace SessionMsg
