// SPDX-License-Identifier: MIT
// floor-viewer: the least a program of teapot-viewer's kind can do. The same
// toolkit window, opened by the viewer's own start-up, the same 100 ms
// timer that asks for a redraw, and a frame that only clears and flushes.
// The process-level benchmark runs it beside the viewer, so whatever the
// viewer costs beyond this floor is the price of its teapot and axes.
//
// Keys: any special key (arrows, Page Up/Down) asks for a redraw, as the
// viewer's camera keys do; Escape quits with status 0.
#include <GL/freeglut.h>

#include <cstdlib>

#include "viewer/start_up.h"

namespace {
constexpr unsigned int tickMs = 100;
constexpr unsigned char escapeKey = 27;

void display() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glFlush();
}

void tick(int /*value*/) {
  glutPostRedisplay();
  glutTimerFunc(tickMs, tick, 0);
}

void keyboard(unsigned char key, int /*x*/, int /*y*/) {
  if (key == escapeKey) {
    std::exit(0);
  }
}

void specialKey(int /*key*/, int /*x*/, int /*y*/) { glutPostRedisplay(); }
}  // namespace

int main(int argc, char** argv) {
  openWindow(argc, argv, "GLUT floor");
  glutDisplayFunc(display);
  glutTimerFunc(tickMs, tick, 0);
  glutKeyboardFunc(keyboard);
  glutSpecialFunc(specialKey);
  glClearColor(0.0F, 0.0F, 0.0F, 0.0F);
  glEnable(GL_DEPTH_TEST);
  glutMainLoop();
  return 0;
}
