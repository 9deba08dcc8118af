// SPDX-License-Identifier: MIT
// The view state: the few program-wide values that every viewer callback
// shares. The toolkit calls the callbacks one at a time on its single event
// thread, so the state needs no locking.
#pragma once

// pi to six decimals. Every angle is made from whole degrees with this value,
// not the full-precision pi, and the camera limits and the swing depend on the
// exact doubles that result.
inline constexpr double ANGLE_PI = 3.141592;

// Whole degrees to radians, evaluated left to right in double precision so
// that 5 degrees is exactly 0.08726644444444444.
constexpr double degreesToRadians(int degrees) { return (degrees * ANGLE_PI) / 180.0; }

struct Point3 {
  double x;
  double y;
  double z;
};

extern int windowWidth;         // width last given to reshapeView, pixels
extern int windowHeight;        // height last given to reshapeView, pixels
extern int orbitCamera;         // non-zero: orbiting camera; zero: fixed camera
extern double cameraDistance;   // orbiting eye's distance from the origin
extern double cameraAzimuth;    // eye's angle in the XY plane from +X, radians
extern double cameraElevation;  // eye's angle above the XY plane, radians
extern Point3 teapotPosition;   // translation of the teapot
extern double animationAngle;   // phase of the teapot's swing, radians

// Sets the GL state the scene relies on and the view state to its defaults.
// Needs a current rendering context.
void initScene();
