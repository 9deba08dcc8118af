// SPDX-License-Identifier: MIT
// teapot-viewer: a yellow wireframe teapot swinging along X above white
// axes with unit ticks. Its keys and options (the command line goes to the
// toolkit) are described in docs/USING.md.
#include <GL/freeglut.h>

#include "viewer/animation.h"
#include "viewer/camera.h"
#include "viewer/input.h"
#include "viewer/scene.h"
#include "viewer/start_up.h"
#include "viewer/view_state.h"

int main(int argc, char** argv) {
  openWindow(argc, argv);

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
