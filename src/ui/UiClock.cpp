/*
 * Gives the UI its time and its route for outgoing messages; a hook, when set, replaces the real
 * clock or the real connection.
 */
#include "ui/UiClock.h"

#include "foundation/Clock.h"
#include "link/KTMSG.h"
#include "link/KTServer.h"
#include "link/QuixConnection.h"

#include <atomic>

namespace {
// A test's UI clock; without one the UI reads the process's current clock.
std::atomic<UiTime (*)()> g_clock{nullptr};
std::atomic<void (*)(const CKTMSG*, void*)> g_sendHook{nullptr};
std::atomic<void*> g_sendCtx{nullptr};
}  // namespace

UiTime UiNow()
{
    if (UiTime (*clock)() = g_clock.load())
        return clock();
    ClockTime t = ClockNow();
    return UiTime{t.sec, t.usec};
}

void SetUiClock(UiTime (*clock)()) { g_clock = clock; }

int UiSend(CKTMSG* msg)
{
    if (!msg)
        return 0;
    if (void (*hook)(const CKTMSG*, void*) = g_sendHook.load()) {
        hook(msg, g_sendCtx.load());
        return 1;
    }
    CKTServer* server = GetKTServer();
    if (!server || !server->GetConnection())
        return 0;
    return server->Send(msg) > 0;
}

void SetUiSendHook(void (*hook)(const CKTMSG*, void*), void* ctx)
{
    // The context is stored before the hook, and UiSend loads them in the opposite order, so a
    // sender that sees a new hook does not pair it with the earlier context.
    g_sendCtx = ctx;
    g_sendHook = hook;
}
