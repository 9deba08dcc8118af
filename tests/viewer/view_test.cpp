// SPDX-License-Identifier: MIT
// The view state after start-up and the viewing transformation that
// reshapeView leaves, checked against GLM.
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <ostream>
#include <string>

#include "scene_oracle.h"
#include "viewer/camera.h"
#include "viewer/view_state.h"
#include "viewer_window.h"

namespace {

using ViewState = ViewerWindowTest;

// Copies the top of GL's model-view stack in column-major order, so column c, row r lies at index
// c * 4 + r. It needs a current GL context.
std::array<double, 16> currentModelView() {
  std::array<double, 16> matrix{};
  glGetDoublev(GL_MODELVIEW_MATRIX, matrix.data());
  return matrix;
}

TEST_F(ViewState, InitSceneSetsTheDefaultsBitForBit) {
  // These four start away from the values expected below, so a pass shows that initScene wrote the
  // camera flag and the angle and left the window size alone.
  windowWidth = 123;
  windowHeight = 45;
  orbitCamera = 0;
  animationAngle = 9.0;
  initScene();

  EXPECT_EQ(orbitCamera, 1);
  EXPECT_EQ(cameraDistance, 50.0);
  EXPECT_EQ(cameraAzimuth, oracle::startAzimuth);
  EXPECT_EQ(cameraElevation, oracle::startElevation);
  EXPECT_EQ(teapotPosition.x, 5.0);
  EXPECT_EQ(teapotPosition.y, 5.0);
  EXPECT_EQ(teapotPosition.z, 0.0);
  EXPECT_EQ(animationAngle, 0.0);
  // The window size belongs to the reshape callback alone.
  EXPECT_EQ(windowWidth, 123);
  EXPECT_EQ(windowHeight, 45);
}

TEST_F(ViewState, AnglesFollowTheSixDecimalPiConvention) {
  // The comparison is exact, so degreesToRadians and the oracle's constants must round to the same
  // double. A more precise pi would fail here.
  EXPECT_EQ(degreesToRadians(5), oracle::angleStep);
  EXPECT_EQ(degreesToRadians(25), oracle::startElevation);
  EXPECT_EQ(degreesToRadians(60), oracle::startAzimuth);
  EXPECT_EQ(degreesToRadians(85), oracle::elevationLimit);
}

TEST_F(ViewState, StartUpLeavesDepthTestOnAndNoGlError) {
  initScene();
  reshapeView(width, height);
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  // glGetError reports errors recorded by earlier GL calls too, so this covers initScene and
  // reshapeView together.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // The projection matrix is never touched: everything goes to model-view.
  GLint mode = 0;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(mode, GL_MODELVIEW);
}

struct CameraCase {
  std::string name;
  oracle::Camera camera;
  int width;
  int height;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing case would be printed
// as raw bytes.
void PrintTo(const CameraCase& row, std::ostream* out) { *out << row.name; }

// ViewerWindowTest already brings the GoogleTest base class, so only the parameter interface is
// mixed in. TestWithParam would add a second Test base.
class ReshapeMatchesGlm : public ViewerWindowTest,
                          public ::testing::WithParamInterface<CameraCase> {};

TEST_P(ReshapeMatchesGlm, ModelViewIsPerspectiveTimesLookAt) {
  const CameraCase& row = GetParam();
  // The camera globals have to be set before reshapeView, which builds the matrix from them.
  orbitCamera = row.camera.orbit ? 1 : 0;
  cameraDistance = row.camera.distance;
  cameraAzimuth = row.camera.azimuth;
  cameraElevation = row.camera.elevation;
  reshapeView(row.width, row.height);

  EXPECT_EQ(windowWidth, row.width);
  EXPECT_EQ(windowHeight, row.height);
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], row.width);
  EXPECT_EQ(viewport[3], row.height);

  // GL keeps its matrices in single precision, GLM here in double: allow
  // float rounding relative to the largest element.
  const glm::dmat4 expected = oracle::modelView(row.camera, row.width, row.height);
  const std::array<double, 16> actual = currentModelView();
  // Starting at 1.0 keeps the tolerance from dropping below 1e-6 when all elements are small. With
  // a largest element of 50 it becomes 5e-5.
  double scale = 1.0;
  for (int column = 0; column < 4; ++column) {
    for (int r = 0; r < 4; ++r) {
      scale = std::max(scale, std::abs(expected[column][r]));
    }
  }
  for (int column = 0; column < 4; ++column) {
    for (int r = 0; r < 4; ++r) {
      const double want = expected[column][r];
      EXPECT_NEAR(actual[static_cast<std::size_t>(column * 4 + r)], want, 1e-6 * scale)
          << "element [" << column << "][" << r << "]";
    }
  }
}

using oracle::angleStep;
using oracle::startAzimuth;
using oracle::startElevation;
// Empty braces take the oracle camera's own defaults. SeveralTurnsBackwards goes back 150 steps of
// 5 degrees, 750 in all, from 60 to -690, which is the same direction as 30. FromBelow stops one
// step short of straight down, at about -85 degrees. The last argument turns each row's name into
// the test's suffix, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cameras, ReshapeMatchesGlm,
    ::testing::Values(
        CameraCase{"Default", {}, 640, 480},
        CameraCase{"Nearest", {true, 2.0, startAzimuth, startElevation}, 640, 480},
        CameraCase{"Far", {true, 95.0, startAzimuth, startElevation}, 640, 480},
        CameraCase{
            "SeveralTurnsBackwards", {true, 50.0, startAzimuth - 150 * angleStep, 0.2}, 640, 480},
        CameraCase{"FromBelow", {true, 50.0, 2.5, -1.5707959999999996 + angleStep}, 640, 480},
        CameraCase{"WideWindow", {}, 1000, 200}, CameraCase{"TallWindow", {}, 200, 700},
        CameraCase{"OnePixel", {}, 1, 1}, CameraCase{"Fixed", {false, 50.0, 0.0, 0.0}, 640, 480}),
    [](const ::testing::TestParamInfo<CameraCase>& info) { return info.param.name; });

TEST_F(ViewState, FixedCameraIgnoresTheOrbit) {
  orbitCamera = 0;
  reshapeView(width, height);
  // Whatever orbit is set at this point serves as the reference. Exact equality is fair because
  // the same inputs go through the same arithmetic.
  const std::array<double, 16> reference = currentModelView();
  const double orbits[][3] = {
      {2.0, -40.0, 1.5707959999999999}, {300.0, 7.0, -1.5}, {50.0, 0.0, 0.0}};
  for (const auto& orbit : orbits) {
    cameraDistance = orbit[0];
    cameraAzimuth = orbit[1];
    cameraElevation = orbit[2];
    reshapeView(width, height);
    EXPECT_EQ(currentModelView(), reference) << "distance " << orbit[0];
  }
}

// If reshapeView multiplied onto the matrix already there, the second call would apply the
// transformation twice and the two readings would differ.
TEST_F(ViewState, ReshapeStartsFromTheIdentityEachTime) {
  reshapeView(width, height);
  const std::array<double, 16> once = currentModelView();
  reshapeView(width, height);
  EXPECT_EQ(currentModelView(), once);
}

TEST_F(ViewState, AspectRatioIsTheDoubleQuotient) {
  // Integer division would give 1 here, and 0 for the 1 by 3 window below.
  EXPECT_EQ(aspectRatio(640, 480), 1.3333333333333333);
  EXPECT_EQ(aspectRatio(320, 240), 1.3333333333333333);
  EXPECT_EQ(aspectRatio(1, 3), 1.0 / 3.0);
}

TEST_F(ViewState, ZeroHeightKeepsTheProjectionFinite) {
  // A height of 0 counts as 1, hence 640 / 1.
  EXPECT_EQ(aspectRatio(640, 0), 640.0);
  // Width 0 is included because a plain aspect ratio of 0 would make the perspective scale divide
  // by zero. The finite check catches both infinity and NaN.
  for (const int zeroWidth : {640, 0}) {
    reshapeView(zeroWidth, 0);
    for (const double element : currentModelView()) {
      EXPECT_TRUE(std::isfinite(element)) << "width " << zeroWidth;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

}  // namespace
