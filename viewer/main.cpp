// SPDX-License-Identifier: MIT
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
