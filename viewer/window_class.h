// SPDX-License-Identifier: MIT
// The window's class, which X11 window managers and docks match with the
// desktop entry. Only X11 has one: freeglut's Windows code registers a class
// of its own, which the program cannot rename, so this is built for X11 alone.
#pragma once

// The class the viewer's window carries in WM_CLASS; the desktop entry's
// StartupWMClass names the same, so that docks and task bars match the two.
inline constexpr const char* windowClassName = "teapot-viewer";

// Sets WM_CLASS on the window whose rendering context is current.
void nameWindowClass();
