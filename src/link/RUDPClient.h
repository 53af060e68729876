// Reliable, ordered byte stream over one UDP socket (the link after hole punching).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "foundation/Clock.h"
#include "foundation/KTThread.h"
#include "link/RUDPDatagram.h"

#include <memory>

enum {
    FRAME_STATE_INIT = 0,
    FRAME_STATE_INFLIGHT = 1,
    FRAME_STATE_RETRY = 2,
    FRAME_STATE_BURST = 3,
    FRAME_STATE_ACKED = 4,
    FRAME_STATE_RX_OK = 5,
};

// Client states.
enum {
    RUDP_STATE_CONNECTED = 0,
    RUDP_STATE_NOT_STARTED = 1,
    RUDP_STATE_TX_FAILED = 2,
    RUDP_STATE_RX_FAILED = 3,
    RUDP_STATE_CLOSED = 4,
};

constexpr RUDPParams kRUDPStartParams = {509, 24, 8, 24, 4, 384};
constexpr RUDPParams kRUDPPunchedParams = {1390, 24, 8, 128, 127, 512};
constexpr int kRUDPMaxDatagram = 2048;
constexpr int kRUDPMaxSlots = 4096;

// A record is usable when a frame fits the receive buffer and the marks lie inside the ring.
bool RUDPParamsValid(const RUDPParams& p);

// Hands the oldest queued acknowledgement to the send ring, to be carried on a data frame.
class RUDPAckSource {
public:
    virtual ~RUDPAckSource() {}
    virtual int PopAck(uint16_t* seq) = 0;
};

struct RUDPFrame {
    uint8_t* slot;        // type, sequence number, data[, acknowledgement]
    int32_t readOffset;
    int32_t length;       // data bytes
    uint16_t attempts;
    uint32_t timeSent;
    uint32_t deadline;    // fast-retransmit deadline, 0 = none
    int32_t state;
    uint16_t nextSeqAtRetry;
};

// Ring of frame slots, used once for sending and once for receiving.
class CRingBuffer {
public:
    explicit CRingBuffer(const RUDPParams& params);
    virtual ~CRingBuffer();
    CRingBuffer(const CRingBuffer&) = delete;
    CRingBuffer& operator=(const CRingBuffer&) = delete;

    const RUDPParams& Params() const { return m_params; }
    uint16_t Modulus() const { return m_modulus; }
    int SlotCount() const { return m_params.slotCount; }
    int Head() const { return m_head.load(std::memory_order_acquire); }
    int Tail() const { return m_tail.load(std::memory_order_acquire); }
    const RUDPFrame& Frame(int slot) const { return m_frames[slot]; }
    uint16_t NextSequence() const { return m_nextSeq; }

    int Used() const;
    int Free() const;
    bool IsEmpty() const { return Head() == Tail(); }
    int Unacked() const;
    int UnackedBytes() const;
    int PendingBytes() const;
    int FreeCapacity() const;
    bool IsFull() const;
    bool AboveLowMarks() const;
    bool FrameReady() const;
    uint32_t AverageRtt() const;

    // Sending side. Returns bytes taken into the ring, or -1 when a send failed.
    int Write(const void* data, int length, int sock, const sockaddr_in& peer, RUDPAckSource* acks, int mode,
              uint32_t now);
    void ProcessACK(const uint16_t* seqs, int count, int sock, const sockaddr_in& peer, uint32_t now);
    int TransmitRetries(int sock, const sockaddr_in& peer, uint32_t now);

    // Receiving side.
    enum StoreResult { STORE_NEW, STORE_DUPLICATE, STORE_REJECTED };
    StoreResult Store(uint16_t seq, const uint8_t* data, int length);
    bool LastStoreMadeReady() const { return FrameReady(); }
    int Read(void* buffer, int size);

    // Counters for the statistics line.
    uint32_t framesSent = 0;
    uint32_t retransmissions = 0;
    uint32_t duplicateAcks = 0;
    uint32_t created = 0;

private:
    void RetransmitBurst(uint16_t stopSeq, int attemptLimit, int sock, const sockaddr_in& peer, uint32_t now);
    int SendFrame(int slot, int sock, const sockaddr_in& peer) const;
    // Sends the stored frame again and records it as retransmitted in `state`.
    bool Resend(int slot, int state, int sock, const sockaddr_in& peer, uint32_t now);
    uint16_t ExpectedSequence() const;

    RUDPParams m_params;
    int m_slotBytes;
    uint8_t* m_storage;
    RUDPFrame* m_frames;
    std::atomic<int> m_head{0};
    std::atomic<int> m_tail{0};
    uint16_t m_nextSeq = 0;   // sending: the next number to give; receiving: the number expected at the tail
    uint16_t m_modulus;
    uint32_t m_rtt[16];
    int m_rttIndex = 0;
};

// The state of one link, shared by its client and its receive thread, so that a thread that
// does not end in time finishes with it after the client is gone; the last one to let go
// closes a socket still open.
class CRUDPLink : public RUDPAckSource {
public:
    CRUDPLink(int sock, const sockaddr_in& peer, CClock* clock);
    CRUDPLink();
    ~CRUDPLink() override;
    CRUDPLink(const CRUDPLink&) = delete;
    CRUDPLink& operator=(const CRUDPLink&) = delete;

    int SetParams(const RUDPParams& params);
    int SendUDP(const void* data, int length, int mode);
    int WaitReadable(int ms);
    int Receive(void* buffer, int size);
    int IsUp() const;
    int IsAlive() const;
    void Disconnect(int state);
    // From now on a send that would wait for room fails instead (a stop).
    void EndWaits();
    int State() const { return m_state.load(); }
    RUDPParams Params() const;
    void StatsText(char* out, int size);
    int PopAck(uint16_t* seq) override;
    int Socket() const;

    // The receive thread's body, and whether it runs; abandoned once the client stopped
    // waiting for it, so that the thread closes the socket itself when it ends.
    void Run();
    std::atomic<bool> threadRunning{false};
    std::atomic<bool> abandoned{false};

    // Closing, in steps the client orders around its wait for the thread. Each takes the
    // lock only when it comes within lockWaitMs: a thread stuck while it holds the lock
    // never holds up shutdown.
    void Goodbye(bool wait, unsigned lockWaitMs);
    void MarkClosed();
    void TraceRings();
    void CloseSocket(unsigned lockWaitMs);

private:
    typedef std::recursive_timed_mutex Lock;
    typedef std::lock_guard<Lock> Guard;

    void ProcessRX();
    void Handle(const RUDPDatagram& d);
    void QueueAck(uint16_t seq);
    void FlushAcksLocked();
    void RebuildRings(const RUDPParams& params);
    void Fail(int state);
    uint32_t Now() const { return (m_clock ? *m_clock : CurrentClock()).NowMs(); }
    void UpdateRoomToSend();
    int SendRaw(const void* data, int length);
    bool FromPeer(const sockaddr_storage& from, socklen_t length) const;

    RUDPParams m_params;
    CRingBuffer* m_tx = nullptr;
    CRingBuffer* m_rx = nullptr;
    int m_socket = -1;
    sockaddr_in m_peer{};
    std::atomic<int> m_state{RUDP_STATE_NOT_STARTED};
    // Guards both rings, the acknowledgement queue and the socket number; held only
    // for short steps, never across a wait.
    mutable Lock m_ackLock;
    std::mutex m_sendLock;
    CKTSemaphore m_roomToSend;
    CKTSemaphore m_dataOrState;
    CKTSemaphore m_roomToReceive;
    uint8_t m_rxBuffer[kRUDPMaxDatagram];
    uint8_t m_ackBuffer[1 + 2 * 8];
    int m_ackCount = 0;
    std::atomic<bool> m_ackSeen{false};
    std::atomic<int> m_flags{0};   // bit 0 sender waits for room, bit 1 receive ring full
    std::atomic<bool> m_noWait{false};
    CClock* m_clock = nullptr;
};

// Reliable, ordered byte stream over one UDP socket, with its receive thread "RXThread".
class CRUDPClient {
public:
    // How long closing waits for the receive thread before leaving it to end on its own.
    static constexpr unsigned kThreadWaitMs = 1000;

    // The clock (milliseconds compared as unsigned 32-bit differences) may be a test's, so
    // that long retransmission schedules run faster than real time; null follows the
    // process's current clock. It must outlive the client and its thread.
    CRUDPClient(int sock, const sockaddr_in& peer, int startThread, CClock* clock = nullptr);
    CRUDPClient();
    virtual ~CRUDPClient();
    CRUDPClient(const CRUDPClient&) = delete;
    CRUDPClient& operator=(const CRUDPClient&) = delete;

    // Agrees on new parameters with the peer; reads the socket itself, so it runs before the
    // receive thread is started.
    int SetParams(const RUDPParams& params) { return m_link->SetParams(params); }
    // 1 when the receive thread runs; 0 without a socket or when the system made no thread.
    int StartReceiver();
    int SendUDP(const void* data, int length, int mode) { return m_link->SendUDP(data, length, mode); }
    int WaitReadable(int ms) { return m_link->WaitReadable(ms); }
    int Receive(void* buffer, int size) { return m_link->Receive(buffer, size); }
    int IsUp() const { return m_link->IsUp(); }
    int IsAlive() const { return m_link->IsAlive(); }
    void Close(int wait);
    void Disconnect(int state) { m_link->Disconnect(state); }
    void EndWaits() { m_link->EndWaits(); }

    int State() const { return m_link->State(); }
    RUDPParams Params() const { return m_link->Params(); }
    // Statistics line of the send ring ("%d RTT: ..."), for the trace log and the benchmark.
    void StatsText(char* out, int size) { m_link->StatsText(out, size); }
    // Acknowledgement queue; used by the send ring to carry an acknowledgement on a data frame.
    int PopAck(uint16_t* seq) { return m_link->PopAck(seq); }

private:
    static void* ThreadEntry(void* arg);
    // Waits up to kThreadWaitMs for the receive thread; false when it still runs.
    bool StopThread();

    std::shared_ptr<CRUDPLink> m_link;
    CKTThread m_thread;
    bool m_threadStuck = false;
};
