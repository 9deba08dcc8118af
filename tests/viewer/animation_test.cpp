// The animation timer's arithmetic and re-arming.
//
// This test program replaces the toolkit's glutTimerFunc with a recorder:
// the delay a tick asks for cannot be read back from the toolkit, and a real
// timer would also fire on its own while other tests pump events. Everything
// else is the real toolkit and window. The recorder keeps only a count and
// the last timer armed, so that millions of ticks cost no memory.
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>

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

long timersArmed = 0;
ArmedTimer lastArmed{};

}  // namespace

extern "C" void glutTimerFunc(unsigned int time, void (*callback)(int), int value) {
  ++timersArmed;
  lastArmed = {time, callback, value, animationAngle, teapotPosition.x};
}

namespace {

class AnimationTick : public ViewerWindowTest {
 protected:
  void SetUp() override {
    ViewerWindowTest::SetUp();
    timersArmed = 0;
    lastArmed = {};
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
  ASSERT_EQ(timersArmed, 1);
  EXPECT_EQ(lastArmed.delayMs, 100U);
  EXPECT_EQ(lastArmed.callback, &animationTick);
  EXPECT_EQ(lastArmed.value, 0);
  // Armed after the step, so the tick's own work counts into the interval.
  EXPECT_EQ(lastArmed.angleWhenArmed, 0.08726644444444444);
  EXPECT_EQ(lastArmed.xWhenArmed, 5.0);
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
  EXPECT_EQ(timersArmed, 72);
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

// Ten million ticks, about eleven and a half days of swinging, through the
// real tick: the swing never leaves [-5, 5], the angle grows by exactly one
// step each tick with no wrap and no drift from a plain running sum, nothing
// turns into NaN, and every tick arms exactly one more.
TEST_F(AnimationTick, TenMillionTicksStayInRangeAndStepExactly) {
  constexpr long ticks = 10'000'000;
  double angle = 0.0;
  double lowest = 0.0;
  double highest = 0.0;
  for (long tick = 1; tick <= ticks; ++tick) {
    const double before = animationAngle;
    animationTick(0);
    angle += 0.08726644444444444;
    const double x = teapotPosition.x;
    // One comparison chain per tick keeps the loop fast; the messages below
    // say which check failed and where.
    if (!(x >= -5.0 && x <= 5.0) || x != std::cos(before) * 5.0 || animationAngle != angle ||
        !(animationAngle > before) || teapotPosition.y != 5.0 || teapotPosition.z != 0.0 ||
        timersArmed != tick) {
      ASSERT_FALSE(std::isnan(x)) << "tick " << tick;
      ASSERT_GE(x, -5.0) << "tick " << tick;
      ASSERT_LE(x, 5.0) << "tick " << tick;
      ASSERT_EQ(x, std::cos(before) * 5.0) << "tick " << tick;
      ASSERT_EQ(animationAngle, angle) << "tick " << tick;
      ASSERT_GT(animationAngle, before) << "tick " << tick;
      ASSERT_EQ(teapotPosition.y, 5.0) << "tick " << tick;
      ASSERT_EQ(teapotPosition.z, 0.0) << "tick " << tick;
      ASSERT_EQ(timersArmed, tick);
    }
    lowest = std::min(lowest, x);
    highest = std::max(highest, x);
  }
  EXPECT_TRUE(std::isfinite(animationAngle));
  EXPECT_EQ(lastArmed.callback, &animationTick);
  EXPECT_EQ(lastArmed.delayMs, 100U);
  // The swing still reaches both ends, so the phase has not lost its
  // resolution to the growing angle.
  EXPECT_LT(lowest, -4.99);
  EXPECT_GT(highest, 4.99);
  std::cout << ticks << " ticks: angle " << std::setprecision(17) << animationAngle
            << " (ticks x step " << ticks * 0.08726644444444444 << "), x in [" << lowest << ", "
            << highest << "]\n";
}

}  // namespace
