// One fuzz input into the camera's Motion-JPEG or VP8 packet path: a selector byte (bit 0: VP8),
// then RTP packets, each uint16 length (little-endian) and its bytes.
#pragma once

#include <cstddef>
#include <cstdint>

int FuzzCameraPackets(const uint8_t* data, size_t size);
// The pictures the packets gave.
int CameraPacketPictures(const uint8_t* data, size_t size);
