// Reading the records of per-record messages: the shared steps of the session's handlers.
#pragma once

#include "foundation/Debug.h"
#include "foundation/KTRect.h"
#include "link/KTMSG.h"

// Past the end of a message every value reads as 0 (strings as empty), and a record cut short
// acts on those zeros. What names its target must come whole, though: an id read as 0 names
// something the controller did not (surface 0 is the main window).

// True (and a trace line) when the id just read did not come whole: nothing is done with the
// record, and the rest of the message is dropped.
inline bool IdCutShort(CKTMSGReader* m, const char* what)
{
    if (!m->HasReadError())
        return false;
    LogMessage("message %d: %s record without its whole id, rest dropped\n", m->GetMsgId(), what);
    return true;
}

// True (and a trace line) when a record ran past the end: it was taken with zeros for what it
// lacks, and nothing more of the message can be read.
inline bool TakenWithZeros(CKTMSGReader* m, const char* what)
{
    if (!m->HasReadError())
        return false;
    LogMessage("message %d cut short in %s: taken with zeros, rest dropped\n", m->GetMsgId(), what);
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
