// SPDX-License-Identifier: MIT
#include "viewer/camera.h"

#include <GL/glu.h>

#include <cmath>

namespace {
constexpr double fieldOfViewDegrees = 30.0;  // vertical, as gluPerspective takes it
constexpr double nearPlane = 1.0;
constexpr double farPlane = 100.0;

// The orbiting camera looks one unit above the origin, with +Z up.
constexpr Point3 orbitTarget{0.0, 0.0, 1.0};
constexpr Point3 orbitUp{0.0, 0.0, 1.0};

// The fixed camera looks straight down the Z axis, so the XY plane is seen
// face on with +Y up.
constexpr Point3 fixedEye{0.0, 0.0, 50.0};
constexpr Point3 fixedTarget{0.0, 0.0, 0.0};
constexpr Point3 fixedUp{0.0, 1.0, 0.0};

void lookAt(const Point3& eye, const Point3& target, const Point3& up) {
  gluLookAt(eye.x, eye.y, eye.z, target.x, target.y, target.z, up.x, up.y, up.z);
}
}  // namespace

double aspectRatio(int width, int height) {
  const int safeHeight = height == 0 ? 1 : height;
  return static_cast<double>(width) / static_cast<double>(safeHeight);
}

Point3 orbitEye(double distance, double azimuth, double elevation) {
  // Each inner product is rounded to a double before the outer one.
  const double towardsX = std::cos(azimuth) * distance;
  const double towardsY = std::sin(azimuth) * distance;
  return {std::cos(elevation) * towardsX, std::cos(elevation) * towardsY,
          std::sin(elevation) * distance};
}

void reshapeView(int width, int height) {
  windowWidth = width;
  windowHeight = height;
  glViewport(0, 0, width, height);

  // The matrix mode is never changed, so the perspective and the camera are
  // both composed into the model-view matrix, perspective first; the
  // projection matrix stays the identity. Loading the identity first makes
  // each call independent of the last.
  glLoadIdentity();
  gluPerspective(fieldOfViewDegrees, aspectRatio(width, height), nearPlane, farPlane);
  if (orbitCamera != 0) {
    lookAt(orbitEye(cameraDistance, cameraAzimuth, cameraElevation), orbitTarget, orbitUp);
  } else {
    lookAt(fixedEye, fixedTarget, fixedUp);
  }
}
