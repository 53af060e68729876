// Reassembly of VP8 frames from the viewer's own fragment packets: the 12-byte fragment
// header (little-endian) after the RTP header, then the fragment's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

inline constexpr size_t kVPXFragmentHeaderSize = 12;
inline constexpr uint32_t kVPXLastFragment = 0x1;

struct VPXFragmentHeader {
    uint16_t frameNumber = 0;
    uint16_t length = 0;
    uint32_t offset = 0;
    uint32_t flags = 0;  // kVPXLastFragment; 2, 4, 8: picture rotated 90, 180, 270 degrees
};

// False when fewer than kVPXFragmentHeaderSize bytes are given.
bool ReadVPXFragmentHeader(const uint8_t* data, size_t size, VPXFragmentHeader* out);

class CVPXFrame {
public:
    static constexpr size_t kBufferSize = 200000;
    // Fragments must end at or before this byte.
    static constexpr uint64_t kMaxFrameEnd = 199999;

    CVPXFrame();

    // Starts over when frameNumber is another frame's. Refuses a placement past kMaxFrameEnd
    // or a length beyond the payload given; bytes already received are not counted again.
    void AddFragment(int frameNumber, uint32_t offset, const uint8_t* data, size_t payloadSize, uint32_t length,
                     bool last);
    // Every byte up to the last fragment's end is there.
    bool IsComplete() const { return m_expected != 0 && m_received >= m_expected; }
    // True once: the first call after the frame became complete.
    bool TakeComplete();

    int GetFrameNumber() const { return m_frameNumber; }
    const uint8_t* GetData() const { return m_buffer.data(); }
    size_t GetLength() const { return m_expected; }

private:
    void Reset(int frameNumber);

    std::vector<uint8_t> m_buffer;
    std::vector<uint8_t> m_have;  // one bit per byte received
    size_t m_expected = 0;        // 0: last fragment not seen yet
    size_t m_received = 0;
    int m_frameNumber = -1;       // -1: holds nothing
    bool m_handedOut = false;
};

// Two frames in flight: a fragment of a new frame number reuses the older of the two.
class CVPXBuffer {
public:
    CVPXBuffer();
    // The frame this fragment completed (valid until the next call), or null.
    CVPXFrame* AddFragment(const VPXFragmentHeader& header, const uint8_t* payload, size_t payloadSize);

private:
    std::unique_ptr<CVPXFrame> m_frames[2];
};
