// Files the controller offers (20134) and sends in chunks (20135): the user picks where the
// file goes through the shell's save prompt; it is written through a temporary file and put in
// place only when complete.
#pragma once

#include "ui/ChunkedFile.h"

class CKTMSG;
class CKTMSGReader;
class CKTString;
class CMainWnd;
class CRouteTable;

class CFileTransfer {
public:
    explicit CFileTransfer(CMainWnd& wnd) : m_wnd(wnd) {}
    void AddRoutes(CRouteTable& table);

    // Asks the user where the offered file goes and opens it there; 1 (and 20209 sent) when
    // a transfer is open.
    int SaveFileOffer(int transferId, const CKTString& ext);
    void OnFileOffer(CKTMSGReader* msg);
    void OnFileChunk(CKTMSGReader* msg);

private:
    CMainWnd& m_wnd;
    CChunkedFile m_file;
};
