// What the main window's own files share: the shell bridge installed by the shell, and the
// GL error check after set-up steps.
#pragma once

#include "ui/MainWnd.h"

const MainWndShellBridge& MainWndShell();
// Logs a pending GL error.
void CheckGL();
