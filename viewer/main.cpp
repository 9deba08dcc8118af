// teapot-viewer: a yellow wireframe teapot swinging along X above white
// axes with unit ticks.
//
// Keys:
//   Left / Right         orbit the camera round the Z axis
//   Up / Down            raise or lower the camera
//   Page Up / Page Down  move the camera away or nearer
//   r                    switch between the orbiting and a fixed camera
//   Escape, Q, q         quit
//
// The command line goes to the toolkit (for example -geometry, -display).
#include <GL/freeglut.h>

#include "viewer/animation.h"
#include "viewer/camera.h"
#include "viewer/input.h"
#include "viewer/scene.h"
#include "viewer/view_state.h"
#include "viewer/window_system.h"

namespace {
constexpr int initialWidth = 640;   // pixels
constexpr int initialHeight = 480;  // pixels
}  // namespace

int main(int argc, char** argv) {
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
  glutCreateWindow("GLUT test");
  nameWindowClass();

  glutReshapeFunc(reshapeView);
  glutDisplayFunc(displayScene);
  glutTimerFunc(timerDelayMs, animationTick, 0);
  glutKeyboardFunc(handleKeyboard);
  glutSpecialFunc(handleSpecialKey);
  glutMouseFunc(handleMouse);

  initScene();
  glutMainLoop();
  return 0;
}
