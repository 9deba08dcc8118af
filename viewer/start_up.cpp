// SPDX-License-Identifier: MIT
#include "viewer/start_up.h"

#include <GL/freeglut.h>

#include "viewer/animation.h"
#include "viewer/camera.h"
#include "viewer/geometry_option.h"
#include "viewer/input.h"
#include "viewer/scene.h"
#ifndef _WIN32
#include "viewer/window_class.h"
#endif

void openWindow(int& argc, char** argv, const char* title) {
  // Position and size go before glutInit, so that the toolkit's -geometry
  // option overrides them.
  glutInitWindowPosition(0, 0);
  glutInitWindowSize(initialWidth, initialHeight);
  // A -geometry whose width or height is missing, zero or beyond what X
  // can hold gets this size instead; the toolkit would ask for a window of
  // no size.
  completeGeometryOptions(argc, argv, initialWidth, initialHeight);
  glutInit(&argc, argv);
  // Single-buffered RGBA with depth: each frame is flushed straight into
  // the window.
  glutInitDisplayMode(GLUT_RGB | GLUT_SINGLE | GLUT_DEPTH);
  glutCreateWindow(title);
#ifndef _WIN32
  nameWindowClass();
#endif
}

void registerCallbacks() {
  glutReshapeFunc(reshapeView);
  glutDisplayFunc(displayScene);
  // The first tick is armed before initScene sets the view state; it cannot
  // fire before the event loop runs, and initScene comes first.
  glutTimerFunc(timerDelayMs, animationTick, 0);
  glutKeyboardFunc(handleKeyboard);
  glutSpecialFunc(handleSpecialKey);
  glutMouseFunc(handleMouse);
}
