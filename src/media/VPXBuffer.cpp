/*
 * Rebuilds VP8 frames from fragments that may come out of order or repeated. CVPXBuffer picks one
 * of two slots by frame number, and CVPXFrame copies the bytes into place and marks them in a
 * bitmap. The fragment flagged as last sets the frame's length; once that many distinct bytes are
 * there, the frame is handed out, once.
 */
#include "media/VPXBuffer.h"

#include <algorithm>
#include <cstring>

#include "foundation/ByteReader.h"
#include "foundation/Debug.h"

bool ReadVPXFragmentHeader(const uint8_t* data, size_t size, VPXFragmentHeader* out)
{
    CByteReader r(data, size);
    VPXFragmentHeader h;
    h.frameNumber = r.LE16();
    h.length = r.LE16();
    h.offset = r.LE32();
    h.flags = r.LE32();
    // One check covers all four reads, and *out is not touched when the header is short.
    if (r.Failed())
        return false;
    *out = h;
    return true;
}

CVPXFrame::CVPXFrame() : m_buffer(kBufferSize), m_have((kBufferSize + 7) / 8) {}

void CVPXFrame::Reset(int frameNumber)
{
    // Old picture bytes stay in m_buffer; clearing the bits is enough, as only bytes marked again
    // count.
    std::fill(m_have.begin(), m_have.end(), 0);
    m_expected = 0;
    m_received = 0;
    m_frameNumber = frameNumber;
    m_handedOut = false;
}

void CVPXFrame::AddFragment(int frameNumber, uint32_t offset, const uint8_t* data, size_t payloadSize,
                            uint32_t length, bool last)
{
    if (frameNumber != m_frameNumber)
        Reset(frameNumber);
    // Summed in 64 bits: in 32, an offset of 0xffffffff with length 2 would wrap to 1 and pass the
    // limit.
    const uint64_t end = uint64_t(offset) + length;
    if (length > payloadSize || end > kMaxFrameEnd) {
        LogDebug("VP8 fragment of frame %d refused: %u bytes at %u (%zu in the packet)", frameNumber, unsigned(length),
                 unsigned(offset), payloadSize);
        return;
    }
    // Once the end is known nothing may lie beyond it, so the count is of the frame's own bytes.
    if (m_expected != 0 && end > m_expected) {
        LogDebug("VP8 fragment of frame %d refused: ends at %llu past the frame's end %zu", frameNumber,
                 static_cast<unsigned long long>(end), m_expected);
        return;
    }
    if (length)
        std::memcpy(m_buffer.data() + offset, data, length);
    for (size_t i = offset; i < end; ++i) {
        // Byte 10 is bit 2 of m_have[1].
        const uint8_t bit = uint8_t(1u << (i & 7));
        if (!(m_have[i >> 3] & bit)) {
            m_have[i >> 3] |= bit;
            ++m_received;
        }
    }
    if (last && m_expected == 0) {
        m_expected = size_t(end);
        // Earlier fragments may have been counted beyond this end: with bytes 100 to 199 held and
        // an end of 150, only those below 150 may count.
        m_received = 0;
        for (size_t i = 0; i < m_expected; ++i)
            m_received += (m_have[i >> 3] >> (i & 7)) & 1;
    }
}

bool CVPXFrame::TakeComplete()
{
    if (m_handedOut || !IsComplete())
        return false;
    m_handedOut = true;
    return true;
}

CVPXBuffer::CVPXBuffer()
{
    m_frames[0] = std::make_unique<CVPXFrame>();
    m_frames[1] = std::make_unique<CVPXFrame>();
}

CVPXFrame* CVPXBuffer::AddFragment(const VPXFragmentHeader& header, const uint8_t* payload, size_t payloadSize)
{
    const int n = header.frameNumber;
    CVPXFrame* target;
    if (m_frames[0]->GetFrameNumber() == n) {
        target = m_frames[0].get();
    } else if (m_frames[1]->GetFrameNumber() == n) {
        target = m_frames[1].get();
    } else {
        // The older frame is the one further behind n, frame numbers wrapping at 65536; an
        // unused frame counts as oldest.
        auto behind = [n](const CVPXFrame& f) {
            return f.GetFrameNumber() < 0 ? 0x10000 : (n - f.GetFrameNumber()) & 0xffff;
        };
        // For n = 2 with frames 65535 and 1 held, the distances are 3 and 1, so 65535 is replaced.
        // A tie takes the first slot.
        target = behind(*m_frames[1]) > behind(*m_frames[0]) ? m_frames[1].get() : m_frames[0].get();
    }
    target->AddFragment(n, header.offset, payload, payloadSize, header.length, (header.flags & kVPXLastFragment) != 0);
    return target->TakeComplete() ? target : nullptr;
}
