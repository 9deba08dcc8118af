// SPDX-License-Identifier: MIT
#include "viewer/view_state.h"

#include <GL/gl.h>

int windowWidth;
int windowHeight;
int orbitCamera;
double cameraDistance;
double cameraAzimuth;
double cameraElevation;
Point3 teapotPosition;
double animationAngle;

namespace {
constexpr double defaultDistance = 50.0;
constexpr double defaultAzimuth = degreesToRadians(60);
constexpr double defaultElevation = degreesToRadians(25);
constexpr Point3 defaultTeapotPosition{5.0, 5.0, 0.0};
}  // namespace

void initScene() {
  glClearColor(0.0F, 0.0F, 0.0F, 0.0F);
  // The window has a depth buffer and every frame clears it: with the depth
  // test on, the teapot hides the parts of the axes behind it instead of the
  // axes, drawn last, showing through it.
  glEnable(GL_DEPTH_TEST);

  orbitCamera = 1;
  cameraDistance = defaultDistance;
  cameraAzimuth = defaultAzimuth;
  cameraElevation = defaultElevation;
  teapotPosition = defaultTeapotPosition;
  animationAngle = 0.0;
  // windowWidth and windowHeight stay as they are: the toolkit delivers a
  // reshape before the first display, and reshapeView records them then.
}
