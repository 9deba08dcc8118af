// SPDX-License-Identifier: MIT
// teapot-viewer: a yellow wireframe teapot swinging along X above white
// axes with unit ticks. Its keys and options (the command line goes to the
// toolkit) are described in docs/USING.md.
#include <GL/freeglut.h>

#include "viewer/start_up.h"
#include "viewer/view_state.h"

int main(int argc, char** argv) {
  openWindow(argc, argv);
  registerCallbacks();
  // The view state gets its defaults once the window's rendering context
  // exists (initScene sets GL state too) and before the first event.
  initScene();
  glutMainLoop();
  return 0;
}
