// One fuzz input into a new main window on the headless GL harness. Each item of the input:
// uint16 selector, int16 sink id (the record count), uint16 payload length, payload. Selectors
// from 0xFF00 are pointer and pinch records (mainwnd_fuzz.cpp) at the payload's int16
// coordinates (window coordinates, from the bottom); 0xFE00 and 0xFE01 type the payload's
// uint16 as a character or a key; the others are reduced onto the ids the window handles.
#pragma once

#include <cstddef>
#include <cstdint>

int FuzzMainWnd(const uint8_t* data, size_t size);
