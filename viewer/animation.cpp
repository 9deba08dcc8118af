// SPDX-License-Identifier: MIT
#include "viewer/animation.h"

#include <GL/freeglut.h>

#include <cmath>

#include "viewer/view_state.h"

namespace {
constexpr double swingAmplitude = 5.0;             // scene units either side of x = 0
constexpr double swingStep = degreesToRadians(5);  // radians per tick
}  // namespace

double swingX(double angle) { return std::cos(angle) * swingAmplitude; }

void animationTick(int /*value*/) {
  glutPostRedisplay();
  teapotPosition.x = swingX(animationAngle);
  // The phase grows without bound; cos takes it as it is, so the swing
  // repeats without the angle ever being reduced.
  animationAngle += swingStep;
  // Arming the next tick only now keeps the ticks at least the delay apart,
  // however long this one took.
  glutTimerFunc(timerDelayMs, animationTick, 0);
}
