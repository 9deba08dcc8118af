// SPDX-License-Identifier: MIT
// An independent model of what the viewer should show: the camera matrices
// computed by GLM, and world points projected to window pixels. It shares
// no code with the viewer, so a fault in the viewer's own arithmetic cannot
// hide itself here.
#pragma once

#include <glm/glm.hpp>

#include <string>
#include <vector>

#include "xharness/image.h"

namespace oracle {

// The viewer's angles as the exact doubles it must hold: whole degrees times
// pi to six decimals (3.141592), over 180. Written out here, once, so that
// every test compares with the same values and none takes them from the
// viewer's own code.
inline constexpr double angleStep = 0.08726644444444444;       // 5 degrees: keys and ticks
inline constexpr double elevationLimit = 1.4835295555555557;   // 85 degrees, either way
inline constexpr double startAzimuth = 1.0471973333333333;     // 60 degrees
inline constexpr double startElevation = 0.43633222222222223;  // 25 degrees
inline constexpr double degree = 3.141592 / 180.0;             // for cameras given in degrees

// The camera's distance moves by whole units and stops at 2.
inline constexpr double distanceStep = 1.0;
inline constexpr double distanceFloor = 2.0;

struct Camera {
  bool orbit = true;
  double distance = 50.0;
  double azimuth = startAzimuth;      // radians
  double elevation = startElevation;  // radians
};

// Where the camera's eye is: on the orbiting camera's sphere, or 50 units up
// the Z axis for the fixed camera.
glm::dvec3 eye(const Camera& camera);

// Perspective times look-at, as the viewer should leave the model-view
// matrix for this camera and window size.
glm::dmat4 modelView(const Camera& camera, int width, int height);

// Window coordinates of a world point, origin at the bottom left as GL has
// them.
glm::dvec2 toWindow(const glm::dmat4& transform, const glm::dvec3& world, int width, int height);

struct Probe {
  std::string what;
  glm::dvec3 world;
  xharness::Rgb expected;
};

inline constexpr xharness::Rgb black{0, 0, 0};
inline constexpr xharness::Rgb white{255, 255, 255};
inline constexpr xharness::Rgb yellow{255, 255, 0};

bool matches(const xharness::Rgb& seen, const xharness::Rgb& expected);

// How many pixels of the image have the colour.
int countColour(const xharness::Image& image, const xharness::Rgb& colour);

// Looks for the expected colour within radius pixels of each probe's
// projected point, the way piglit probes a line: every miss is reported with
// its position, expected and observed colour; an empty result means all
// probes matched.
std::vector<std::string> probe(const xharness::Image& image, const glm::dmat4& transform,
                               const std::vector<Probe>& probes, int radius = 1);

// Points on the axes that lie far enough from the teapot's path to be
// visible from the default camera whatever its swing.
std::vector<Probe> axisPoints();

// Those points, and points on every tick.
std::vector<Probe> axisProbes();

std::string join(const std::vector<std::string>& lines);

}  // namespace oracle
