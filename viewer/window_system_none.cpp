// SPDX-License-Identifier: MIT
// Window systems other than X11 have no WM_CLASS (see window_system.h).
#include "viewer/window_system.h"

void nameWindowClass() {}
