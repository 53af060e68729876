// The UI's wall clock (seconds and microseconds) and its millisecond form, with a hook that
// tests use to step time exactly; also the one way surfaces send to the controller.
#pragma once

#include <cstdint>

class CKTMSG;

struct UiTime {
    uint32_t sec;
    uint32_t usec;
};

UiTime UiNow();
// seconds x 1000 + microseconds / 1000, kept as 32 bits.
inline uint32_t UiMs(const UiTime& t) { return t.sec * 1000u + t.usec / 1000u; }
inline uint32_t UiNowMs() { return UiMs(UiNow()); }

// Null restores the system clock.
void SetUiClock(UiTime (*clock)());

// Sends through the comm server when a link exists; tests may catch sends with the hook
// (which then gets them instead of the link). Returns 1 when the message went somewhere.
int UiSend(CKTMSG* msg);
void SetUiSendHook(void (*hook)(const CKTMSG* msg, void* ctx), void* ctx);
