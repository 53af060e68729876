/*
 * Ties the local stream server to one main window, installing it process-wide and as camera frame
 * sink. Camera requests go from the server through CMainWndCameraControl to the window; control
 * messages come in by the route row or RouteStreamServerSubType.
 */
#include "ui/StreamServerWiring.h"

#include "foundation/Debug.h"
#include "link/MsgReader.h"
#include "media/CameraFrame.h"
#include "ui/MainWnd.h"
#include "ui/RouteTable.h"
#include "ui/SessionMessageIds.h"

void CMainWndCameraControl::StartCamera(int) { m_wnd.StartCamera(); }
void CMainWndCameraControl::StopCamera() { m_wnd.StopCamera(); }

void StreamServerHolder::Create(CMainWnd& wnd, CClientAudioPlayer* player)
{
    // The server gets a plain pointer to the camera control, so Destroy clears that pointer and
    // frees the server before the control.
    camera = std::make_unique<CMainWndCameraControl>(wnd);
    server = std::make_unique<CRTSPServer>(player);
    server->SetCameraControl(camera.get());
    SetRTSPServer(server.get());
    SetCameraFrameSink(server.get());
}

void StreamServerHolder::Destroy()
{
    if (!server)
        return;
    // Waits for a frame being delivered: none reaches the server after this.
    SetCameraFrameSink(nullptr);
    server->SetCameraControl(nullptr);
    server->Shutdown();
    // A different server may have been installed meanwhile; that one stays.
    if (GetRTSPServer() == server.get())
        SetRTSPServer(nullptr);
    server.reset();
    camera.reset();
}

void AddStreamServerRoutes(CRouteTable& t, CRTSPServer* server)
{
    // The handler keeps the plain pointer, so the server must live as long as this row can be
    // called.
    t.Add(SessionMsg::kEchoCancelMode, "local stream server", [server](CKTMSGReader* msg) {
        // Cut short, what is missing reads as 0.
        const int mode = msg->GetInt32(), parameter = msg->GetInt32();
        if (server)
            server->SetEchoCancelMode(mode, parameter);
    });
}

bool RouteStreamServerSubType(CRTSPServer* server, int subType, CKTMSGReader* msg)
{
    switch (subType) {
    case CRTSPServer::kAttachVideo:
    case CRTSPServer::kDetachVideo:
    case CRTSPServer::kAttachAudio:
    case CRTSPServer::kDetachAudio:
    case CRTSPServer::kPeerControl:
        // These sub-types count as taken even without a server.
        if (server && msg)
            server->OnControlMessage(subType, *msg);
        return true;
    default:
        return false;
    }
}
