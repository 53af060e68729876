// H.264 over RTP (RFC 6184) to NAL units in start-code form: an 8-slot reorder buffer, single
// NAL unit packets, STAP-A aggregates and FU-A fragments, and an error state after loss.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/Budgets.h"
#include "media/DataPacket.h"

class CH264Depacketizer {
public:
    static constexpr int kSlots = 8;
    static constexpr size_t kMaxPacket = 31999;     // longer packets are ignored
    static constexpr size_t kSingleBuffer = 32000;  // single NAL unit output
    static constexpr size_t kUnitBuffer = 512000;   // STAP-A output, FU-A reassembly
    static constexpr int kNoSlots = 0x0FFFFFFF;     // LowestSequence with nothing buffered
    // The buffer's window: a packet less than this far ahead of the number expected next is
    // buffered; any other (a duplicate, one already passed, a stray far off) takes no slot for
    // good.
    static constexpr int kWindow = 256;
    // A numbering outside the window is taken up, as after a loss, at the kTakeUpRun-th packet
    // of a run of it in order with nothing inside the window since the run began: ahead of the
    // number expected (the stream after a burst lost longer than the window) at once, with the
    // run's packets held in free slots meanwhile; behind it (a camera that numbers again,
    // another source, a stray first packet) only once nothing came inside the window for
    // kQuietMs, so that no run of packets already played takes the place of a live numbering.
    // The run ahead and the run behind are kept apart: copies of packets already played, which
    // come behind, never break the run of a stream ahead.
    static constexpr int kTakeUpRun = 8;
    static constexpr uint32_t kQuietMs = 500;

    // payloadType: the only RTP payload type accepted; negative accepts every one.
    explicit CH264Depacketizer(int payloadType);
    virtual ~CH264Depacketizer() = default;

    // One RTP packet, header included. Packets outside the window are dropped, but for those of
    // a run ahead (held until a packet inside the window comes) and the one that takes a new
    // numbering up. Reads the clock (ClockNowMs).
    void AddPacket(const uint8_t* packet, size_t length);
    // The next unit in sequence order (00 00 01, NAL header, payload), or null when the next
    // packet is not there yet. The bytes stay valid until the next call.
    std::unique_ptr<CDataPacket> GetNext();
    // Of the packet that gave the last unit of GetNext: its RTP timestamp, and its marker bit,
    // which ends an access unit.
    uint32_t GetUnitTimestamp() const { return m_unitTimestamp; }
    bool UnitEndsAccessUnit() const { return m_unitMarker; }

    bool IsErrorState() const { return (m_state & kErrorState) != 0; }
    void ClearErrorState() { m_state &= ~kErrorState; }
    int CountUsedSlots() const;
    int LowestSequence() const;

    // For the receiver report: SSRC of the last packet added (host order) and the sequence
    // number expected next (-1 before the first packet).
    uint32_t GetSSRC() const { return m_ssrc; }
    int GetNextSequence() const { return m_nextSeq; }

private:
    enum : int {
        kErrorState = 0x1,  // the reorder buffer overflowed since the last clear
        kDropUnit = 0x2,    // drop the FU-A unit in progress
    };
    struct Slot {
        bool used = false;
        bool run = false;  // a packet of the run ahead, outside the window
        uint16_t seq = 0;
        size_t length = 0;
        std::vector<uint8_t> packet;
    };

    // Index of the buffered packet nearest after the expected number, modulo 65536.
    int OldestSlot() const;
    bool Holds(int seq) const;
    // A packet outside the window: true when it takes the stream up from behind (the buffer is
    // emptied). A packet of a run ahead is held in a free slot until the run is taken up or
    // dropped.
    bool TakesUp(const uint8_t* packet, size_t length, uint16_t seq, uint32_t now);
    // Both runs end; the slots the run ahead held are free.
    void DropRuns();
    void Store(Slot& s, const uint8_t* packet, size_t length, uint16_t seq, bool run);
    int FreeSlot() const;
    void Overflowed();
    // Rebuilt units of one packet; null when it gives none.
    std::unique_ptr<CDataPacket> Depacketize(const uint8_t* packet, size_t length);
    std::unique_ptr<CDataPacket> Aggregate(const uint8_t* payload, size_t size);
    std::unique_ptr<CDataPacket> Fragment(const uint8_t* payload, size_t size);

    uint32_t m_ssrc = 0;
    int m_nextSeq = -1;
    uint32_t m_lastInWindow = 0;  // ms of the last packet inside the window
    // A run of packets in order outside the window, on one side of the number expected.
    struct Run {
        int last = 0;  // its newest number
        int length = 0;
    };
    Run m_ahead, m_behind;
    std::vector<uint8_t> m_single;
    std::vector<uint8_t> m_unit;
    long m_fuFill = -1;  // -1: fragments are dropped until the next start fragment
    int m_payloadType;
    Slot m_slots[kSlots];
    int m_state = 0;
    uint32_t m_unitTimestamp = 0;
    bool m_unitMarker = false;
};

// The NAL units of one access unit gathered for the decoder, which then decodes a picture
// from one packet. An access unit ends where the next picture begins: at a unit of another
// timestamp, or at a slice of the first macroblock after a slice of this one. The RTP marker
// bit (RFC 6184) ends it at once, until the stream shows that its camera sets the marker
// elsewhere too (on a unit of parameter sets, or before further slices of the same picture,
// as cameras that mark every NAL unit do); from then on only the next picture ends it.
class CH264AccessUnits {
public:
    // Larger units are dropped whole. Each buffer below keeps its room from unit to unit, and
    // never more than this.
    static constexpr size_t kMaxBytes = size_t(budgets::kAccessUnitBytes);

    // A unit in start-code form with its packet's timestamp and marker.
    void Add(const uint8_t* unit, size_t length, uint32_t timestamp, bool marker);
    // The oldest complete access unit; its bytes stay valid until the next Add or Next.
    // False when none is complete.
    bool Next(const uint8_t** data, size_t* length);

private:
    void Complete();

    std::vector<uint8_t> m_building;
    uint32_t m_timestamp = 0;
    bool m_overflow = false;
    bool m_hasSlice = false;       // m_building holds a coded slice
    bool m_dropping = false;       // the rest of a picture whose start went out alone
    bool m_trustMarkers = true;
    bool m_markerEnded = false;    // the last access unit was ended by a marker
    std::vector<uint8_t> m_ready[2];  // at most two complete at once: the one before a new picture and the next
    int m_readyCount = 0;
    std::vector<uint8_t> m_handed;
};
