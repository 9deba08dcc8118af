// SPDX-License-Identifier: MIT
#include "viewer/scene.h"

#include <GL/freeglut.h>

#include "viewer/camera.h"
#include "viewer/view_state.h"

namespace {
constexpr double teapotSize = 4.0;
constexpr GLfloat teapotLineWidth = 1.0F;  // pixels
constexpr GLfloat axisLineWidth = 2.0F;    // pixels

constexpr double axisHalfLength = 40.0;  // the X and Y axes run from -40 to 40
constexpr double zAxisLength = 20.0;     // the Z axis runs from 0 up to 20
constexpr int tickCount = 10;            // ticks at 1 .. 10 on +X and on Z
constexpr double tickHalfLength = 1.0;   // ticks run parallel to Y, 2 units long
}  // namespace

void drawTeapot() {
  glPushMatrix();
  glColor3d(1.0, 1.0, 0.0);
  glTranslated(teapotPosition.x, teapotPosition.y, teapotPosition.z);
  glLineWidth(teapotLineWidth);
  glutWireTeapot(teapotSize);
  glPopMatrix();
}

void drawAxes() {
  glPushMatrix();
  glColor3d(1.0, 1.0, 1.0);
  glLineWidth(axisLineWidth);
  glBegin(GL_LINES);
  glVertex3d(0.0, -axisHalfLength, 0.0);
  glVertex3d(0.0, axisHalfLength, 0.0);
  glVertex3d(-axisHalfLength, 0.0, 0.0);
  glVertex3d(axisHalfLength, 0.0, 0.0);
  glVertex3d(0.0, 0.0, 0.0);
  glVertex3d(0.0, 0.0, zAxisLength);
  for (int i = 0; i < tickCount; ++i) {
    const double k = i + 1.0;
    glVertex3d(k, tickHalfLength, 0.0);
    glVertex3d(k, -tickHalfLength, 0.0);
  }
  for (int i = 0; i < tickCount; ++i) {
    const double k = i + 1.0;
    glVertex3d(0.0, tickHalfLength, k);
    glVertex3d(0.0, -tickHalfLength, k);
  }
  glEnd();
  glPopMatrix();
}

void displayScene() {
  // Rebuilding the view here makes every frame follow the camera state of
  // this moment; the input handlers only change the state.
  reshapeView(windowWidth, windowHeight);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  drawTeapot();
  drawAxes();
  // The window is single-buffered: flushing is what puts the frame on
  // screen, and there is no buffer to swap.
  glFlush();
}
