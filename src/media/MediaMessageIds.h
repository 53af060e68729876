// Message ids the media layer reads or sends itself: the sound clip's download, the player's
// progress report, the intercom's audio and the stream envelope its addresses travel in. The
// session's table (ui/SessionMessageIds.h) names the shared ones from here.
#pragma once

namespace MediaMsg {
enum : int {
    // Sound clip download: the request (to the clip's own sink) and the image it answers with.
    kClipRequest = 9200,
    kClipImage = 9201,

    // Sent by the player: total, played.
    kPlaybackProgress = 20213,

    // Intercom audio commands, and the stream envelope (also sent with media addresses).
    kIntercomAudio = 20158,
    kStream = 20300,
};
}  // namespace MediaMsg
