// SPDX-License-Identifier: MIT
// Key and mouse sequences against the view state, bit for bit, and whether
// the last event of each asked for a redraw.
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "scene_oracle.h"
#include "viewer/input.h"
#include "viewer/scene.h"
#include "viewer/view_state.h"
#include "viewer_window.h"

namespace {

using oracle::startAzimuth;
using oracle::startElevation;

enum class Kind { Key, Special, Mouse };

// The kind decides how code is read, because the toolkit's numbers overlap: 100 is the character
// 'd' as a key but the left arrow as a special key.
struct Press {
  Kind kind;
  int code;
  int times = 1;
};

Press key(unsigned char code, int times = 1) { return {Kind::Key, code, times}; }
Press special(int code, int times = 1) { return {Kind::Special, code, times}; }
Press mouse(int button) { return {Kind::Mouse, button}; }

// The defaults are the state before any input, so a row that gives {} expects nothing to have
// changed.
struct Expected {
  int orbit = 1;
  double distance = 50.0;
  double azimuth = startAzimuth;
  double elevation = startElevation;
};

// One row of the table. It needs at least one press, since the test takes the last one off the
// list.
struct KeyCase {
  std::string name;
  std::vector<Press> presses;  // the last press is the one watched for a redraw
  Expected state;
  bool lastPressRedraws;
};

// Lets GoogleTest show a failing row by its name rather than as raw bytes.
void PrintTo(const KeyCase& row, std::ostream* out) { *out << row.name; }

void apply(const Press& press) {
  switch (press.kind) {
    case Kind::Key:
      handleKeyboard(static_cast<unsigned char>(press.code), 10, 10);
      break;
    case Kind::Special:
      handleSpecialKey(press.code, 10, 10);
      break;
    case Kind::Mouse:
      // Sends both the press and the release, so a reaction to either one would show.
      for (const int state : {GLUT_DOWN, GLUT_UP}) {
        handleMouse(press.code, state, 10, 10);
      }
      break;
  }
}

class KeySequence : public ViewerWindowTest, public ::testing::WithParamInterface<KeyCase> {};

// Splits off the very last press, applies the others, draws what they asked for, and only then
// applies the last one and counts frames. For 13 presses of the left arrow, 12 come before the
// split and one after it.
TEST_P(KeySequence, LeavesTheExpectedStateAndRedraw) {
  const KeyCase& row = GetParam();
  std::vector<Press> presses = row.presses;
  Press last = presses.back();
  presses.back().times -= 1;
  // An entry with a single press is used up by the split and goes. For 'r' followed by one right
  // arrow, only 'r' is left to apply first.
  if (presses.back().times == 0) {
    presses.pop_back();
  }
  // Copied before the count was lowered, so it still carries the whole count and has to be cut to
  // one.
  last.times = 1;
  for (const Press& press : presses) {
    for (int i = 0; i < press.times; ++i) {
      apply(press);
    }
  }
  // Uses up the redraws asked for so far; otherwise a frame owed to an earlier press would be
  // counted for the last one.
  pumpFrames();
  apply(last);
  const int frames = pumpFrames();

  EXPECT_EQ(orbitCamera, row.state.orbit);
  EXPECT_EQ(cameraDistance, row.state.distance);
  EXPECT_EQ(cameraAzimuth, row.state.azimuth);
  EXPECT_EQ(cameraElevation, row.state.elevation);
  // Only whether a frame was drawn matters, not how many, since the number can vary with the
  // window system.
  EXPECT_EQ(frames > 0, row.lastPressRedraws) << frames << " frames drawn";
  // Input never touches the teapot.
  EXPECT_EQ(teapotPosition.x, 5.0);
  EXPECT_EQ(animationAngle, 0.0);
}

// The angles are compared exactly, so they carry the rounding of repeated additions: the two
// elevation ends differ in their last digits for that reason. The limits are tested before a step,
// not after it. Twelve ups reach about 1.4835, so the thirteenth is still taken and lands on about
// 1.5708, where the fourteenth changes nothing. Likewise 48 page downs go from 50 to 2, and the
// next is refused. A refused step still redraws, while an ignored key does not. Row names become
// test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeySequence,
    ::testing::Values(
        KeyCase{"ThirteenthUpPassesTheLimit",
                {special(GLUT_KEY_UP, 13)},
                {1, 50.0, startAzimuth, 1.5707959999999999},
                true},
        KeyCase{"TwelfthUpLandsJustBelowTheLimit",
                {special(GLUT_KEY_UP, 12)},
                {1, 50.0, startAzimuth, 1.4835295555555554},
                true},
        KeyCase{"FourteenthUpIsRefusedButRedraws",
                {special(GLUT_KEY_UP, 14)},
                {1, 50.0, startAzimuth, 1.5707959999999999},
                true},
        KeyCase{"TwentyThirdDownPassesTheLimit",
                {special(GLUT_KEY_DOWN, 23)},
                {1, 50.0, startAzimuth, -1.5707959999999996},
                true},
        KeyCase{"TwentyFourthDownIsRefused",
                {special(GLUT_KEY_DOWN, 24)},
                {1, 50.0, startAzimuth, -1.5707959999999996},
                true},
        KeyCase{"FortyEightPageDownsReachTheFloor",
                {special(GLUT_KEY_PAGE_DOWN, 48)},
                {1, 2.0, startAzimuth, startElevation},
                true},
        KeyCase{"FortyNinthPageDownIsRefusedButRedraws",
                {special(GLUT_KEY_PAGE_DOWN, 49)},
                {1, 2.0, startAzimuth, startElevation},
                true},
        KeyCase{"PageUpHasNoCeiling",
                {special(GLUT_KEY_PAGE_UP, 100)},
                {1, 150.0, startAzimuth, startElevation},
                true},
        KeyCase{"SeventyTwoRightsAreNotWrapped",
                {special(GLUT_KEY_RIGHT, 72)},
                {1, 50.0, 7.3303813333333325, startElevation},
                true},
        KeyCase{"LeftUndoesRight",
                {special(GLUT_KEY_RIGHT), special(GLUT_KEY_LEFT)},
                {1, 50.0, startAzimuth, startElevation},
                true},
        KeyCase{"LeftGoesBelowZero",
                {special(GLUT_KEY_LEFT, 13)},
                {1, 50.0, -0.08726644444444424, startElevation},
                true},
        KeyCase{
            "RSwitchesToTheFixedCamera", {key('r')}, {0, 50.0, startAzimuth, startElevation}, true},
        KeyCase{
            "RTwiceRestoresTheOrbit", {key('r', 2)}, {1, 50.0, startAzimuth, startElevation}, true},
        KeyCase{"OrbitKeysStillCountOnTheFixedCamera",
                {key('r'), special(GLUT_KEY_RIGHT)},
                {0, 50.0, 1.1344637777777777, startElevation},
                true},
        KeyCase{"UpperCaseRIsIgnored", {key('R')}, {}, false},
        KeyCase{"OtherKeysAreIgnored", {key('x'), key(' '), key('1'), key(0)}, {}, false},
        KeyCase{"OtherSpecialKeysAreIgnored",
                {special(GLUT_KEY_F1), special(GLUT_KEY_HOME)},
                {},
                false},
        KeyCase{"MouseButtonsAreIgnored",
                {mouse(GLUT_LEFT_BUTTON), mouse(GLUT_MIDDLE_BUTTON), mouse(GLUT_RIGHT_BUTTON)},
                {},
                false}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

using Input = ViewerWindowTest;

// Calls the handler directly and reads the window before any events are pumped, so the clearing
// has to happen inside the handler and cannot come from a later redraw.
TEST_F(Input, RClearsTheWindowAtOnce) {
  // Counts the colour bytes that are not zero, so a result of 0 means that every pixel is black.
  const auto litBytes = [](const xharness::Image& image) {
    int lit = 0;
    for (const std::uint8_t byte : image.rgb) {
      lit += byte != 0 ? 1 : 0;
    }
    return lit;
  };
  // Puts a frame in the window first. Without the check that something is lit, a window that was
  // black from the start would pass the test below.
  displayScene();
  ASSERT_GT(litBytes(readFront()), 0);
  handleKeyboard('r', 0, 0);
  EXPECT_EQ(litBytes(readFront()), 0) << "the old frame is still there before the redraw";
  // The redraw then shows the fixed camera: the Y axis down the middle.
  ASSERT_GT(pumpFrames(), 0);
  EXPECT_TRUE(oracle::matches(readFront().at(width / 2, 50), oracle::white));
}

}  // namespace
