// The payload of message 20132 that asks for a text entry, shared by the text entry tests.
#pragma once

#include "foundation/KTString.h"
#include "link/KTMSG.h"

// The header's part of 20132: tag, caption, initial text, icon, close-key icon, images a, b.
inline void WriteEntryPayload(CKTMSG& m, int tag, const char* caption, const CKTString& initial, int icon = 5)
{
    m.AddInt32(tag);
    m.AddString(caption);
    m.AddString(initial);
    m.AddInt32(icon);
    m.AddInt32(6);
    m.AddInt32(7);
    m.AddInt32(8);
}
