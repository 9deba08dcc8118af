// SPDX-License-Identifier: MIT
// Opening the viewer's window and handing it the viewer's callbacks: the one
// start-up that the program, the in-process tests and the benchmarks share,
// so that the window they draw into and what it calls cannot drift apart.
#pragma once

inline constexpr int initialWidth = 640;   // pixels
inline constexpr int initialHeight = 480;  // pixels
inline constexpr const char* windowTitle = "GLUT test";

// Initialises the toolkit with the command line, which it may shorten by the
// options it takes, and opens the window: 640 x 480 at the top-left corner
// unless -geometry says otherwise, single-buffered RGBA with a depth buffer,
// with the given title and the viewer's window class. The window's rendering
// context is current afterwards; no callback is registered yet.
void openWindow(int& argc, char** argv, const char* title = windowTitle);

// Registers the viewer's callbacks with the current window: reshape, display,
// the first animation tick (armed for timerDelayMs from now, as every later
// tick is, so that the swing keeps one pace from its first step), keyboard,
// special keys, mouse. The view state is left alone: initScene comes after
// this, before the event loop.
void registerCallbacks();
