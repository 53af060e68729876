#include "media/H264Depacketizer.h"

#include <algorithm>
#include <cstring>

#include "foundation/ByteReader.h"
#include "foundation/Clock.h"
#include "foundation/Debug.h"
#include "media/H264ParameterSets.h"
#include "media/RtpHeader.h"

namespace {

constexpr uint8_t kFuStart = 0x80;
constexpr uint8_t kFuEnd = 0x40;

// What the NAL units of one unit in start-code form (several for an aggregate) tell about
// where access units end.
struct UnitShape {
    bool slice = false;        // holds a coded slice (NAL types 1 to 5)
    bool leadingOnly = false;  // only units that come before an access unit's slices (SEI, SPS, PPS, AUD)
    int64_t firstMb = -1;      // first_mb_in_slice of its first slice; -1 unknown
};

UnitShape ShapeOf(const uint8_t* unit, size_t length)
{
    // Bytes of a slice that hold first_mb_in_slice (FirstMbInSlice reads no further).
    constexpr size_t kSliceHead = 13;
    const auto startCodeAt = [&](size_t i) {
        return i + 2 < length && unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1;
    };
    UnitShape shape;
    bool any = false, leadingOnly = true;
    for (size_t at = 0; at + 3 < length;) {
        if (!startCodeAt(at)) {
            ++at;
            continue;
        }
        const size_t nal = at + 3;
        const int type = unit[nal] & 0x1f;
        any = true;
        if (type >= kNalSlice && type <= kNalIDR) {
            // Units after the first slice of an aggregate change nothing.
            size_t end = nal + 1;
            while (end < length && end < nal + kSliceHead && !startCodeAt(end))
                ++end;
            shape.slice = true;
            shape.firstMb = FirstMbInSlice(unit + nal, end - nal);
            leadingOnly = false;
            break;
        }
        leadingOnly = leadingOnly && type >= kNalSEI && type <= kNalAUD;
        at = nal + 1;
    }
    shape.leadingOnly = any && leadingOnly;
    return shape;
}

}  // namespace

CH264Depacketizer::CH264Depacketizer(int payloadType)
    : m_single(kSingleBuffer), m_unit(kUnitBuffer), m_payloadType(payloadType)
{
    for (Slot& s : m_slots)
        s.packet.assign(kSingleBuffer, 0);
}

int CH264Depacketizer::CountUsedSlots() const
{
    int n = 0;
    for (const Slot& s : m_slots)
        n += s.used ? 1 : 0;
    return n;
}

int CH264Depacketizer::LowestSequence() const
{
    int lowest = kNoSlots;
    for (const Slot& s : m_slots)
        if (s.used && s.seq < lowest)
            lowest = s.seq;
    return lowest;
}

int CH264Depacketizer::OldestSlot() const
{
    int best = -1;
    int bestDistance = 0x10000;
    for (int i = 0; i < kSlots; ++i) {
        if (!m_slots[i].used)
            continue;
        const int d = (int(m_slots[i].seq) - m_nextSeq) & 0xffff;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

bool CH264Depacketizer::Holds(int seq) const
{
    for (const Slot& s : m_slots)
        if (s.used && int(s.seq) == seq)
            return true;
    return false;
}

int CH264Depacketizer::FreeSlot() const
{
    for (int i = 0; i < kSlots; ++i)
        if (!m_slots[i].used)
            return i;
    return -1;
}

void CH264Depacketizer::Store(Slot& s, const uint8_t* packet, size_t length, uint16_t seq, bool run)
{
    s.used = true;
    s.run = run;
    s.seq = seq;
    s.length = length;
    std::memcpy(s.packet.data(), packet, length);
}

void CH264Depacketizer::DropRuns()
{
    for (Slot& s : m_slots)
        if (s.run)
            s.used = s.run = false;
    m_ahead = Run();
    m_behind = Run();
}

bool CH264Depacketizer::TakesUp(const uint8_t* packet, size_t length, uint16_t seq, uint32_t now)
{
    // Each side's run goes on with each packet ahead of its newest one within a window's
    // length; one behind that is a copy or a late one and changes nothing; any other starts a
    // new run on its side (ahead, dropping the packets the old one held).
    const bool ahead = ((int(seq) - m_nextSeq) & 0xffff) < 0x8000;
    Run& run = ahead ? m_ahead : m_behind;
    const int fromRun = (int(seq) - run.last) & 0xffff;
    if (run.length == 0 || (fromRun >= kWindow && 0x10000 - fromRun > kWindow)) {
        if (ahead)
            for (Slot& s : m_slots)
                if (s.run)
                    s.used = s.run = false;
        run.length = 1;
        run.last = seq;
    } else if (fromRun > 0 && fromRun < kWindow) {
        ++run.length;
        run.last = seq;
    }
    if (ahead) {
        // Ahead: most likely the stream after a lost burst. Its packets wait in free slots, its
        // late ones too, so that it goes on from its oldest one; the run is taken up at its
        // kTakeUpRun-th packet in order, or once its packets fill the slots.
        const int free = FreeSlot();
        if (free >= 0 && !Holds(seq))
            Store(m_slots[free], packet, length, seq, true);
        bool older = false;  // a packet inside the window is buffered
        for (const Slot& s : m_slots)
            older = older || (s.used && !s.run);
        if (m_ahead.length >= kTakeUpRun || (!older && CountUsedSlots() == kSlots)) {
            LogMessage("H.264 RTP numbering moved from %d to %d: taken up there\n", m_nextSeq, int(seq));
            for (Slot& s : m_slots) {
                s.used = s.used && s.run;
                s.run = false;
            }
            const int slot = FreeSlot();
            if (slot >= 0 && !Holds(seq))
                Store(m_slots[slot], packet, length, seq, false);
            m_fuFill = -1;
            Overflowed();
            m_nextSeq = m_slots[OldestSlot()].seq;
            m_ahead = Run();
            m_behind = Run();
            m_lastInWindow = now;
        } else if (older && CountUsedSlots() == kSlots && !Holds(m_nextSeq)) {
            // The buffer is full without the packet expected, as after any loss: go on from the
            // oldest one, and what the run holds inside the new window is the stream's.
            Overflowed();
            m_state |= kDropUnit;
            m_nextSeq = m_slots[OldestSlot()].seq;
            for (Slot& s : m_slots)
                s.run = s.run && ((int(s.seq) - m_nextSeq) & 0xffff) >= kWindow;
        }
        return false;
    }
    if (m_behind.length < kTakeUpRun || now - m_lastInWindow < kQuietMs)
        return false;
    LogMessage("H.264 RTP numbering moved from %d to %d: taken up there\n", m_nextSeq, int(seq));
    // Nothing of the old numbering may come out after the new one's packets.
    for (Slot& s : m_slots)
        s.used = s.run = false;
    m_ahead = Run();
    m_behind = Run();
    m_fuFill = -1;
    Overflowed();
    m_nextSeq = seq;
    return true;
}

void CH264Depacketizer::Overflowed()
{
    if (!(m_state & kErrorState))
        LogDebug("JitterBuffer, error state");
    m_state |= kErrorState;
}

void CH264Depacketizer::AddPacket(const uint8_t* packet, size_t length)
{
    if (!packet || length < kRtpFixedHeaderSize)
        return;
    CByteReader r(packet, length);
    r.Skip(8);
    m_ssrc = r.BE32();
    RtpHeader h;
    if (!ReadRtpHeader(packet, length, &h)) {
        LogDebug("H.264 RTP packet of %zu bytes dropped: bad header", length);
        return;
    }
    if (m_payloadType >= 0 && h.payloadType != m_payloadType)
        return;
    if (length > kMaxPacket) {
        LogDebug("H.264 RTP packet of %zu bytes dropped: too long", length);
        return;
    }
    const uint32_t now = ClockNowMs();
    if (m_nextSeq < 0)
        m_nextSeq = h.sequence;
    // Only packets inside the window take a slot: any other would hold it for good, or be
    // decoded a second time.
    const int ahead = (int(h.sequence) - m_nextSeq) & 0xffff;
    if (ahead >= kWindow && !TakesUp(packet, length, h.sequence, now)) {
        LogDebug("H.264 RTP packet %d outside the window at %d", int(h.sequence), m_nextSeq);
        return;
    }
    m_lastInWindow = now;
    // No run outside the window is the stream while the stream comes inside it.
    if (m_ahead.length > 0 || m_behind.length > 0)
        DropRuns();
    if (Holds(h.sequence)) {
        LogDebug("H.264 RTP packet %d dropped: already buffered", int(h.sequence));
        return;
    }
    int slot = FreeSlot();
    if (slot < 0) {
        Overflowed();
        slot = OldestSlot();
    }
    Store(m_slots[slot], packet, length, h.sequence, false);
    if (CountUsedSlots() == kSlots && !Holds(m_nextSeq)) {
        // A packet is missing: go on from the oldest one buffered and drop the unit in progress.
        Overflowed();
        m_state |= kDropUnit;
        m_nextSeq = m_slots[OldestSlot()].seq;
    }
}

std::unique_ptr<CDataPacket> CH264Depacketizer::GetNext()
{
    bool consumedAny = false;
    for (;;) {
        bool consumed = false;
        for (Slot& s : m_slots) {
            if (!s.used || s.run || int(s.seq) != m_nextSeq)
                continue;
            s.used = false;
            m_nextSeq = (s.seq + 1) & 0xffff;
            consumed = consumedAny = true;
            if (auto unit = Depacketize(s.packet.data(), s.length))
                return unit;
        }
        if (!consumed)
            break;
    }
    if (!consumedAny && CountUsedSlots() > 0)
        LogDebug("ERROR: Can't find packet seq no: %d", m_nextSeq);
    return nullptr;
}

std::unique_ptr<CDataPacket> CH264Depacketizer::Depacketize(const uint8_t* packet, size_t length)
{
    RtpHeader h;
    if (!ReadRtpHeader(packet, length, &h) || h.payloadSize == 0)
        return nullptr;
    m_unitTimestamp = h.timestamp;
    m_unitMarker = h.marker;
    const int type = h.payload[0] & 0x1f;
    if (type <= 23) {
        static const uint8_t kStart[3] = {0, 0, 1};
        std::memcpy(m_single.data(), kStart, 3);
        std::memcpy(m_single.data() + 3, h.payload, h.payloadSize);
        return std::make_unique<CDataPacket>(m_single.data(), int32_t(h.payloadSize + 3));
    }
    if (type == kNalSTAPA)
        return Aggregate(h.payload, h.payloadSize);
    if (type == kNalFUA)
        return Fragment(h.payload, h.payloadSize);
    LogDebug("H.264 RTP payload of type %d dropped: not supported", type);
    return nullptr;
}

// STAP-A: {16-bit size, NAL unit} after the one-byte header, all rewritten with start codes.
std::unique_ptr<CDataPacket> CH264Depacketizer::Aggregate(const uint8_t* payload, size_t size)
{
    CByteReader r(payload + 1, size - 1);
    size_t out = 0;
    while (r.Left() > 2) {
        const size_t n = r.BE16();
        if (n == 0)
            continue;
        const uint8_t* unit = r.Bytes(n);
        if (!unit) {
            LogDebug("H.264 STAP-A unit of %zu bytes runs past its packet", n);
            break;
        }
        if (out + 3 + n > m_unit.size())
            break;
        m_unit[out] = 0;
        m_unit[out + 1] = 0;
        m_unit[out + 2] = 1;
        std::memcpy(m_unit.data() + out + 3, unit, n);
        out += 3 + n;
    }
    if (out == 0)
        return nullptr;
    return std::make_unique<CDataPacket>(m_unit.data(), int32_t(out));
}

// FU-A: indicator, header, fragment bytes; the unit is collected behind 4 bytes that the end
// fragment fills with the start code and the rebuilt NAL header.
std::unique_ptr<CDataPacket> CH264Depacketizer::Fragment(const uint8_t* payload, size_t size)
{
    if (size < 2) {
        LogDebug("H.264 FU-A of %zu bytes dropped", size);
        return nullptr;
    }
    const uint8_t indicator = payload[0];
    const uint8_t header = payload[1];
    if (header & kFuStart) {
        m_fuFill = 0;
        m_state &= ~kDropUnit;
    } else if (m_fuFill < 0) {
        return nullptr;
    }
    const size_t n = size - 2;
    if (4 + size_t(m_fuFill) + n > m_unit.size()) {
        LogDebug("H.264 FU-A unit beyond %zu bytes dropped", m_unit.size());
        m_fuFill = -1;
        return nullptr;
    }
    std::memcpy(m_unit.data() + 4 + m_fuFill, payload + 2, n);
    m_fuFill += long(n);
    if (!(header & kFuEnd))
        return nullptr;
    const size_t total = size_t(m_fuFill) + 4;
    // The next unit needs its own start fragment.
    m_fuFill = -1;
    if (m_state & kDropUnit)
        return nullptr;
    m_unit[0] = 0;
    m_unit[1] = 0;
    m_unit[2] = 1;
    m_unit[3] = uint8_t((indicator & 0xe0) | (header & 0x1f));
    return std::make_unique<CDataPacket>(m_unit.data(), int32_t(total));
}

void CH264AccessUnits::Add(const uint8_t* unit, size_t length, uint32_t timestamp, bool marker)
{
    const UnitShape shape = unit ? ShapeOf(unit, length) : UnitShape();
    const bool sameTime = timestamp == m_timestamp;
    const bool pictureStart = shape.firstMb == 0 && (m_hasSlice || m_dropping);
    if ((!m_building.empty() || m_overflow || m_dropping) && (!sameTime || pictureStart)) {
        Complete();
    } else if (m_markerEnded && sameTime && shape.firstMb > 0) {
        LogDebug("H.264: marker before the last slice of a picture; access units end at the next picture");
        m_trustMarkers = false;
        m_dropping = true;  // its first slices went to the decoder alone
    }
    m_markerEnded = false;
    m_timestamp = timestamp;
    if (marker && m_trustMarkers && shape.leadingOnly) {
        LogDebug("H.264: marker on a parameter set; access units end at the next picture");
        m_trustMarkers = false;
    }
    if (unit && length > 0 && !m_dropping) {
        if (!m_overflow && m_building.size() + length > kMaxBytes) {
            LogDebug("H.264 access unit beyond %zu bytes dropped", kMaxBytes);
            m_overflow = true;
            m_building.clear();
        }
        if (!m_overflow) {
            const size_t need = m_building.size() + length;
            if (need > m_building.capacity())
                m_building.reserve(std::min(std::max(need, 2 * m_building.capacity()), kMaxBytes));
            m_building.insert(m_building.end(), unit, unit + length);
        }
        m_hasSlice = m_hasSlice || shape.slice;
    }
    if (marker && m_trustMarkers) {
        Complete();
        m_markerEnded = true;
    }
}

void CH264AccessUnits::Complete()
{
    if (!m_overflow && !m_building.empty() && m_readyCount < 2)
        m_ready[m_readyCount++].swap(m_building);
    m_building.clear();
    m_overflow = false;
    m_hasSlice = false;
    m_dropping = false;
}

bool CH264AccessUnits::Next(const uint8_t** data, size_t* length)
{
    if (m_readyCount == 0)
        return false;
    m_handed.swap(m_ready[0]);
    m_ready[0].swap(m_ready[1]);
    m_ready[1].clear();
    --m_readyCount;
    *data = m_handed.data();
    *length = m_handed.size();
    return true;
}
