// SPDX-License-Identifier: MIT
#include "viewer/input.h"

#include <GL/freeglut.h>

#include <cstdlib>

#include "viewer/view_state.h"

namespace {
constexpr unsigned char escapeKey = 27;
constexpr double cameraStep = degreesToRadians(5);       // radians per press
constexpr double elevationLimit = degreesToRadians(85);  // radians, either way
constexpr double distanceStep = 1.0;                     // scene units per press
constexpr double distanceFloor = 2.0;                    // scene units
}  // namespace

void handleKeyboard(unsigned char key, int /*x*/, int /*y*/) {
  switch (key) {
    case escapeKey:
    case 'Q':
    case 'q':
      std::exit(0);
    case 'r':
      orbitCamera = orbitCamera == 0 ? 1 : 0;
      // Blank the window at once, so the switch shows even before the
      // toolkit gets round to the redraw.
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      glutPostRedisplay();
      return;
    default:
      return;
  }
}

bool steerCamera(int key) {
  // Each limit is tested on the value before the step and the result is
  // never clipped: a value just inside a limit takes a whole step past it.
  // The azimuth has no limit and is never wrapped, so the camera can circle
  // any number of times in either direction.
  switch (key) {
    case GLUT_KEY_LEFT:
      cameraAzimuth -= cameraStep;
      return true;
    case GLUT_KEY_RIGHT:
      cameraAzimuth += cameraStep;
      return true;
    case GLUT_KEY_UP:
      if (cameraElevation < elevationLimit) {
        cameraElevation += cameraStep;
      }
      return true;
    case GLUT_KEY_DOWN:
      if (cameraElevation > -elevationLimit) {
        cameraElevation -= cameraStep;
      }
      return true;
    case GLUT_KEY_PAGE_UP:
      cameraDistance += distanceStep;
      return true;
    case GLUT_KEY_PAGE_DOWN:
      if (cameraDistance > distanceFloor) {
        cameraDistance -= distanceStep;
      }
      return true;
    default:
      return false;
  }
}

void handleSpecialKey(int key, int /*x*/, int /*y*/) {
  // A camera key redraws even when its limit refused the change.
  if (steerCamera(key)) {
    glutPostRedisplay();
  }
}

void handleMouse(int /*button*/, int /*state*/, int /*x*/, int /*y*/) {}
