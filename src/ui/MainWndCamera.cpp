// The desktop camera the stream server serves: the shell opens and closes it through its bridge.
#include "ui/MainWnd.h"
#include "ui/MainWndShell.h"

void CMainWnd::StartCamera()
{
    if (MainWndShell().startCamera)
        MainWndShell().startCamera(m_shellBridge, m_cameraSize, m_cameraOffset, m_cameraPositions);
}

void CMainWnd::StopCamera()
{
    if (MainWndShell().stopCamera)
        MainWndShell().stopCamera(m_shellBridge);
}
