// H.264 parameter sets kept by the decoders: copies in start-code form, and the picture size
// and cropping read from a sequence parameter set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/PictureLimits.h"

enum H264NalType : int {
    kNalSlice = 1,
    kNalPartitionA = 2,
    kNalIDR = 5,
    kNalSEI = 6,
    kNalSPS = 7,
    kNalPPS = 8,
    kNalAUD = 9,
    kNalSTAPA = 24,
    kNalFUA = 28,
};

// Bytes of the start code (00 00 01 or 00 00 00 01) at data, 0 when there is none.
size_t StartCodeLength(const uint8_t* data, size_t length);

// Copy of a NAL unit: the requested start code (3 or 4 bytes), then the unit without its own.
std::vector<uint8_t> CopyNalWithStartCode(const uint8_t* nal, size_t length, int startCodeLength);

// first_mb_in_slice of a coded slice (NAL types 1, 2 and 5), given from its NAL header on
// without a start code; -1 when the unit is no such slice or ends inside the field.
int64_t FirstMbInSlice(const uint8_t* nal, size_t length);

class CH264_SPS {
public:
    // nal: a sequence parameter set with a 3- or 4-byte start code or none.
    CH264_SPS(const uint8_t* nal, size_t length, int startCodeLength);

    // The unit parsed up to its frame cropping fields within its own bytes, and the size is
    // within kVideoMaxSide.
    bool IsValid() const { return m_valid; }

    const std::vector<uint8_t>& Data() const { return m_data; }
    // Macroblock sizes (16 per macroblock, doubled for field pictures), not reduced by the crop.
    int width = 0;
    int height = 0;
    // Cropping offsets times 2, in pixels.
    int cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    int id = 0;  // seq_parameter_set_id (0 to 31)
    // chroma_format_idc (0 grey, 1 4:2:0, 2 4:2:2, 3 4:4:4) and the larger sample depth.
    int chromaFormat = 1;
    int bitDepth = 8;

private:
    std::vector<uint8_t> m_data;
    bool m_valid = false;
};

class CH264_PPS {
public:
    CH264_PPS(const uint8_t* nal, size_t length, int startCodeLength)
        : m_data(CopyNalWithStartCode(nal, length, startCodeLength))
    {
    }
    const std::vector<uint8_t>& Data() const { return m_data; }

private:
    std::vector<uint8_t> m_data;
};
