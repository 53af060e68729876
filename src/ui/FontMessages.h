// The session's font messages: the controller's volumes and font choice (20156), a downloaded
// font file's chunks (8301), the bitmap font set (20123) and the text-width query (20131).
// Every replacement of the process-wide font server happens here, under the main window's
// draw lock, because the render thread draws text with it.
#pragma once

#include "ui/ChunkedFile.h"

class CKTMSG;
class CKTMSGReader;
class CMainWnd;
class CRouteTable;

class CFontMessages {
public:
    explicit CFontMessages(CMainWnd& wnd) : m_wnd(wnd) {}
    void AddRoutes(CRouteTable& table);

    void OnFontChoice(CKTMSGReader* msg);
    void OnFontChunk(CKTMSGReader* msg);
    void OnBitmapFontChunk(CKTMSGReader* msg);
    void OnTextWidths(CKTMSGReader* msg);

private:
    // Texts are prepared again with the new server (state bits of every surf).
    void RerenderTexts();

    CMainWnd& m_wnd;
    CChunkedFile m_bitmapFont;
};
