// SPDX-License-Identifier: MIT
// The animation timer's arithmetic and re-arming.
//
// The toolkit's glutTimerFunc is replaced by the recorder (glut_recorder.h):
// the delay a tick asks for cannot be read back from the toolkit, and a real
// timer would also fire on its own while other tests pump events.
// Everything else is the real toolkit and window.
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>

#include "glut_recorder.h"
#include "scene_oracle.h"
#include "viewer/animation.h"
#include "viewer/start_up.h"
#include "viewer/view_state.h"
#include "viewer_window.h"

namespace {

using glut_recorder::lastTimer;
using glut_recorder::timersArmed;

class AnimationTick : public ViewerWindowTest {
 protected:
  void SetUp() override {
    ViewerWindowTest::SetUp();
    glut_recorder::forgetTimers();
  }
};

TEST_F(AnimationTick, FirstTickSwingsToTheFarEndAndSteps) {
  animationTick(0);
  EXPECT_EQ(teapotPosition.x, 5.0);
  EXPECT_EQ(animationAngle, oracle::angleStep);
  EXPECT_EQ(teapotPosition.y, 5.0);
  EXPECT_EQ(teapotPosition.z, 0.0);
}

TEST_F(AnimationTick, ArmsTheNextTickLastWithAHundredMilliseconds) {
  animationTick(7);
  ASSERT_EQ(timersArmed(), 1);
  const glut_recorder::ArmedTimer armed = lastTimer();
  EXPECT_EQ(armed.delayMs, 100U);
  EXPECT_EQ(armed.callback, &animationTick);
  EXPECT_EQ(armed.value, 0);
  // Armed after the step, so the tick's own work counts into the interval.
  EXPECT_EQ(armed.animationAngle, oracle::angleStep);
  EXPECT_EQ(armed.teapotX, 5.0);
}

// The program's start-up arms the first tick as each tick arms the next, so
// the swing keeps one pace from its first step.
TEST_F(AnimationTick, StartUpArmsTheFirstTickAHundredMillisecondsAhead) {
  registerCallbacks();
  ASSERT_EQ(timersArmed(), 1);
  const glut_recorder::ArmedTimer armed = lastTimer();
  EXPECT_EQ(armed.delayMs, 100U);
  EXPECT_EQ(armed.callback, &animationTick);
  EXPECT_EQ(armed.value, 0);
}

// Where the teapot and the phase stand after a given tick, worked out apart
// from the viewer (5 times the cosine of the phase before the tick, and the
// step summed in double precision) and written down. The quarter swings
// show the six-decimal pi: after 18 steps the phase is just short of a
// right angle, so the teapot is not yet at x = 0, and a whole swing ends
// just short of two pi.
struct SwingRow {
  long tick;
  double x;
  double angle;
};

constexpr SwingRow swingTable[] = {
    {1, 5.0, 0.08726644444444444},
    {2, 4.980973498370408, 0.17453288888888888},
    {3, 4.924038796587336, 0.26179933333333333},
    {18, 0.43578025106405893, 1.5707959999999999},
    {19, 1.6339744838009148e-06, 1.6580624444444443},
    {36, -4.980973213548884, 3.1415919999999997},
    {37, -4.999999999998932, 3.228858444444444},
    {72, 4.980972928725231, 6.283183999999999},
    {73, 4.999999999995729, 6.370450444444444},
};

TEST_F(AnimationTick, EachTickUsesTheAngleFromBeforeIt) {
  long tick = 0;
  for (const SwingRow& row : swingTable) {
    while (tick < row.tick) {
      animationTick(0);
      ++tick;
    }
    EXPECT_EQ(teapotPosition.x, row.x) << "tick " << tick;
    EXPECT_EQ(animationAngle, row.angle) << "tick " << tick;
  }
  EXPECT_EQ(timersArmed(), 73);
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
// real tick: the swing never leaves [-5, 5], the angle only grows, nothing
// turns into NaN, and every tick arms exactly one more. At each millionth
// tick the phase is exactly the step summed that many times in double
// precision, with no wrap and no drift, and the teapot stands where that
// phase puts it (worked out apart from the viewer and written down).
TEST_F(AnimationTick, TenMillionTicksStayInRangeAndStepExactly) {
  constexpr SwingRow checkpoints[] = {
      {1'000'000, 3.4707710434332997, 87266.44444577543},
      {2'000'000, 0.25465200217070766, 174532.88888539647},
      {3'000'000, -3.0866594278937636, 261799.33331771282},
      {4'000'000, -4.910794261758848, 349065.77777901804},
      {5'000'000, -4.321371482259446, 436332.2222404382},
      {6'000'000, -1.6080810490496333, 523598.6667018584},
      {7'000'000, 1.8955490572575482, 610865.1111632786},
      {8'000'000, 4.467554713952354, 698131.5556246988},
      {9'000'000, 4.843846582305183, 785398.0000861189},
      {10'000'000, 2.839484735066139, 872664.4445475391},
  };
  double lowest = 0.0;
  double highest = 0.0;
  long tick = 0;
  for (const SwingRow& checkpoint : checkpoints) {
    while (tick < checkpoint.tick) {
      const double before = animationAngle;
      animationTick(0);
      ++tick;
      const double x = teapotPosition.x;
      // One comparison chain per tick keeps the loop fast; the messages
      // below say which check failed and where.
      if (!(x >= -5.0 && x <= 5.0) || !(animationAngle > before) || teapotPosition.y != 5.0 ||
          teapotPosition.z != 0.0 || timersArmed() != tick) {
        ASSERT_FALSE(std::isnan(x)) << "tick " << tick;
        ASSERT_GE(x, -5.0) << "tick " << tick;
        ASSERT_LE(x, 5.0) << "tick " << tick;
        ASSERT_GT(animationAngle, before) << "tick " << tick;
        ASSERT_EQ(teapotPosition.y, 5.0) << "tick " << tick;
        ASSERT_EQ(teapotPosition.z, 0.0) << "tick " << tick;
        ASSERT_EQ(timersArmed(), tick);
      }
      lowest = std::min(lowest, x);
      highest = std::max(highest, x);
    }
    ASSERT_EQ(animationAngle, checkpoint.angle) << "tick " << tick;
    ASSERT_EQ(teapotPosition.x, checkpoint.x) << "tick " << tick;
  }
  EXPECT_TRUE(std::isfinite(animationAngle));
  EXPECT_EQ(lastTimer().callback, &animationTick);
  EXPECT_EQ(lastTimer().delayMs, 100U);
  // The swing still reaches both ends, so the phase has not lost its
  // resolution to the growing angle.
  EXPECT_LT(lowest, -4.99);
  EXPECT_GT(highest, 4.99);
  std::cout << tick << " ticks: angle " << std::setprecision(17) << animationAngle << ", x in ["
            << lowest << ", " << highest << "]\n";
}

}  // namespace
