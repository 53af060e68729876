// The session's route table as the main window builds it: every owner adds its rows in its
// own file; ids whose owner is not built yet are listed here once, each under that owner.
#include "ui/AnimBatch.h"
#include "ui/FileTransfer.h"
#include "ui/FontMessages.h"
#include "ui/MainWnd.h"
#include "ui/SessionMessageIds.h"
#include "ui/TextEntrySession.h"
#include "ui/StreamServerWiring.h"

#include <vector>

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
    AddNotBuiltRoutes();
}

int CMainWnd::SaveFileOffer(int transferId, const CKTString& ext) { return m_files->SaveFileOffer(transferId, ext); }

void CMainWnd::AddNotBuiltRoutes()
{
    struct Group {
        const char* owner;
        std::vector<int> ids;
    };
    // Owners still to come list their ids here, each under its owner; every id of the
    // dispatch table has its owner now.
    static const std::vector<Group> kWaiting = {};
    for (const Group& group : kWaiting)
        for (const int id : group.ids)
            m_routes.AddNotBuilt(id, group.owner);
}
