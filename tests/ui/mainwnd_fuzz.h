// One fuzz input into a new main window on the headless GL harness. Each message of the input:
// uint16 message id (reduced onto the ids the window handles), int16 sink id (the record count),
// uint16 payload length, payload.
#pragma once

#include <cstddef>
#include <cstdint>

int FuzzMainWnd(const uint8_t* data, size_t size);
