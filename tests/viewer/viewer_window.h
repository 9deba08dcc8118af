// SPDX-License-Identifier: MIT
// One real toolkit window per test process, opened and given its callbacks
// by the program's own start-up, with the toolkit's timer and display
// registrations recorded (glut_recorder.h). Tests call the callbacks directly
// and read the pixels back from the window.
#pragma once

#include <gtest/gtest.h>

#include "xharness/image.h"

class ViewerWindowTest : public ::testing::Test {
 public:
  static constexpr int width = 640;
  static constexpr int height = 480;

  // Creates the window on first use, then puts the view state back to its
  // defaults and the window back to its size.
  void SetUp() override;

  // Lets the toolkit handle whatever is pending and returns how many frames
  // it drew meanwhile: the way to see whether a redisplay was requested.
  static int pumpFrames();

  // The window's front buffer after everything drawn so far has finished.
  static xharness::Image readFront();
};
