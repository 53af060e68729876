// Bodies of the floor-plan fuzz targets, shared with the test that replays found inputs.
#pragma once

#include <cstddef>
#include <cstdint>

// Byte 0 picks the class, bytes 1-2 a version (1200 + n % 294), byte 3 bit 0 the list flag;
// the rest is an archive, loaded at 1493 and at that version, then every geometry built.
int FuzzPlanEntity(const uint8_t* data, size_t size);
// Byte 0 bit 0 is the list flag and bits 1-2 the sort quadrant; the rest is a layout message.
int FuzzPlanLayout(const uint8_t* data, size_t size);
