// Reading the records of per-record messages: the shared steps of the session's handlers.
#pragma once

#include "foundation/Debug.h"
#include "foundation/KTRect.h"
#include "link/KTMSG.h"

// True (and a trace line) when the message ran short: the rest is dropped.
inline bool Short(CKTMSGReader* m, const char* what)
{
    if (!m->HasReadError())
        return false;
    LogMessage("message %d cut short in %s: rest dropped\n", m->GetMsgId(), what);
    return true;
}

inline void ReadInts(CKTMSGReader* m, int* v, int n)
{
    for (int i = 0; i < n; ++i)
        v[i] = m->GetInt32();
}

// Four int16: x offset, y offset, x scale, y scale.
inline CKTRect ReadView16(CKTMSGReader* m)
{
    CKTRect vt;
    vt.x = m->GetInt16();
    vt.y = m->GetInt16();
    vt.dx = m->GetInt16();
    vt.dy = m->GetInt16();
    return vt;
}
