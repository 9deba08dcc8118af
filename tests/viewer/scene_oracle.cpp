// SPDX-License-Identifier: MIT
#include "scene_oracle.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace oracle {

glm::dvec3 eye(const Camera& camera) {
  if (!camera.orbit) {
    return {0, 0, 50};
  }
  // Spherical coordinates with Z up and the elevation measured from the XY plane. The default
  // camera (50 units, 60 and 25 degrees) comes out at about (22.7, 39.2, 21.1).
  return camera.distance * glm::dvec3(std::cos(camera.elevation) * std::cos(camera.azimuth),
                                      std::cos(camera.elevation) * std::sin(camera.azimuth),
                                      std::sin(camera.elevation));
}

glm::dmat4 modelView(const Camera& camera, int width, int height) {
  // A height of zero is taken as 1, which keeps the aspect ratio finite.
  const double aspect = static_cast<double>(width) / static_cast<double>(height == 0 ? 1 : height);
  const glm::dmat4 perspective = glm::perspective(glm::radians(30.0), aspect, 1.0, 100.0);
  if (!camera.orbit) {
    // This camera looks straight down Z, so Y has to be the up direction; an up vector parallel to
    // the line of sight would leave look-at undefined.
    return perspective * glm::lookAt(eye(camera), glm::dvec3(0, 0, 0), glm::dvec3(0, 1, 0));
  }
  return perspective * glm::lookAt(eye(camera), glm::dvec3(0, 0, 1), glm::dvec3(0, 0, 1));
}

glm::dvec2 toWindow(const glm::dmat4& transform, const glm::dvec3& world, int width, int height) {
  const glm::dvec4 clip = transform * glm::dvec4(world, 1.0);
  // The division by w is what makes far things small. It holds only for points in front of the
  // eye, where w is positive; callers with points that may lie behind it must test w first, as the
  // storm test does.
  const glm::dvec3 ndc = glm::dvec3(clip) / clip.w;
  return {(ndc.x + 1.0) * 0.5 * width, (ndc.y + 1.0) * 0.5 * height};
}

bool matches(const xharness::Rgb& seen, const xharness::Rgb& expected) {
  // About 3/255 per channel, as piglit allows.
  constexpr int tolerance = 3;
  // Each channel is judged by itself: against 255, a value of 252 matches and 251 does not.
  return std::abs(seen.r - expected.r) <= tolerance && std::abs(seen.g - expected.g) <= tolerance &&
         std::abs(seen.b - expected.b) <= tolerance;
}

int countColour(const xharness::Image& image, const xharness::Rgb& colour) {
  int count = 0;
  for (int row = 0; row < image.height; ++row) {
    for (int column = 0; column < image.width; ++column) {
      count += matches(image.at(column, row), colour) ? 1 : 0;
    }
  }
  return count;
}

namespace {
std::string describe(const xharness::Rgb& colour) {
  std::ostringstream text;
  // The conversion to int makes the stream print numbers even where a channel is a character type.
  text << "(" << int{colour.r} << ", " << int{colour.g} << ", " << int{colour.b} << ")";
  return text.str();
}
}  // namespace

std::vector<std::string> probe(const xharness::Image& image, const glm::dmat4& transform,
                               const std::vector<Probe>& probes, int radius) {
  std::vector<std::string> misses;
  for (const Probe& item : probes) {
    const glm::dvec2 at = toWindow(transform, item.world, image.width, image.height);
    // Floor, not a plain cast, which rounds towards zero: -0.4 must become column -1, outside the
    // image, and not column 0.
    const int column = static_cast<int>(std::floor(at.x));
    // Window y counts up from the bottom but image rows count down from the top: at height 480, y
    // = 0.5 is row 479.
    const int row = image.height - 1 - static_cast<int>(std::floor(at.y));
    bool found = false;
    // One matching pixel anywhere in the square is enough, 3 by 3 for a radius of 1. Finding it
    // ends both loops.
    for (int dy = -radius; dy <= radius && !found; ++dy) {
      for (int dx = -radius; dx <= radius && !found; ++dx) {
        // The bounds test comes first, so pixels beyond the edge are passed over and never read.
        found = image.contains(column + dx, row + dy) &&
                matches(image.at(column + dx, row + dy), item.expected);
      }
    }
    if (!found) {
      std::ostringstream text;
      // The observed colour is that of the centre pixel alone, though its neighbours were tried
      // too.
      text << item.what << " at pixel (" << column << ", " << row << "): expected "
           << describe(item.expected) << ", observed "
           << (image.contains(column, row) ? describe(image.at(column, row)) : "outside window");
      misses.push_back(text.str());
    }
  }
  return misses;
}

std::vector<Probe> axisPoints() {
  std::vector<Probe> probes;
  for (const double along : {-30.0, -15.0, 15.0}) {
    probes.push_back({"Y axis at y=" + std::to_string(along), {0, along, 0}, white});
  }
  for (const double along : {-15.0, 15.0}) {
    probes.push_back({"X axis at x=" + std::to_string(along), {along, 0, 0}, white});
  }
  for (const double up : {6.0, 12.0}) {
    probes.push_back({"Z axis at z=" + std::to_string(up), {0, 0, up}, white});
  }
  return probes;
}

std::vector<Probe> axisProbes() {
  // Seven axis points and two ticks for each of ten steps make 27 probes.
  std::vector<Probe> probes = axisPoints();
  // Off the axis, on the tick itself.
  for (int k = 1; k <= 10; ++k) {
    probes.push_back({"X tick " + std::to_string(k), {k, -0.6, 0}, white});
    probes.push_back({"Z tick " + std::to_string(k), {0, 0.6, k}, white});
  }
  return probes;
}

std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += "  " + line + "\n";
  }
  return text;
}

}  // namespace oracle
