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

struct Camera {
  bool orbit = true;
  double distance = 50.0;
  double azimuth = 60.0 * 3.141592 / 180.0;    // radians
  double elevation = 25.0 * 3.141592 / 180.0;  // radians
};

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
