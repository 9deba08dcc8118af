// SPDX-License-Identifier: MIT
// Frames drawn by displayScene into a real window, probed pixel by pixel at
// points the independent model projects.
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cmath>

#include "scene_oracle.h"
#include "viewer/camera.h"
#include "viewer/scene.h"
#include "viewer/view_state.h"
#include "viewer_window.h"
#include "xharness/image.h"

namespace {

using Scene = ViewerWindowTest;

// Pixels of the given colour within a square round a window point.
int countNear(const xharness::Image& image, glm::dvec2 at, int radius, xharness::Rgb colour) {
  const int column = static_cast<int>(at.x);
  const int row = image.height - 1 - static_cast<int>(at.y);
  int count = 0;
  for (int y = row - radius; y <= row + radius; ++y) {
    for (int x = column - radius; x <= column + radius; ++x) {
      count += image.contains(x, y) && oracle::matches(image.at(x, y), colour) ? 1 : 0;
    }
  }
  return count;
}

TEST_F(Scene, FirstFrameShowsAxesTicksAndTeapot) {
  displayScene();
  const xharness::Image image = readFront();
  const glm::dmat4 view = oracle::modelView({}, width, height);

  auto misses = oracle::probe(image, view, oracle::axisProbes());
  EXPECT_TRUE(misses.empty()) << oracle::join(misses);
  EXPECT_TRUE(oracle::matches(image.at(0, 0), oracle::black));
  EXPECT_TRUE(oracle::matches(image.at(width - 1, height - 1), oracle::black));

  // The wire teapot is centred on its position: plenty of yellow round it.
  const glm::dvec2 teapot = oracle::toWindow(view, {5, 5, 0}, width, height);
  EXPECT_GT(countNear(image, teapot, 40, oracle::yellow), 200);
  // The negative X and the Y axes carry no ticks.
  const std::vector<oracle::Probe> bare = {{"no tick at x=-5", {-5, -0.6, 0}, oracle::black},
                                           {"no tick at y=-10", {0.6, -10, 0}, oracle::black}};
  misses = oracle::probe(image, view, bare, 0);
  EXPECT_TRUE(misses.empty()) << oracle::join(misses);
}

TEST_F(Scene, ZAxisEndsAtTwenty) {
  // From the default distance the top of the Z axis is above the window;
  // from 90 units away, at the same azimuth and elevation, the whole axis is
  // in view, well clear of the teapot and of the other axes.
  const oracle::Camera far{true, 90.0, oracle::startAzimuth, oracle::startElevation};
  cameraDistance = far.distance;
  displayScene();
  const xharness::Image image = readFront();
  const glm::dmat4 view = oracle::modelView(far, width, height);

  const std::vector<oracle::Probe> onTheAxis = {{"Z axis at z=17", {0, 0, 17}, oracle::white},
                                                {"Z axis at z=19.5", {0, 0, 19.5}, oracle::white}};
  const std::vector<glm::dvec3> pastItsEnd = {{0, 0, 20.5}, {0, 0, 22}};
  for (const glm::dvec3& point : pastItsEnd) {
    const glm::dvec2 at = oracle::toWindow(view, point, width, height);
    ASSERT_TRUE(at.x > 10 && at.y > 10 && at.x < width - 10 && at.y < height - 10)
        << "z=" << point.z << " falls outside the window";
  }
  const auto misses = oracle::probe(image, view, onTheAxis);
  EXPECT_TRUE(misses.empty()) << oracle::join(misses);
  for (const glm::dvec3& point : pastItsEnd) {
    EXPECT_EQ(countNear(image, oracle::toWindow(view, point, width, height), 1, oracle::white), 0)
        << "white on the Z axis at z=" << point.z << ", past its end";
  }
}

TEST_F(Scene, FixedCameraSeesTheXyPlaneFaceOn) {
  orbitCamera = 0;
  displayScene();
  const xharness::Image image = readFront();
  // X axis across the middle row, Y axis down the middle column; the Z axis
  // and its ticks are seen end-on at the centre.
  for (const int column : {20, 160, 480, 620}) {
    EXPECT_TRUE(oracle::matches(image.at(column, height / 2), oracle::white)) << column;
  }
  for (const int row : {20, 100, 400, 460}) {
    EXPECT_TRUE(oracle::matches(image.at(width / 2, row), oracle::white)) << row;
  }
}

TEST_F(Scene, TeapotHidesTheAxesBehindIt) {
  // With the teapot at the origin and the camera looking down Z, the axes
  // run through the middle of the teapot. Where a wire on the near side
  // crosses an axis, the wire must show: the axes are drawn after the
  // teapot, so only the depth test keeps them from covering it.
  orbitCamera = 0;
  teapotPosition = {0.0, 0.0, 0.0};
  displayScene();
  const xharness::Image image = readFront();

  int yellowOnAxes = 0;
  int whiteOnAxes = 0;
  for (int i = 120; i < 520; ++i) {
    for (const int core : {height / 2 - 1, height / 2}) {  // the 2-pixel X axis
      yellowOnAxes += oracle::matches(image.at(i, core), oracle::yellow) ? 1 : 0;
      whiteOnAxes += oracle::matches(image.at(i, core), oracle::white) ? 1 : 0;
    }
  }
  for (int i = 60; i < 420; ++i) {
    for (const int core : {width / 2 - 1, width / 2}) {  // the 2-pixel Y axis
      yellowOnAxes += oracle::matches(image.at(core, i), oracle::yellow) ? 1 : 0;
      whiteOnAxes += oracle::matches(image.at(core, i), oracle::white) ? 1 : 0;
    }
  }
  EXPECT_GT(yellowOnAxes, 10);
  EXPECT_GT(whiteOnAxes, 100);  // the axes are still there between the wires
}

TEST_F(Scene, SameStateDrawsTheSameImageAndLeavesNoGlError) {
  displayScene();
  const xharness::Image first = readFront();
  displayScene();
  EXPECT_TRUE(first == readFront());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(Scene, DrawingRecoversAfterAZeroHeightWindow) {
  displayScene();
  const xharness::Image before = readFront();
  reshapeView(width, 0);
  displayScene();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  reshapeView(width, height);
  displayScene();
  EXPECT_TRUE(before == readFront());
}

TEST_F(Scene, TeapotFollowsItsPosition) {
  // Translated only: moving the position moves the yellow with it.
  const glm::dmat4 view = oracle::modelView({}, width, height);
  for (const double x : {-5.0, 0.0, 5.0}) {
    teapotPosition.x = x;
    displayScene();
    const xharness::Image image = readFront();
    const glm::dvec2 centre = oracle::toWindow(view, {x, 5, 0}, width, height);
    EXPECT_GT(countNear(image, centre, 25, oracle::yellow), 100) << "x = " << x;
    const glm::dvec2 away = oracle::toWindow(view, {x - 14, 5, 0}, width, height);
    EXPECT_EQ(countNear(image, away, 10, oracle::yellow), 0) << "x = " << x;
  }
}

}  // namespace
