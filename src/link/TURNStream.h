#pragma once

// A relayed media stream: a TCP connection to the relay authentication service that,
// after the opening message, carries controller messages to the viewer.

#include "foundation/Budgets.h"
#include "foundation/KTThread.h"
#include "link/LinkMessageIds.h"
#include "link/RelayFraming.h"

#include <cstdint>
#include <memory>
#include <string>

class CKTMSG;
class CSockPair;

// Receives each message of a started stream on the stream's thread. The message
// belongs to the stream and lives only during the call.
class CTURNStreamReceiver {
public:
    virtual void OnStreamMessage(CKTMSG& msg) = 0;

protected:
    ~CTURNStreamReceiver() {}
};

// Host of the relay authentication service ("name" or "name:port", port 1443 unless
// given); a deployment setting with no built-in value. The environment variable
// OVIX_RELAY_AUTH_HOST gives the initial value.
void SetRelayAuthHost(const char* host);
std::string GetRelayAuthHost();

class CTURNStream {
public:
    enum {
        kNameSize = 256,
        kIdSize = 64,
        kRelayPort = 1443,
        kConnectMs = 2500,
        kOpenMsgId = LinkMsg::kRelayOpen,
        kDataMsgId = LinkMsg::kRelayData,
        kThreadBufferSize = 1000000,
        kReplyBufferSize = 512000,
        kEarlyBufferSize = 256000,
    };

    // "TURN Stream" threads that may run at once in the process, each with its buffer of
    // kThreadBufferSize bytes while its connection lasts.
    static constexpr int kMaxThreads = budgets::kRelayStreamThreads;
    // Threads counted against kMaxThreads now: from their start until they have ended.
    static int ThreadsRunning();

    CTURNStream();
    CTURNStream(const char* name, const uint8_t id[kIdSize], int mode);
    // Wakes the thread and waits only for a receiver call in progress: after it returns the
    // receiver is never called again. The thread ends on its own, with its connection.
    virtual ~CTURNStream();
    CTURNStream(const CTURNStream&) = delete;
    CTURNStream& operator=(const CTURNStream&) = delete;

    // Reads int32, int32, the 64-byte id and the name; mode becomes 1. 0 on a short message.
    int SetFromMessage(CKTMSG& msg);
    int IsSame(const CTURNStream& other) const;
    // 1 when connected (also when already connected). A signalled stop (may be null) ends
    // the connect wait.
    int Connect(CSockPair* stop = nullptr);
    // Stores the receiver and starts the "TURN Stream" thread unless it runs: a thread that
    // ended, with its connection, starts again, and one whose run is ending (its connection
    // closed or closing, or woken) runs once more. 0 when no thread was made (kMaxThreads run
    // already, or the system made none: the next Start tries again) or the stream is going.
    int Start(CTURNStreamReceiver* receiver);
    // Bytes of the first data message (20125) with a non-zero count, copied into buffer;
    // 0 on time-out, wake-up or a closed connection. For streams without a thread. A signalled
    // stop (the caller's own, may be null) ends the wait with 0 and leaves the connection open.
    // Bytes read on an earlier connection are never taken for this one's.
    int ReadReply(void* buffer, int size, int ms, CSockPair* stop = nullptr);
    // A new reader takes over ReadReply (a camera's next run): the messages an earlier reader
    // left read but not taken are dropped, and so is the rest of one it had begun, as it comes.
    void DropReplies();
    // Sends, or keeps the bytes until the connection is made. 1 sent or kept.
    int Send(const void* data, unsigned length);
    void Close();
    // Socket open and writable at once.
    int IsConnected();
    // The connection is open (it may still be closed by the peer without this knowing yet).
    int IsOpen() const;
    // Wakes a thread or a ReadReply waiting on the stream; the connection closes, and a
    // Start made before it does not run the thread again.
    void Wake();

    const char* GetName() const { return m_name; }
    const uint8_t* GetId() const { return m_id; }
    int GetMode() const { return m_mode; }

private:
    struct Shared;
    static void* ThreadMain(void* arg);
    static void RunThread(Shared& shared);
    // The reply buffer starts empty on each new connection.
    void TakeReplyConnection();

    char m_name[kNameSize];
    uint8_t m_id[kIdSize];
    int m_mode;
    CKTThread m_thread;
    // What the thread uses lives here, so that it outlives the object: nothing waits for the
    // thread to end.
    std::shared_ptr<Shared> m_shared;
    CRelayBuffer m_reply;  // ReadReply's bytes
    unsigned m_replyConnection = 0;  // the connection they came on
    bool m_dropFront = false;  // the front message belongs to an earlier reader
};
