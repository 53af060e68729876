/*
 * Carries an ordered byte stream over UDP with acknowledgements and retransmission. CRUDPClient
 * owns the receive thread and shares a CRUDPLink with it; the link holds the socket, the peer
 * address and one ring buffer per direction, guarded by m_ackLock. SendUDP cuts data into frames
 * that stay in the send ring until acknowledged, while the thread's Run loop stores incoming
 * frames for Receive, returns acknowledgements and resends overdue frames. SetParams reads the
 * socket itself and must therefore run before StartReceiver. Closing says goodbye, marks the
 * state, waits for the thread and closes the socket last.
 */
#include "link/RUDPClient.h"

#include <arpa/inet.h>
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>

#include "foundation/ByteOrder.h"
#include "foundation/Debug.h"
#include "foundation/KTTime.h"
#include "foundation/Sockets.h"
#include "link/BsdSockAddr.h"

namespace {

// Returns the bytes sent or -1. A negative socket is answered without a system call, so code
// holding the lock may call this after the link's socket has been closed and set to -1.
int SendDatagram(int sock, const void* data, int length, const sockaddr_in& peer)
{
    if (sock < 0)
        return -1;
    return int(sendto(sock, data, size_t(length), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&peer),
                      sizeof(peer)));
}

// In milliseconds. With 16 samples in the average, one capped sample can add at most about 313 ms
// to it.
const uint32_t kMaxRttSample = 5000;

}  // namespace

// Applied to the caller's values in SetParams and to the peer's in Handle, before either reaches
// RebuildRings, which allocates memory by them.
bool RUDPParamsValid(const RUDPParams& p)
{
    // A TX PACKET+ACK carries payload - 2 data bytes, so at least one byte needs 3.
    if (p.payloadSize < 3 || p.payloadSize > kRUDPMaxDatagram - 5)
        return false;
    if (p.slotCount < 4 || p.slotCount > kRUDPMaxSlots)
        return false;
    // A mark above the slot count could never be reached, and a low mark above its high mark would
    // break the stop-and-resume scheme of IsFull and AboveLowMarks.
    const int32_t marks[4] = {p.unackedHigh, p.unackedLow, p.usedHigh, p.usedLow};
    for (int32_t m : marks)
        if (m < 0 || m > p.slotCount)
            return false;
    return p.unackedLow <= p.unackedHigh && p.usedLow <= p.usedHigh;
}

// ---------------------------------------------------------------- CRingBuffer

CRingBuffer::CRingBuffer(const RUDPParams& params) : m_params(params)
{
    // At least one slot, since the count is a divisor throughout the class.
    int n = std::max(1, m_params.slotCount);
    m_params.slotCount = n;
    // Type byte, two sequence bytes, the payload, and the one extra data byte that Store
    // tolerates. A first send with an acknowledgement needs 3 + (payload - 2) + 2 bytes and fits
    // as well.
    m_slotBytes = std::max(0, m_params.payloadSize) + 4;
    m_storage = new uint8_t[size_t(n) * size_t(m_slotBytes)]();
    m_frames = new RUDPFrame[size_t(n)]();
    for (int i = 0; i < n; ++i)
        m_frames[i].slot = m_storage + size_t(i) * size_t(m_slotBytes);
    // The largest multiple of the slot count up to 32767, for example 127 * 256 = 32512. Because
    // it is a multiple, seq % n runs on without a jump at the wrap: 32511 maps to slot 255 and the
    // following 0 to slot 0.
    m_modulus = uint16_t(n * std::max(1, 32767 / n));
    // Until real samples replace them, the average is 1000 ms, which gives a new frame a first
    // timeout of 1500 ms.
    for (uint32_t& r : m_rtt)
        r = 1000;
}

CRingBuffer::~CRingBuffer()
{
    delete[] m_frames;
    delete[] m_storage;
}

// Equal head and tail mean empty, so a completely filled ring could not be told from an empty one;
// this is why Write and Store leave a slot free. With 8 slots, head 6 and tail 2, the result is 4.
int CRingBuffer::Used() const
{
    int n = m_params.slotCount;
    return ((Tail() - Head()) % n + n) % n;
}

int CRingBuffer::Free() const { return m_params.slotCount - Used(); }

// Frames acknowledged out of order do not count here but still occupy slots behind an
// unacknowledged head, so this can be smaller than Used().
int CRingBuffer::Unacked() const
{
    int n = 0;
    for (int i = Head(); i != Tail(); i = (i + 1) % m_params.slotCount)
        if (m_frames[i].state != FRAME_STATE_ACKED)
            ++n;
    return n;
}

int CRingBuffer::UnackedBytes() const
{
    int bytes = 0;
    for (int i = Head(); i != Tail(); i = (i + 1) % m_params.slotCount)
        if (m_frames[i].state != FRAME_STATE_ACKED)
            bytes += m_frames[i].length;
    return bytes;
}

// On the receive ring these are the unread bytes. On the send ring readOffset stays 0, so frames
// waiting behind an unacknowledged head count in full; Goodbye takes 0 as drained.
int CRingBuffer::PendingBytes() const
{
    int bytes = 0;
    for (int i = Head(); i != Tail(); i = (i + 1) % m_params.slotCount)
        bytes += m_frames[i].length - m_frames[i].readOffset;
    return bytes;
}

int CRingBuffer::FreeCapacity() const
{
    return std::min(Free(), m_params.slotCount - 1) * m_params.payloadSize;
}

// The comparison is strict: with a high mark of 10, writing stops once 11 frames are
// unacknowledged.
bool CRingBuffer::IsFull() const
{
    return Unacked() > m_params.unackedHigh || Used() > m_params.usedHigh;
}

// The other half of the pair: a sender stopped by IsFull resumes only when both counts are at or
// below their low marks, so it does not stop and start with each acknowledgement.
bool CRingBuffer::AboveLowMarks() const
{
    return Unacked() > m_params.unackedLow || Used() > m_params.usedLow;
}

// Only the head matters. Later frames may have arrived already, but they cannot be read past a
// gap.
bool CRingBuffer::FrameReady() const
{
    if (IsEmpty())
        return false;
    const RUDPFrame& f = m_frames[Head()];
    return f.state == FRAME_STATE_RX_OK && f.readOffset < f.length;
}

uint32_t CRingBuffer::AverageRtt() const
{
    uint64_t sum = 0;
    for (uint32_t r : m_rtt)
        sum += r;
    return uint32_t(sum / 16);
}

// Sends the header and data only. Write has set the type byte back to a plain packet, so an
// acknowledgement that followed the data the first time is not part of a resend.
int CRingBuffer::SendFrame(int slot, int sock, const sockaddr_in& peer) const
{
    int length = m_frames[slot].length + 3;
    return SendDatagram(sock, m_frames[slot].slot, length, peer) == length ? 1 : 0;
}

// Takes as much as the window allows and returns that count, possibly 0, or -1 when a send fails.
// The caller holds the link's lock and comes back with the rest.
int CRingBuffer::Write(const void* data, int length, int sock, const sockaddr_in& peer, RUDPAckSource* client,
                       int mode, uint32_t now)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const int n = m_params.slotCount;
    int taken = 0;
    // One slot always stays empty, whatever the used-slot high mark says.
    while (length > 0 && !IsFull() && Used() < n - 1) {
        uint16_t ack = 0;
        // A waiting acknowledgement rides along and shortens the data by its two bytes, so the
        // datagram grows no larger: with a payload of 1000, 3 + 998 + 2 equals 3 + 1000. If this
        // datagram is lost, the peer resends its own frame and is acknowledged again.
        bool hasAck = client && client->PopAck(&ack);
        int chunk = std::min(length, hasAck ? m_params.payloadSize - 2 : m_params.payloadSize);
        int slot = Tail();
        RUDPFrame& f = m_frames[slot];
        f.slot[0] = hasAck ? RUDP_TX_PACKET_ACK : RUDP_TX_PACKET;
        // Sequence number and tail advance together, which lets ProcessACK find the slot as seq %
        // n.
        PutLE16(f.slot + 1, m_nextSeq);
        memcpy(f.slot + 3, p, size_t(chunk));
        if (hasAck)
            PutLE16(f.slot + 3 + chunk, ack);
        f.timeSent = now;
        f.deadline = 0;
        f.state = FRAME_STATE_INFLIGHT;
        f.length = chunk;
        f.readOffset = 0;
        f.attempts = 1;
        f.nextSeqAtRetry = 0;
        ++framesSent;
        int wire = chunk + 3 + (hasAck ? 2 : 0);
        // Mode 1 sends three copies at once against loss. The receiver takes the extra ones as
        // duplicates.
        for (int k = 0; k < (mode == 1 ? 3 : 1); ++k) {
            // The tail has not moved yet, so the failed frame is not in the ring. Frames written
            // earlier in this call are not reported either; SendUDP fails the whole link on -1.
            if (SendDatagram(sock, f.slot, wire, peer) != wire) {
                LogMessage("Error Sending datagram in Ring buffer");
                return -1;
            }
        }
        if (hasAck)
            f.slot[0] = RUDP_TX_PACKET;  // a retransmission never repeats the acknowledgement
        m_nextSeq = uint16_t((m_nextSeq + 1) % m_modulus);
        m_tail.store((slot + 1) % n, std::memory_order_release);
        p += chunk;
        length -= chunk;
        taken += chunk;
    }
    return taken;
}

// Marks frames as acknowledged, learns the round-trip time, shortens the wait for frames that now
// look lost, and finally moves the head. The caller holds the link's lock.
void CRingBuffer::ProcessACK(const uint16_t* seqs, int count, int sock, const sockaddr_in& peer, uint32_t now)
{
    const int n = m_params.slotCount;
    const uint32_t base = now + 100;
    bool headAcked = false;
    for (int i = 0; i < count; ++i) {
        const uint16_t s = seqs[i];
        const int slot = s % n;
        RUDPFrame& f = m_frames[slot];
        // The slot may meanwhile belong to a newer frame; comparing the stored number keeps an old
        // acknowledgement from releasing it.
        uint16_t stored = GetLE16(f.slot + 1);
        if (stored != s) {
            LogDebug("Unexpected sequence got sequence %d at index %d, expected %d", s, slot, stored);
            continue;
        }
        // Only frames between head and tail are in flight; anything else was acknowledged before.
        int offset = ((slot - Head()) % n + n) % n;
        if (offset >= Used()) {
            if (f.state == FRAME_STATE_ACKED)
                ++duplicateAcks;
            continue;
        }
        bool sample = false;
        switch (f.state) {
        case FRAME_STATE_RETRY:
        case FRAME_STATE_BURST:
            LogDebug("Frame %d recovered", s);
            // The answer to a timed-out frame shows that the path works again, so its neighbours
            // are resent at once. Only the last number in the list triggers this, and frames
            // resent by such a burst do not start another.
            if (i == count - 1 && f.state == FRAME_STATE_RETRY) {
                RetransmitBurst(f.nextSeqAtRetry, f.attempts, sock, peer, now);
                sample = true;
            }
            break;
        case FRAME_STATE_INFLIGHT:
            for (int j = Head(), pos = 0; j != Tail(); j = (j + 1) % n, ++pos) {
                RUDPFrame& o = m_frames[j];
                if (j == slot || o.state != FRAME_STATE_INFLIGHT)
                    continue;
                // Frames sent before the acknowledged one are due 100 ms from now; later ones get
                // as much more as they were sent later. If the acknowledged frame went out at
                // 1000, another at 1040 and now is 1200, an older frame is due at 1300 and the one
                // from 1040 at 1340.
                uint32_t d = pos < offset ? base : base + (o.timeSent - f.timeSent);
                // Zero stands for "no deadline", so a sum that wraps to exactly 0 is moved by one.
                if (d == 0)
                    d = 1;
                // Keep an earlier deadline: a steady flow of later acknowledgements must not
                // push a lost frame's retransmission out for ever.
                if (o.deadline == 0 || int32_t(d - o.deadline) < 0)
                    o.deadline = d;
            }
            sample = true;
            break;
        case FRAME_STATE_ACKED:
            ++duplicateAcks;
            LogDebug("Frame %d duplicate ACK", s);
            break;
        default:
            break;
        }
        if (sample) {
            // Measured from the latest transmission, as Resend renews timeSent. The unsigned
            // difference stays right when the millisecond clock wraps.
            m_rtt[m_rttIndex] = std::min(now - f.timeSent, kMaxRttSample);
            m_rttIndex = (m_rttIndex + 1) % 16;
        }
        f.attempts = 0;
        f.state = FRAME_STATE_ACKED;
        if (slot == Head())
            headAcked = true;
    }
    // The head passes only over an unbroken run. If 6 is acknowledged before 5, nothing moves
    // until 5 arrives, and then both slots are released together.
    if (headAcked) {
        int h = Head();
        while (h != Tail() && m_frames[h].state == FRAME_STATE_ACKED)
            h = (h + 1) % n;
        m_head.store(h, std::memory_order_release);
    }
}

// Looks at the oldest frame only and sends at most one frame per call. Returns 0 when the frame
// has used up its attempts or cannot be sent, on which Run fails the link; 1 otherwise.
int CRingBuffer::TransmitRetries(int sock, const sockaddr_in& peer, uint32_t now)
{
    if (IsEmpty())
        return 1;
    const int h = Head();
    RUDPFrame& f = m_frames[h];
    if (f.state == FRAME_STATE_ACKED)
        return 1;
    int64_t avg = AverageRtt();
    // Grows by 500 ms with each attempt and is held between 500 and 5000. With an average of 100
    // ms, a first attempt computes 500 + 200 - 500 = 200 and is raised to 500, while a third gives
    // 1500 + 200 - 500 = 1200.
    int64_t timeout = int64_t(f.attempts) * 500 + std::min(2 * avg, avg + 500) - 500;
    timeout = std::max<int64_t>(std::min<int64_t>(timeout, 5000), 500);
    // Due by its own timeout or by the earlier deadline that ProcessACK may have set. Both
    // differences are taken in 32 bits, so they survive a clock wrap.
    bool due = int64_t(uint32_t(now - f.timeSent)) > timeout || (f.deadline != 0 && int32_t(now - f.deadline) > 0);
    if (!due)
        return 1;
    // The first transmission counts as an attempt, so a frame is resent ten times before the link
    // is given up.
    if (f.attempts >= 11) {
        LogMessage("Too many retries on packet: sq:%d", GetLE16(f.slot + 1));
        return 0;
    }
    return Resend(h, FRAME_STATE_RETRY, sock, peer, now) ? 1 : 0;
}

bool CRingBuffer::Resend(int slot, int state, int sock, const sockaddr_in& peer, uint32_t now)
{
    // The bookkeeping changes only after a successful send; a frame that did not go out keeps its
    // old time and attempt count.
    if (!SendFrame(slot, sock, peer))
        return false;
    RUDPFrame& f = m_frames[slot];
    f.state = state;
    ++f.attempts;
    f.timeSent = now;
    f.deadline = 0;
    // Remembers which number comes next, so that a later burst can stop before frames first sent
    // after this retry.
    f.nextSeqAtRetry = m_nextSeq;
    ++retransmissions;
    return true;
}

// Looks at no more than four slots from the head, skipped ones included. attemptLimit is the
// attempt count of the recovered frame: with 2, neighbours sent once are resent, while that frame
// itself and others sent twice are passed over.
void CRingBuffer::RetransmitBurst(uint16_t stopSeq, int attemptLimit, int sock, const sockaddr_in& peer,
                                  uint32_t now)
{
    const int n = m_params.slotCount;
    int i = Head();
    for (int k = 0; k < 4 && i != Tail(); ++k, i = (i + 1) % n) {
        RUDPFrame& f = m_frames[i];
        if (GetLE16(f.slot + 1) == stopSeq)
            break;
        if (f.state == FRAME_STATE_ACKED || f.attempts >= attemptLimit)
            continue;
        if (!Resend(i, FRAME_STATE_BURST, sock, peer, now))
            break;
    }
}

// STORE_NEW and STORE_DUPLICATE lead to an acknowledgement, STORE_REJECTED does not, so the peer
// will send a rejected frame again. In the receive ring m_nextSeq is the next number expected in
// order.
CRingBuffer::StoreResult CRingBuffer::Store(uint16_t seq, const uint8_t* data, int length)
{
    const int n = m_params.slotCount;
    if (length < 0 || length > m_params.payloadSize + 1)
        return STORE_REJECTED;
    // Numbers are taken relative to the one expected at the tail: only frames that land in a
    // free slot ahead are stored; recent ones behind were delivered already and are only
    // acknowledged again; anything else is stale (it would only match modulo the slot count).
    const uint16_t expected = m_nextSeq;
    // Distances around the wrap: with modulus 32512, expected 32510 and seq 1, the frame is 3
    // ahead.
    const int ahead = (int(seq) - int(expected) + m_modulus) % m_modulus;
    const int behind = (int(expected) - int(seq) + m_modulus) % m_modulus;
    // Keeps one slot free. An empty ring of 8 takes frames 0 to 6 ahead. When the reader lags and
    // a single slot is left, even the expected frame is refused, which holds the peer back until
    // Read makes room.
    if (ahead >= Free() - 1)
        return behind >= 1 && behind <= n ? STORE_DUPLICATE : STORE_REJECTED;

    RUDPFrame& f = m_frames[seq % n];
    f.slot[0] = RUDP_TX_PACKET;
    PutLE16(f.slot + 1, seq);
    memcpy(f.slot + 3, data, size_t(length));
    f.readOffset = 0;
    f.length = length;
    f.attempts = 0;
    f.timeSent = 0;
    f.deadline = 0;
    f.state = FRAME_STATE_RX_OK;

    int t = Tail();
    // The tail moves over all frames now complete in order: if 11 and 12 were waiting, the arrival
    // of 10 carries it past all three. The number is compared too, so the state flag alone never
    // makes a frame count as the next one.
    while (m_frames[t].state == FRAME_STATE_RX_OK && GetLE16(m_frames[t].slot + 1) == m_nextSeq &&
           (t + 1) % n != Head()) {
        t = (t + 1) % n;
        m_nextSeq = uint16_t((m_nextSeq + 1) % m_modulus);
    }
    m_tail.store(t, std::memory_order_release);

    // An empty frame carries nothing to read; step over it so that it cannot block the head.
    int h = Head();
    while (h != t && m_frames[h].state == FRAME_STATE_RX_OK && m_frames[h].length == 0) {
        m_frames[h].state = FRAME_STATE_INIT;
        h = (h + 1) % n;
    }
    m_head.store(h, std::memory_order_release);
    return STORE_NEW;
}

// Delivers a byte stream without frame borders. Reading 120 bytes from frames of 100 and 50 takes
// the first whole and 20 bytes of the second, whose readOffset then marks where the next call goes
// on.
int CRingBuffer::Read(void* buffer, int size)
{
    const int n = m_params.slotCount;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    int copied = 0;
    int h = Head();
    while (copied < size && h != Tail()) {
        RUDPFrame& f = m_frames[h];
        if (f.state != FRAME_STATE_RX_OK)
            break;
        int take = std::min(size - copied, f.length - f.readOffset);
        memcpy(out + copied, f.slot + 3 + f.readOffset, size_t(take));
        f.readOffset += take;
        copied += take;
        if (f.readOffset >= f.length) {
            f.state = FRAME_STATE_INIT;
            f.attempts = 0;
            f.timeSent = 0;
            f.deadline = 0;
            h = (h + 1) % n;
        }
    }
    m_head.store(h, std::memory_order_release);
    return copied;
}

// ---------------------------------------------------------------- CRUDPLink

CRUDPLink::CRUDPLink(int sock, const sockaddr_in& peer, CClock* clock)
    : m_params(kRUDPStartParams),
      m_socket(sock),
      m_peer(peer),
      m_state(RUDP_STATE_CONNECTED),
      m_roomToSend(1),
      m_dataOrState(1),
      m_roomToReceive(1),
      m_clock(clock)
{
    // A refused type of service is only logged; the link works without it.
    int tos = 0xB8;
    if (sock < 0 || setsockopt(sock, IPPROTO_IP, IP_TOS, &tos, sizeof(tos)) != 0)
        LogDebug("Error setting type of service (0x%02X)", tos);
    // The type byte stays in place for the life of the link and the sequence numbers are queued
    // behind it, so the buffer can be sent as it stands.
    m_ackBuffer[0] = RUDP_RX_ACK;
    m_roomToSend.Signal();
    m_roomToReceive.Signal();
    m_tx = new CRingBuffer(m_params);
    m_rx = new CRingBuffer(m_params);
    m_tx->created = m_rx->created = Now();
}

// A link without a socket. Its state is not RUDP_STATE_CONNECTED, so sends and receives return 0
// at once.
CRUDPLink::CRUDPLink()
    : m_params({kRUDPStartParams.payloadSize, kRUDPStartParams.unackedHigh, kRUDPStartParams.unackedLow,
                kRUDPStartParams.usedHigh, kRUDPStartParams.usedLow, 256}),
      m_state(RUDP_STATE_NOT_STARTED),
      m_roomToSend(1),
      m_dataOrState(1),
      m_roomToReceive(1)
{
    m_ackBuffer[0] = RUDP_RX_ACK;
    m_roomToSend.Signal();
    m_roomToReceive.Signal();
    m_tx = new CRingBuffer(m_params);
    m_rx = new CRingBuffer(m_params);
}

// Runs when the last share is dropped, by the client or by the receive thread, and closes a socket
// that CloseSocket had to leave open.
CRUDPLink::~CRUDPLink()
{
    if (m_socket >= 0)
        ::CloseSocket(m_socket);
    delete m_tx;
    delete m_rx;
}

int CRUDPLink::Socket() const
{
    Guard g(m_ackLock);
    return m_socket;
}

// Overwrites any earlier state and wakes readers and senders, so that they see the change instead
// of waiting out their time.
void CRUDPLink::MarkClosed()
{
    m_state.store(RUDP_STATE_CLOSED);
    m_dataOrState.Signal();
    m_roomToSend.Signal();
}

void CRUDPLink::TraceRings()
{
    // Only tries the lock, because a stuck receive thread may hold it and the destructor must get
    // past this point.
    std::unique_lock<Lock> g(m_ackLock, std::try_to_lock);
    if (!g.owns_lock())
        return;
    LogDebug("RUDP close: receive ring head %d tail %d pending %d", m_rx->Head(), m_rx->Tail(), m_rx->PendingBytes());
    char stats[160];
    StatsText(stats, sizeof(stats));
    LogDebug("%s", stats);
}

RUDPParams CRUDPLink::Params() const
{
    Guard g(m_ackLock);
    return m_params;
}

// Changes the state only from connected, so the first cause is kept: a link closed by the peer's
// goodbye does not turn into a failed one. The waits are woken in either case.
void CRUDPLink::Fail(int state)
{
    int expected = RUDP_STATE_CONNECTED;
    m_state.compare_exchange_strong(expected, state);
    m_dataOrState.Signal();
    m_roomToSend.Signal();
}

void CRUDPLink::Disconnect(int state)
{
    m_state.store(state);
    m_dataOrState.Signal();
    m_roomToSend.Signal();
}

// The flag stays set. Later sends still go through while there is room, but one that meets a full
// window fails instead of waiting.
void CRUDPLink::EndWaits()
{
    m_noWait.store(true);
    m_roomToSend.Signal();
}

int CRUDPLink::SendRaw(const void* data, int length)
{
    Guard g(m_ackLock);
    return SendDatagram(m_socket, data, length, m_peer);
}

// The socket served the talk with the connect server before the link took it over, and it is not
// tied to one sender, so datagrams from elsewhere can still turn up.
bool CRUDPLink::FromPeer(const sockaddr_storage& from, socklen_t length) const
{
    return SameSockAddr(reinterpret_cast<const sockaddr*>(&from), length, reinterpret_cast<const sockaddr*>(&m_peer),
                        sizeof(m_peer));
}

// Empties both directions and restarts the numbering, so unread and unacknowledged data is lost;
// both ends have to do it at the same point. Queued acknowledgements go too, since they carry old
// numbers. The creation time is kept for the statistics.
void CRUDPLink::RebuildRings(const RUDPParams& params)
{
    Guard g(m_ackLock);
    m_params = params;
    uint32_t created = m_tx->created;
    delete m_tx;
    delete m_rx;
    m_tx = new CRingBuffer(m_params);
    m_rx = new CRingBuffer(m_params);
    m_tx->created = m_rx->created = created;
    m_ackCount = 0;
    m_flags.store(0);
    m_dataOrState.Reset();
    m_roomToSend.Signal();
    m_roomToReceive.Signal();
}

// Proposes the values to the peer and switches to them locally. Returns 1 only if the peer
// acknowledged; refused values are neither sent nor applied.
int CRUDPLink::SetParams(const RUDPParams& params)
{
    if (!RUDPParamsValid(params)) {
        LogMessage("RUDP: parameters refused (payload %d, slots %d)", params.payloadSize, params.slotCount);
        return 0;
    }
    // The type byte and six 32-bit values: 1 + 6 * 4 = 25.
    uint8_t msg[25];
    msg[0] = RUDP_PARAMS;
    const int32_t v[6] = {params.payloadSize, params.unackedHigh, params.unackedLow,
                          params.usedHigh,    params.usedLow,     params.slotCount};
    for (int i = 0; i < 6; ++i)
        PutLE32(msg + 1 + 4 * i, v[i]);
    bool acked = false;
    // With a silent peer this takes five waits of 500 ms, about 2.5 seconds.
    for (int attempt = 0; attempt < 5 && !acked; ++attempt) {
        if (SendRaw(msg, sizeof(msg)) != int(sizeof(msg)))
            break;
        // Datagrams of other kinds or senders are passed over, but only so many per attempt.
        for (int seen = 0; !acked && seen < 64 && ::WaitReadable(m_socket, 500); ++seen) {
            uint8_t buf[64];
            int n = ReceiveFromPeer(m_socket, buf, sizeof(buf), reinterpret_cast<const sockaddr*>(&m_peer),
                                    sizeof(m_peer));
            if (n == -1)
                break;
            if (n > 0 && buf[0] == RUDP_PARAMS_ACK)
                acked = true;
        }
    }
    // Done without an acknowledgement too: the peer rebuilds its rings before it answers, so it
    // may already use the new values when only its answer was lost.
    RebuildRings(params);
    if (acked)
        LogDebug("Params sync success");
    else
        LogMessage("ERROR: Peer failed to acknowledge params");
    return acked ? 1 : 0;
}

// Hands the oldest queued acknowledgement to an outgoing data frame. Write calls this while
// SendUDP already holds m_ackLock, so that lock has to be recursive.
int CRUDPLink::PopAck(uint16_t* seq)
{
    Guard g(m_ackLock);
    if (m_ackCount == 0)
        return 0;
    *seq = GetLE16(m_ackBuffer + 1);
    memmove(m_ackBuffer + 1, m_ackBuffer + 3, size_t(2 * (m_ackCount - 1)));
    --m_ackCount;
    return 1;
}

void CRUDPLink::QueueAck(uint16_t seq)
{
    Guard g(m_ackLock);
    PutLE16(m_ackBuffer + 1 + 2 * m_ackCount, seq);
    // Eight numbers are sent at once; fewer wait for a data frame to carry them or for a quiet 25
    // ms in Run. The queue therefore never holds more than eight.
    if (++m_ackCount == 8)
        FlushAcksLocked();
}

void CRUDPLink::FlushAcksLocked()
{
    if (m_ackCount == 0)
        return;
    // The result is not needed: if these acknowledgements are lost, the peer resends its frames
    // and Store has them acknowledged again.
    SendDatagram(m_socket, m_ackBuffer, 1 + 2 * m_ackCount, m_peer);
    m_ackCount = 0;
}

// Bit 1 of m_flags means that senders must wait. Needs m_ackLock, as it reads the send ring.
void CRUDPLink::UpdateRoomToSend()
{
    if ((m_flags.load() & 1) && !m_tx->AboveLowMarks()) {
        m_flags.fetch_and(~1);
        m_roomToSend.Signal();
    }
}

// Returns 1 once all bytes are in the send ring and have been sent once, without waiting for the
// acknowledgement. Any error fails the link, because part of the data may already be on its way.
int CRUDPLink::SendUDP(const void* data, int length, int mode)
{
    if (length <= 0)
        return 1;
    // Held for the whole message, so the frames of two senders never mix. It is separate from
    // m_ackLock, which the receive thread needs to make room while a sender waits.
    std::lock_guard<std::mutex> sendGuard(m_sendLock);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const char* error = nullptr;
    while (length > 0 && !error) {
        if (m_state.load() != RUDP_STATE_CONNECTED) {
            error = "Error Client State Not OK";
            break;
        }
        m_ackSeen.store(false);
        if (m_flags.load() & 1) {
            if (m_noWait.load()) {
                error = "RUDP: no room to send after the stop";
                break;
            }
            uint32_t start = Now();
            while (!m_roomToSend.Wait(30000)) {
                // Half a minute without a pure acknowledgement datagram ends the wait. If some did
                // come, waiting goes on only while the total is not above 30 seconds.
                if (!m_ackSeen.load()) {
                    error = "ERROR: No RX waiting for room to clear";
                    break;
                }
                if (Now() - start > 30000) {
                    error = "ERROR: Watchdog timeout waiting for window to clear";
                    break;
                }
                m_ackSeen.store(false);
            }
            if (error)
                break;
            // The wake-up does not prove there is room: Fail, Disconnect, MarkClosed and EndWaits
            // signal the same event, so state and stop flag are looked at again.
            if (m_state.load() != RUDP_STATE_CONNECTED) {
                error = "Error Client State Not OK";
                break;
            }
            if (m_noWait.load() && (m_flags.load() & 1)) {
                error = "RUDP: no room to send after the stop";
                break;
            }
        }
        int taken;
        {
            Guard g(m_ackLock);
            taken = m_tx->Write(p, length, m_socket, m_peer, this, mode, Now());
            if (taken >= 0 && m_tx->IsFull()) {
                m_flags.fetch_or(1);
                m_roomToSend.Reset();
                // The receive thread may already have processed the acknowledgements that
                // make room; look again so that the wait cannot miss them.
                UpdateRoomToSend();
            }
            if (taken == 0 && !(m_flags.load() & 1)) {
                // Ring held at its one-slot gap: wait for the receive thread to move the head.
                m_flags.fetch_or(1);
                m_roomToSend.Reset();
            }
        }
        if (taken < 0) {
            error = "RUDPClient TX FAIL";
            break;
        }
        p += taken;
        length -= taken;
        if (m_state.load() != RUDP_STATE_CONNECTED)
            error = "Error Client State Not OK";
    }
    if (!error)
        return 1;
    LogMessage("%s", error);
    Fail(RUDP_STATE_TX_FAILED);
    return 0;
}

// One event serves data and state changes, so the state is read again after the wait. A link that
// has already ended answers 1, which sends the caller on to Receive and its 0. A negative time
// means no waiting.
int CRUDPLink::WaitReadable(int ms)
{
    if (m_state.load() != RUDP_STATE_CONNECTED)
        return 1;
    {
        Guard g(m_ackLock);
        if (m_rx->FrameReady())
            return 1;
    }
    if (m_dataOrState.Wait(unsigned(std::max(0, ms))))
        return m_state.load() == RUDP_STATE_CONNECTED ? 1 : 0;
    return 0;
}

int CRUDPLink::Receive(void* buffer, int size)
{
    // Once the link has left the connected state nothing more is delivered, including frames still
    // in the ring.
    if (m_state.load() != RUDP_STATE_CONNECTED || size <= 0)
        return 0;
    Guard g(m_ackLock);
    int n = m_rx->Read(buffer, size);
    // Check and reset happen under the lock under which Handle stores and signals, so a frame
    // arriving in between cannot lose its signal.
    if (!m_rx->FrameReady())
        m_dataOrState.Reset();
    // Bit 2 is set when three or fewer slots are free and cleared only above 16, so it does not
    // flip with each frame.
    if (m_rx->Free() > 16) {
        m_flags.fetch_and(~2);
        m_roomToReceive.Signal();
    }
    return n;
}

int CRUDPLink::IsUp() const
{
    // A closed link answers without the lock, which a stuck receive thread may hold.
    if (m_state.load() != RUDP_STATE_CONNECTED)
        return 0;
    Guard g(m_ackLock);
    return m_socket >= 0 && m_state.load() == RUDP_STATE_CONNECTED ? 1 : 0;
}

int CRUDPLink::IsAlive() const
{
    if (m_state.load() != RUDP_STATE_CONNECTED)
        return 0;
    Guard g(m_ackLock);
    // Stricter than IsUp: a connected link whose send ring is above its low marks also answers 0.
    return m_socket >= 0 && m_state.load() == RUDP_STATE_CONNECTED && !m_tx->AboveLowMarks() ? 1 : 0;
}

// Body of the receive thread. Each round handles one datagram or, after 25 ms of quiet, sends
// waiting acknowledgements, and then checks the oldest unacknowledged frame. It ends when the
// state leaves connected.
void CRUDPLink::Run()
{
    while (m_state.load() == RUDP_STATE_CONNECTED) {
        int fd;
        {
            // Only the copy is made under the lock. The wait below runs without it, so senders and
            // readers can work meanwhile.
            Guard g(m_ackLock);
            fd = m_socket;
        }
        if (fd < 0) {
            LogDebug("Socket has been closed");
            break;
        }
        // The socket is closed only under the lock, by this thread, or after it has ended.
        if (::WaitReadable(fd, 25)) {
            ProcessRX();
        } else {
            Guard g(m_ackLock);
            FlushAcksLocked();
            UpdateRoomToSend();
        }
        Guard g(m_ackLock);
        if (m_socket >= 0 && !m_tx->TransmitRetries(m_socket, m_peer, Now())) {
            LogMessage("Failed in TransmitRetries");
            Fail(RUDP_STATE_TX_FAILED);
        }
    }
}

void CRUDPLink::ProcessRX()
{
    Guard g(m_ackLock);
    if (m_socket < 0)
        return;
    sockaddr_storage from{};
    socklen_t fl = sizeof(from);
    // Does not block even if the reported datagram is gone, because the lock is held here and a
    // blocking read would stop all the link's users.
    ssize_t got = recvfrom(m_socket, m_rxBuffer, sizeof(m_rxBuffer), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                           &fl);
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        LogMessage("Failed in ProcessRX");
        Fail(RUDP_STATE_RX_FAILED);
        return;
    }
    if (!FromPeer(from, fl)) {
        LogDebug("RUDP: datagram of %d bytes from a stranger dropped", int(got));
        return;
    }
    RUDPDatagram d;
    // A data frame carries up to its payload size (one byte more is tolerated).
    RUDPDatagramError e = ReadRUDPDatagram(m_rxBuffer, int(got), m_params.payloadSize + 1, &d);
    if (e != RUDPDatagramError::None) {
        LogDebug("RUDP: %s (%d bytes) dropped", RUDPDatagramErrorText(e), int(got));
        return;
    }
    Handle(d);
}

// One datagram from the peer, read whole; under the lock.
void CRUDPLink::Handle(const RUDPDatagram& d)
{
    switch (d.type) {
    case RUDP_HELLO: {
        uint8_t ack = RUDP_HELLO_ACK;
        SendDatagram(m_socket, &ack, 1, m_peer);
        break;
    }
    // Setting m_socket to -1 makes later sends fail cleanly instead of reaching a descriptor
    // number that the system may have given to something else.
    case RUDP_BYE:
        LogDebug("Received remote BYE");
        m_state.store(RUDP_STATE_CLOSED);
        m_dataOrState.Signal();
        m_roomToSend.Signal();
        ::CloseSocket(m_socket);
        m_socket = -1;
        break;
    case RUDP_PARAMS: {
        if (!RUDPParamsValid(d.params)) {
            LogMessage("RUDP: PARAMS refused (payload %d, slots %d)", d.params.payloadSize, d.params.slotCount);
            break;
        }
        // The rings are rebuilt before the answer goes out, so the peer's first frame after it
        // meets the new layout. A repeated PARAMS empties them again.
        RebuildRings(d.params);
        uint8_t ack = RUDP_PARAMS_ACK;
        SendDatagram(m_socket, &ack, 1, m_peer);
        break;
    }
    case RUDP_TX_PACKET:
    case RUDP_TX_PACKET_ACK: {
        // The acknowledgement is handled before the data and counts even if the frame itself is
        // then rejected.
        if (d.hasAck) {
            uint16_t ack = d.ack;
            m_tx->ProcessACK(&ack, 1, m_socket, m_peer, Now());
            UpdateRoomToSend();
        }
        CRingBuffer::StoreResult r = m_rx->Store(d.seq, d.data, d.dataLength);
        // Duplicates are acknowledged again, since the first acknowledgement may have been lost
        // and the peer would otherwise keep resending.
        if (r == CRingBuffer::STORE_REJECTED)
            LogDebug("RUDP: frame %d outside the receive window dropped", d.seq);
        else
            QueueAck(d.seq);
        if (m_rx->FrameReady()) {
            // Reached when the ring is nearly full and nothing is readable at the head.
            m_dataOrState.Signal();
        } else if (m_rx->Free() <= 3) {
            LogDebug("WARN: Receive Buffer Full");
            m_flags.fetch_or(2);
            m_roomToReceive.Reset();
        }
        break;
    }
    case RUDP_RX_ACK:
        // Shows a sender waiting in SendUDP that the peer is still answering, even if the window
        // has not opened yet.
        m_ackSeen.store(true);
        m_tx->ProcessACK(d.acks, d.ackCount, m_socket, m_peer, Now());
        UpdateRoomToSend();
        break;
    default:
        break;
    }
}

namespace {

// Takes the lock within waitMs by polling it. The timed lock of the C library is not seen by
// the thread sanitizer, which then reports every release of the lock as of a free one.
template <typename M>
std::unique_lock<M> LockWithin(M& lock, unsigned waitMs)
{
    // The first try comes before any waiting, so a time of 0 means a single attempt. The result
    // may not own the lock; the caller has to check owns_lock().
    std::unique_lock<M> g(lock, std::try_to_lock);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!g.owns_lock() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        g.try_lock();
    }
    return g;
}

}  // namespace

// Sends the queued acknowledgements, optionally lets the send ring drain for up to 20 * 250 ms = 5
// seconds, then sends one BYE. If the lock cannot be had in time it gives up, since a stuck thread
// may hold it.
void CRUDPLink::Goodbye(bool wait, unsigned lockWaitMs)
{
    int fd;
    {
        std::unique_lock<Lock> g = LockWithin(m_ackLock, lockWaitMs);
        if (!g.owns_lock())
            return;
        fd = m_socket;
        if (fd >= 0 && wait)
            FlushAcksLocked();
    }
    if (fd < 0)
        return;
    // Let the retransmissions finish before saying goodbye, so that what was sent arrives.
    for (int i = 0; wait && i < 20 && threadRunning.load(); ++i) {
        {
            // Taken anew in each round and released before the sleep, so the receive thread can
            // process the acknowledgements that empty the ring. Without that thread nothing would
            // drain, hence the threadRunning test in the loop.
            std::unique_lock<Lock> g = LockWithin(m_ackLock, lockWaitMs);
            if (!g.owns_lock() || m_socket < 0 || m_tx->PendingBytes() == 0)
                break;
        }
        LogDebug("Close: Waiting for TX line to drain");
        SleepMs(250);
    }
    std::unique_lock<Lock> g = LockWithin(m_ackLock, lockWaitMs);
    if (g.owns_lock()) {
        uint8_t bye = RUDP_BYE;
        // The peer's own goodbye may have closed the socket during the drain; the send then just
        // returns -1.
        SendDatagram(m_socket, &bye, 1, m_peer);
    }
}

void CRUDPLink::CloseSocket(unsigned lockWaitMs)
{
    std::unique_lock<Lock> g = LockWithin(m_ackLock, lockWaitMs);
    if (!g.owns_lock())
        return;  // the last owner closes it
    if (m_socket >= 0) {
        ::CloseSocket(m_socket);
        m_socket = -1;
    }
}

void CRUDPLink::StatsText(char* out, int size)
{
    Guard g(m_ackLock);
    const CRingBuffer& r = *m_tx;
    // Retransmissions per thousand first sends: 12 on 400 frames give 30. The next figure is
    // duplicate acknowledgements as a percentage of retransmissions: 3 on 12 give 25. Both are 0
    // while their divisor is 0.
    unsigned lossPerK = r.framesSent ? unsigned(uint64_t(r.retransmissions) * 1000 / r.framesSent) : 0;
    unsigned extra = r.retransmissions ? unsigned(uint64_t(r.duplicateAcks) * 100 / r.retransmissions) : 0;
    snprintf(out, size_t(size), "%d RTT: %03d NTX: %05d NRETRY: %05d NDACK: %05d LOSS/K: %d EXTRA RTX: %d%%",
             int(Now() - r.created), int(r.AverageRtt()), int(r.framesSent), int(r.retransmissions),
             int(r.duplicateAcks), int(lossPerK), int(extra));
}

// ---------------------------------------------------------------- CRUDPClient

CRUDPClient::CRUDPClient(int sock, const sockaddr_in& peer, int startThread, CClock* clock)
    : m_link(std::make_shared<CRUDPLink>(sock, peer, clock))
{
    if (startThread)
        StartReceiver();
}

CRUDPClient::CRUDPClient() : m_link(std::make_shared<CRUDPLink>()) {}

// The link is marked closed first so that the thread leaves its loop. By the time Close runs, an
// ended thread has cleared threadRunning, so the drain wait is skipped despite the argument 1.
// After an earlier Close that closed the socket, little is left to do.
CRUDPClient::~CRUDPClient()
{
    m_link->MarkClosed();
    m_link->TraceRings();
    StopThread();
    Close(1);
}

int CRUDPClient::StartReceiver()
{
    if (m_link->threadRunning.load())
        return 1;
    if (m_link->Socket() < 0)
        return 0;
    // Set before the thread starts. Set afterwards, it could overwrite the false that a quickly
    // ending thread stores.
    m_link->threadRunning.store(true);
    m_threadStuck = false;
    if (m_thread.StartShared(ThreadEntry, m_link, "RXThread"))
        return 1;
    m_link->threadRunning.store(false);
    return 0;
}

void* CRUDPClient::ThreadEntry(void* arg)
{
    // The argument is a heap-allocated shared pointer; the unique_ptr below frees it when the
    // thread ends.
    CKTThread::EnterThread();
    // The thread's own share: the link lives on while the thread does.
    std::unique_ptr<std::shared_ptr<CRUDPLink>> link(static_cast<std::shared_ptr<CRUDPLink>*>(arg));
    CRUDPLink& l = **link;
    l.Run();
    l.threadRunning.store(false);
    // The client has stopped waiting for this thread, so the thread closes the socket itself.
    if (l.abandoned.load())
        l.CloseSocket(CRUDPClient::kThreadWaitMs);
    return nullptr;
}

// Returns true when the thread has ended. After one timeout further calls return false at once, so
// Close and the destructor do not each wait the full time again.
bool CRUDPClient::StopThread()
{
    // The thread notices the state within one 25 ms wait. One that does not end in time is
    // left to end on its own: it holds its share of the link.
    if (m_threadStuck)
        return false;
    if (m_thread.WaitForExit(kThreadWaitMs))
        return true;
    LogMessage("RUDP: RXThread did not end within %u ms, left to end on its own", kThreadWaitMs);
    m_threadStuck = true;
    m_link->abandoned.store(true);
    return false;
}

// The order matters: Goodbye needs the thread running to drain the ring, MarkClosed then ends the
// loop, and the socket is closed only after waiting for the thread, so that Run is not left
// polling a reused descriptor. With a stuck thread, the lock is tried once rather than waited for.
void CRUDPClient::Close(int wait)
{
    const unsigned lockWait = m_threadStuck ? 0 : kThreadWaitMs;
    m_link->Goodbye(wait != 0, lockWait);
    m_link->MarkClosed();
    const bool ended = StopThread();
    m_link->CloseSocket(ended ? kThreadWaitMs : 0);
}
