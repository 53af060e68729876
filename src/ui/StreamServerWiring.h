// The main window's side of the local stream server: its camera requests, its route row
// (20162) and the sub-types of 20300 it takes.
#pragma once

#include "media/RTSPServer.h"

class CMainWnd;
class CRouteTable;
class CKTMSGReader;

// The server's camera requests go to the main window, which hands them to the shell.
class CMainWndCameraControl : public CStreamCameraControl {
public:
    explicit CMainWndCameraControl(CMainWnd& wnd) : m_wnd(wnd) {}
    void StartCamera(int cameraNumber) override;
    void StopCamera() override;

private:
    CMainWnd& m_wnd;
};

// The server of a main window, its camera control and its installation as the process-wide
// server and the camera frame sink; removed in the reverse order.
struct StreamServerHolder {
    std::unique_ptr<CMainWndCameraControl> camera;
    std::unique_ptr<CRTSPServer> server;
    void Create(CMainWnd& wnd, CClientAudioPlayer* player);
    void Destroy();
};

void AddStreamServerRoutes(CRouteTable& t, CRTSPServer* server);
// Message 20300 with surface id 0, the cursor after the sub-type: true when the server took it.
bool RouteStreamServerSubType(CRTSPServer* server, int subType, CKTMSGReader* msg);
