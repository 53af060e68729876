// Helpers of the image-store and text surface tests: creation records of image surfs and a
// main window on the headless GL harness with a graphic store of its own and the FreeType
// font server on a real font.
#pragma once

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "graphics/FontServer.h"
#include "graphics/text/FTFontServer.h"
#include "graphics/text_util.h"
#include "ui/GraphicStore.h"
#include "ui/gl_window_test_util.h"
#include "ui/ui_test_util.h"

// The head of a creation record with 32-bit rectangles, opaque.
inline void WriteSurfHead(CKTMSG& m, int id, int type, const CKTRect& r, uint32_t style, int children = 0)
{
    m.AddInt32(id);
    m.AddUInt32(uint32_t(type) | (uint32_t(children) << 8) | (255u << 20) | 0x10000000u);
    m.AddRect(r);
    m.AddRect(r);
    m.AddUInt32(style);
}

// A type 2 / 42 image surf showing a stored image; type 42 adds four corner colours.
inline std::unique_ptr<CKTMSG> ImageSurf(int id, int type, const CKTRect& r, int imageId, uint32_t style = 0,
                                         const int* colours = nullptr)
{
    auto m = RecordMessage(20114, 1);
    m->AddInt32(0);
    WriteSurfHead(*m, id, type, r, style);
    m->AddInt32(imageId);
    m->AddInt32(imageId);
    if (type == 42)
        for (int i = 0; i < 4; ++i)
            m->AddColor24(colours ? colours[i] : 0xFFFFFF);
    return m;
}

// DejaVu Sans through the FreeType server as the window's font server (the window deletes it
// with itself); false when the font is not installed.
inline bool UseDejaVuSans()
{
    const std::string font = FindFontFile("DejaVu Sans");
    if (font.empty())
        return false;
    CFT_FontServer* ft = new CFT_FontServer();
    ft->SetFont(font.c_str());
    delete g_pFontServer;
    g_pFontServer = ft;
    return true;
}

// The shared harness window, made current directly and with the FreeType font server.
class FontWindowTest : public GLWindowTest {
protected:
    static constexpr int kW = 256, kH = 256;
    void SetUp() override
    {
        harness = CGLHarness::Get(kW, kH);
        ASSERT_NE(nullptr, harness) << CGLHarness::Error();
        harness->MakeCurrent();
        g_currentLayout = 0;
        savedStore = g_pGraphicStore;
        g_pGraphicStore = new CGraphicStore();
        wnd.reset(new CMainWnd(nullptr, 7, kW, kH, kW, kH, 1));
        // The FreeType server keeps whole lines (for the marquee) and renders texts below a
        // text root into the root's bitmap.
        ASSERT_TRUE(UseDejaVuSans());
    }
    void Dispatch(CKTMSG* m) { wnd->OnMessage(m); }
    template <typename T>
    T* Find(int id)
    {
        return dynamic_cast<T*>(wnd->FindById(id));
    }
    // The bounding box of pixels whose green is above a threshold, within rows y0..y1.
    CKTRect LitBox(int threshold, int y0 = 0, int y1 = kH)
    {
        std::vector<uint32_t> px = harness->ReadPixels(0, 0, kW, kH);
        int bx0 = kW, by0 = kH, bx1 = -1, by1 = -1;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < kW; ++x)
                if (PixG(px[size_t(y) * kW + x]) > threshold) {
                    bx0 = std::min(bx0, x);
                    bx1 = std::max(bx1, x);
                    by0 = std::min(by0, y);
                    by1 = std::max(by1, y);
                }
        return bx1 < 0 ? CKTRect(0, 0, 0, 0) : CKTRect(bx0, by0, bx1 - bx0 + 1, by1 - by0 + 1);
    }

    SendCatcher sent;
};
