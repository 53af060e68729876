// Shared helpers of the UI tests: building controller messages and creation records, catching
// what the UI sends, and a main window on the headless GL harness.
#pragma once

#include "graphics/gl_harness.h"
#include "link/KTMSG.h"
#include "ui/MainWnd.h"
#include "ui/SurfAnimation.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct SentMessage {
    int msgId;
    std::vector<int> ints;
};

// Catches every message the UI sends, as int32 fields.
class SendCatcher {
public:
    SendCatcher() { SetUiSendHook(&SendCatcher::Hook, this); }
    ~SendCatcher() { SetUiSendHook(nullptr, nullptr); }
    std::vector<SentMessage> Of(int id)
    {
        std::lock_guard<std::mutex> l(m_lock);
        std::vector<SentMessage> out;
        for (const SentMessage& m : m_sent)
            if (m.msgId == id)
                out.push_back(m);
        return out;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_sent.clear();
    }

private:
    static void Hook(const CKTMSG* msg, void* ctx)
    {
        SendCatcher* self = static_cast<SendCatcher*>(ctx);
        CKTMSG copy(*msg);
        copy.Rewind();
        SentMessage s{copy.GetMsgId(), {}};
        while (copy.GetRemaining() >= 4)
            s.ints.push_back(copy.GetInt32());
        if (copy.GetRemaining() > 0)
            s.ints.push_back(copy.GetByte());
        std::lock_guard<std::mutex> l(self->m_lock);
        self->m_sent.push_back(s);
    }
    std::mutex m_lock;
    std::vector<SentMessage> m_sent;
};

// A creation record with 32-bit rectangles.
struct SurfRecord {
    int id = 0;
    int type = 1;
    int alpha = 255;
    CKTRect r0, r1;
    uint32_t style = 0;
    int colour0 = 0, colour1 = 0, radius = 0;
    int extra = 0;  // feather (41) or corner mask (47)
    std::vector<SurfRecord> children;
    bool hasView = false;
    CKTRect view{0, 0, 1000, 1000};
    // Version bits 0x2, 0x4 and 0x8 of the record (0x1 is the wide-rectangle bit).
    int version = 0;
    // The class's property record, for types other than the rectangles.
    std::function<void(CKTMSG&)> props;
};

inline void WriteRecord(CKTMSG& m, const SurfRecord& r)
{
    uint32_t flags = uint32_t(r.type & 0xff) | (uint32_t(r.children.size() & 0x3ff) << 8) |
                     (uint32_t(r.alpha & 0xff) << 20) | 0x10000000u | (uint32_t(r.version & 0xe) << 28);
    if (r.hasView)
        flags |= 0x40000u;
    m.AddInt32(r.id);
    m.AddUInt32(flags);
    m.AddRect(r.r0);
    m.AddRect(r.r1);
    if (r.hasView) {
        m.AddInt16(r.view.x);
        m.AddInt16(r.view.y);
        m.AddInt16(r.view.dx);
        m.AddInt16(r.view.dy);
    }
    m.AddUInt32(r.style);
    if (r.type == 1 || r.type == 41 || r.type == 47) {
        m.AddColor24(r.colour0);
        m.AddColor24(r.colour1);
        m.AddByte(r.radius);
        if (r.type != 1)
            m.AddInt32(r.extra);
    } else if (r.props) {
        r.props(m);
    }
    for (const SurfRecord& c : r.children)
        WriteRecord(m, c);
}

// A message of `records` records (the header's sink id carries the count).
inline std::unique_ptr<CKTMSG> RecordMessage(int id, int records)
{
    return std::unique_ptr<CKTMSG>(new CKTMSG(records - 1, id, 64));
}

inline std::unique_ptr<CKTMSG> CreateMessage(int parent, const SurfRecord& r, int id = 20114)
{
    auto m = RecordMessage(id, 1);
    m->AddInt32(parent);
    WriteRecord(*m, r);
    return m;
}

inline SurfRecord Rect(int id, CKTRect r, int colour, uint32_t style = 0)
{
    SurfRecord s;
    s.id = id;
    s.r0 = s.r1 = r;
    s.colour0 = s.colour1 = colour;
    s.style = style;
    return s;
}

// A widget record of any type with its property record written by props.
inline SurfRecord Widget(int id, int type, CKTRect r, uint32_t style, std::function<void(CKTMSG&)> props)
{
    SurfRecord s;
    s.id = id;
    s.type = type;
    s.r0 = s.r1 = r;
    s.style = style;
    s.props = std::move(props);
    return s;
}

// A main window of w x h on the headless GL harness, made current on the calling thread, which
// becomes its render thread; null when no context can be made (CGLHarness::Error says why).
inline std::unique_ptr<CMainWnd> StartTestWindow(CGLHarness** harness, int w, int h)
{
    *harness = CGLHarness::Get(w, h);
    if (!*harness || !(*harness)->MakeCurrent())
        return nullptr;
    g_currentLayout = 0;
    return std::unique_ptr<CMainWnd>(new CMainWnd(nullptr, 7, w, h, w, h, 1));
}

// A settable clock for the animation tests.
struct TestClock {
    static UiTime now;
    static UiTime Get() { return now; }
    static void SetMs(uint32_t ms) { now = UiTime{1000000u + ms / 1000u, (ms % 1000u) * 1000u}; }
    static uint32_t Ms() { return (now.sec - 1000000u) * 1000u + now.usec / 1000u; }
};
