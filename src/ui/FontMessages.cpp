#include "ui/FontMessages.h"

#include "foundation/Debug.h"
#include "foundation/KTString.h"
#include "foundation/TempDir.h"
#include "graphics/FontServer.h"
#include "graphics/text/FontSelect.h"
#include "graphics/text/PlatformFontServer.h"
#include "link/KTMSG.h"
#include "ui/MainWnd.h"
#include "ui/RouteTable.h"
#include "ui/SessionMessageIds.h"

#include <cstring>
#include <memory>

void CFontMessages::AddRoutes(CRouteTable& t)
{
    const char* owner = "fonts";
    t.Add(SessionMsg::kFontChoice, owner, [this](CKTMSGReader* m) { OnFontChoice(m); });
    t.Add(SessionMsg::kFontFileChunk, owner, [this](CKTMSGReader* m) { OnFontChunk(m); });
    t.Add(SessionMsg::kBitmapFontChunk, owner, [this](CKTMSGReader* m) { OnBitmapFontChunk(m); });
    t.Add(SessionMsg::kTextWidths, owner, [this](CKTMSGReader* m) { OnTextWidths(m); });
}

void CFontMessages::RerenderTexts() { m_wnd.SetStateBitsRecursive(0x10200); }

void CFontMessages::OnFontChoice(CKTMSGReader* msg)
{
    // Cut short, what is missing reads as 0 or empty: a byte sum of 0 chooses the platform's
    // text engine.
    const int mainVolume = msg->GetInt32();
    const int secondVolume = msg->GetInt32();
    msg->GetString();
    msg->GetInt32();
    CKTString name = msg->GetString();
    const uint32_t sum = msg->GetUInt32();
    if (msg->HasReadError())
        LogMessage("font choice: message cut short, taken with zeros\n");
    m_wnd.m_mainVolume = mainVolume;
    m_wnd.m_secondVolume = secondVolume;
    CKTString path(KT_NARROW);
    // The name must be a plain file of the temporary directory.
    if (sum != 0 && !GetTempFilePath(name.GetNarrow(), &path)) {
        LogMessage("font choice: file name refused\n");
        return;
    }
    // Summed before the draw lock is taken, as it reads the whole file (once for each path,
    // size and modification time).
    const uint32_t fileSum = sum != 0 ? SumFileBytes(name.GetNarrow()) : 0;
    {
        CScopedLock hold(m_wnd.m_drawLock);
        int rerender = 0;
        g_pFontServer = OnFontAnnouncement(g_pFontServer, sum ? name.GetNarrow() : "", sum, fileSum, &rerender);
        m_wnd.m_fontServerKind = g_pFontServer ? g_pFontServer->m_kind : 0;
        if (rerender)
            RerenderTexts();
    }
    // The font chosen (the one "font.config" names) is the newest of the store: the next
    // downloads remove older ones first.
    if (sum != 0 && fileSum == sum)
        AddToFontStore(name.GetNarrow());
}

void CFontMessages::OnFontChunk(CKTMSGReader* msg)
{
    if (!g_pFontServer || !g_pFontServer->OnFontData(msg))
        return;
    CKTString written(g_pFontServer->GetDownloadPath());
    {
        CScopedLock hold(m_wnd.m_drawLock);
        g_pFontServer = ReplaceWithDownloadedFont(g_pFontServer);
        m_wnd.m_fontServerKind = g_pFontServer ? g_pFontServer->m_kind : 0;
        RerenderTexts();
    }
    // The store keeps the newest fonts within its bounds, this one (now in use) always.
    if (written.ToNarrow()) {
        const char* slash = std::strrchr(written.GetNarrow(), '/');
        AddToFontStore(slash ? slash + 1 : written.GetNarrow());
    }
    for (int v : {0, 1}) {
        CKTMSG ready(0, SessionMsg::kFontReady, 4);
        ready.AddInt32(v);
        m_wnd.Send(&ready);
    }
}

void CFontMessages::OnBitmapFontChunk(CKTMSGReader* msg)
{
    CChunkedFile& f = m_bitmapFont;
    FileChunk c;
    if (!ReadFileChunk(msg, f, uint32_t(kMaxFontFileSize), "bitmap font", &c)) {
        f.Abort();
        return;
    }
    if (!f.IsOpen()) {
        CKTString path = GetBitmapFontPath();
        if (path.IsEmpty() || c.offset != 0 || !f.Open(path.GetNarrow())) {
            LogMessage("bitmap font: cannot start the file\n");
            return;
        }
    }
    if (!f.Write(c.data, c.length)) {
        LogMessage("bitmap font: write failed, set dropped\n");
        f.Abort();
        return;
    }
    if (uint64_t(c.offset) + uint32_t(c.length) < c.total)
        return;
    if (!f.Finish()) {
        LogMessage("bitmap font: cannot put the set in place\n");
        return;
    }
    CScopedLock hold(m_wnd.m_drawLock);
    if (g_pFontServer)
        g_pFontServer->ClearFonts();
    delete g_pFontServer;
    g_pFontServer = CreateBitmapFontServer();
    m_wnd.m_fontServerKind = dynamic_cast<CmacFontServer*>(g_pFontServer) ? 1 : 2;
    RerenderTexts();
    m_wnd.RequestRedraw();
}

void CFontMessages::OnTextWidths(CKTMSGReader* msg)
{
    // Cut short, what is missing reads as 0 and the strings as empty (width 0). Every string
    // takes at least its 4-byte length word: a count beyond that is refused, as the reply would
    // be made of nothing.
    const int a = msg->GetInt32(), b = msg->GetInt32(), size = msg->GetInt32(), count = msg->GetInt32();
    if (count < 0 || count > msg->GetRemaining() / 4) {
        LogMessage("text widths: count %d refused\n", count);
        return;
    }
    CKTMSG reply(0, SessionMsg::kTextWidths, 12 + 4 * count);
    reply.AddInt32(a);
    reply.AddInt32(b);
    reply.AddInt32(count);
    std::unique_ptr<CmacFontServer> platform;
    {
        CScopedLock hold(m_wnd.m_drawLock);
        for (int i = 0; i < count; ++i) {
            CKTString s = msg->GetString();
            int w = g_pFontServer ? g_pFontServer->GetTextExtent(size, s, 1).width : 0;
            if (w == 0 && !s.IsEmpty()) {
                if (!platform)
                    platform.reset(new CmacFontServer());
                w = platform->GetTextExtent(size, s, 1).width;
            }
            reply.AddInt32(w);
        }
    }
    if (msg->HasReadError())
        LogMessage("text widths: strings cut short, measured as empty\n");
    // Sent after the draw lock: a large reply may wait for room in the send queue, which holds
    // the link's thread back from reading more but never the window.
    m_wnd.Send(&reply);
}
