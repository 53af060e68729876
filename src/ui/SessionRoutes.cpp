// The session's route table as the main window builds it: every owner adds its rows in its
// own file.
#include "ui/AnimBatch.h"
#include "ui/FileTransfer.h"
#include "ui/FontMessages.h"
#include "ui/MainWnd.h"
#include "ui/SessionMessageIds.h"
#include "ui/TextEntrySession.h"
#include "ui/StreamServerWiring.h"

void CMainWnd::BuildRoutes()
{
    AddSessionRoutes();
    AddSurfaceTreeRoutes();
    AddCursorRoutes();
    AddAnimationBatchRoutes(m_routes, *this);
    CGraphicStore::AddRoutes(m_routes, this);
    m_fonts.reset(new CFontMessages(*this));
    m_fonts->AddRoutes(m_routes);
    m_files.reset(new CFileTransfer(*this));
    m_files->AddRoutes(m_routes);
    m_textEntry.reset(new CTextEntrySession(*this));
    m_textEntry->AddRoutes(m_routes);
    AddAudioRoutes();
    AddIntercomRoutes();
    AddStreamServerRoutes(m_routes, GetStreamServer());
}

int CMainWnd::SaveFileOffer(int transferId, const CKTString& ext) { return m_files->SaveFileOffer(transferId, ext); }
