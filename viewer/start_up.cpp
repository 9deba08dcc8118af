#include "viewer/start_up.h"

#include <GL/freeglut.h>

#include "viewer/window_system.h"

void openWindow(int& argc, char** argv, const char* title) {
  // Position and size go before glutInit, so that the toolkit's -geometry
  // option overrides them.
  glutInitWindowPosition(0, 0);
  glutInitWindowSize(initialWidth, initialHeight);
  // A -geometry that gives a position but no size must still get this size;
  // the toolkit would take a size of nothing from it.
  completeGeometryOptions(argc, argv, initialWidth, initialHeight);
  glutInit(&argc, argv);
  // Single-buffered RGBA with depth: each frame is flushed straight into
  // the window.
  glutInitDisplayMode(GLUT_RGB | GLUT_SINGLE | GLUT_DEPTH);
  glutCreateWindow(title);
  nameWindowClass();
}
