// The animation timer's arithmetic and re-arming.
//
// This test program replaces the toolkit's glutTimerFunc with a recorder:
// the delay a tick asks for cannot be read back from the toolkit, and a real
// timer would also fire on its own while other tests pump events. Everything
// else is the real toolkit and window.
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "viewer/animation.h"
#include "viewer/view_state.h"
#include "viewer_window.h"

namespace {

struct ArmedTimer {
  unsigned int delayMs;
  void (*callback)(int);
  int value;
  double angleWhenArmed;
  double xWhenArmed;
};

std::vector<ArmedTimer> armedTimers;

}  // namespace

extern "C" void glutTimerFunc(unsigned int time, void (*callback)(int), int value) {
  armedTimers.push_back({time, callback, value, animationAngle, teapotPosition.x});
}

namespace {

class AnimationTick : public ViewerWindowTest {
 protected:
  void SetUp() override {
    ViewerWindowTest::SetUp();
    armedTimers.clear();
  }
};

TEST_F(AnimationTick, FirstTickSwingsToTheFarEndAndSteps) {
  animationTick(0);
  EXPECT_EQ(teapotPosition.x, 5.0);
  EXPECT_EQ(animationAngle, 0.08726644444444444);
  EXPECT_EQ(teapotPosition.y, 5.0);
  EXPECT_EQ(teapotPosition.z, 0.0);
}

TEST_F(AnimationTick, ArmsTheNextTickLastWithAHundredMilliseconds) {
  animationTick(7);
  ASSERT_EQ(armedTimers.size(), 1U);
  EXPECT_EQ(armedTimers[0].delayMs, 100U);
  EXPECT_EQ(armedTimers[0].callback, &animationTick);
  EXPECT_EQ(armedTimers[0].value, 0);
  // Armed after the step, so the tick's own work counts into the interval.
  EXPECT_EQ(armedTimers[0].angleWhenArmed, 0.08726644444444444);
  EXPECT_EQ(armedTimers[0].xWhenArmed, 5.0);
}

TEST_F(AnimationTick, EachTickUsesTheAngleFromBeforeIt) {
  double angle = 0.0;
  for (int tick = 1; tick <= 72; ++tick) {
    const double before = animationAngle;
    animationTick(0);
    angle += 0.08726644444444444;
    ASSERT_EQ(teapotPosition.x, std::cos(before) * 5.0) << "tick " << tick;
    ASSERT_EQ(animationAngle, angle) << "tick " << tick;
  }
  // Never wrapped: a whole swing leaves the angle just short of two pi.
  EXPECT_EQ(animationAngle, 6.283183999999999);
  EXPECT_EQ(armedTimers.size(), 72U);
}

TEST_F(AnimationTick, RequestsARedraw) {
  pumpFrames();
  animationTick(0);
  EXPECT_GT(pumpFrames(), 0);
}

TEST_F(AnimationTick, LeavesTheCameraAlone) {
  cameraAzimuth = 2.0;
  cameraElevation = -0.5;
  cameraDistance = 7.0;
  orbitCamera = 0;
  for (int tick = 0; tick < 10; ++tick) {
    animationTick(0);
  }
  EXPECT_EQ(cameraAzimuth, 2.0);
  EXPECT_EQ(cameraElevation, -0.5);
  EXPECT_EQ(cameraDistance, 7.0);
  EXPECT_EQ(orbitCamera, 0);
}

}  // namespace
