// SPDX-License-Identifier: MIT
// The real executable under Xvfb, looked at through the X server and driven
// with real key events through XTEST.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "running_viewer.h"
#include "scene_oracle.h"

// After GoogleTest, whose headers use names that X11 defines as macros.
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;

constexpr int width = 640;
constexpr int height = 480;

// Ends the viewer the way a window manager would and checks it went quietly.
void closeAndExpectCleanExit(RunningViewer& viewer) {
  viewer.x().requestClose(*viewer.window());
  const auto status = viewer.waitForExit();
  ASSERT_TRUE(status.has_value()) << "still running after the close message";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << xharness::describeStatus(*status);
  EXPECT_EQ(viewer.process().standardOutput(), "");
  EXPECT_EQ(viewer.standardError(), "");
}

// Where the window's inside is on the screen. On X the toolkit places the
// inside itself. A Windows window's position is that of its frame, which Wine
// leaves to a window manager: the X window it makes is the inside alone,
// offset by a frame that no one draws on Xvfb, so there only the size holds.
void expectPlacedAt(const xharness::WindowGeometry& where, int x, int y) {
  if (!testsWindowsBuild()) {
    EXPECT_EQ(where.x, x);
    EXPECT_EQ(where.y, y);
  }
}

TEST(Viewer, OpensItsWindowAndEndsQuietlyOnClose) {
  RunningViewer viewer;
  ASSERT_TRUE(viewer.window().has_value()) << viewer.process().standardError();
  EXPECT_EQ(viewer.x().title(*viewer.window()), "GLUT test");
  const xharness::WindowGeometry where = viewer.x().geometry(*viewer.window());
  expectPlacedAt(where, 0, 0);
  EXPECT_EQ(where.width, width);
  EXPECT_EQ(where.height, height);

  // The first frame: the axes and ticks where the model puts them, black
  // corners, and a yellow teapot.
  const glm::dmat4 view = oracle::modelView({}, width, height);
  const auto misses = viewer.waitForPicture([&](const xharness::Image& image) {
    auto found = oracle::probe(image, view, oracle::axisProbes());
    if (!oracle::matches(image.at(0, 0), oracle::black)) {
      found.push_back("top-left corner is not black");
    }
    const int yellow = oracle::countColour(image, oracle::yellow);
    if (yellow < 500) {
      found.push_back("only " + std::to_string(yellow) + " yellow pixels");
    }
    return found;
  });
  EXPECT_TRUE(misses.empty()) << oracle::join(misses);
  closeAndExpectCleanExit(viewer);
}

TEST(Viewer, HonoursTheGeometryOption) {
  RunningViewer viewer({"-geometry", "320x240+10+20"});
  ASSERT_TRUE(viewer.window().has_value()) << viewer.process().standardError();
  const xharness::WindowGeometry where = viewer.x().geometry(*viewer.window());
  expectPlacedAt(where, 10, 20);
  EXPECT_EQ(where.width, 320);
  EXPECT_EQ(where.height, 240);
  // The picture fills the smaller window.
  const glm::dmat4 view = oracle::modelView({}, 320, 240);
  const auto misses = viewer.waitForPicture([&](const xharness::Image& image) {
    return oracle::probe(
        image, view,
        {{"Y axis", {0, -15, 0}, oracle::white}, {"X tick 8", {8, -0.6, 0}, oracle::white}});
  });
  EXPECT_TRUE(misses.empty()) << oracle::join(misses);
  closeAndExpectCleanExit(viewer);
}

struct GeometryCase {
  std::string name;
  std::string geometry;
  xharness::WindowGeometry expected;
};

void PrintTo(const GeometryCase& row, std::ostream* out) { *out << row.name; }

class GeometryOption : public ::testing::TestWithParam<GeometryCase> {};

// The private server's screen.
constexpr int screenWidth = 1280;
constexpr int screenHeight = 1024;

// The axis points of the first frame that the model puts well inside a
// window of this size. The ticks are left out: in a window a hundred pixels
// high the teapot's wires lie as close together as the ticks beside it.
std::vector<oracle::Probe> probesInside(int windowWidth, int windowHeight) {
  constexpr double margin = 4.0;  // pixels
  const glm::dmat4 view = oracle::modelView({}, windowWidth, windowHeight);
  std::vector<oracle::Probe> inside;
  for (const oracle::Probe& item : oracle::axisPoints()) {
    const glm::dvec2 at = oracle::toWindow(view, item.world, windowWidth, windowHeight);
    if (at.x >= margin && at.y >= margin && at.x <= windowWidth - margin &&
        at.y <= windowHeight - margin) {
      inside.push_back(item);
    }
  }
  return inside;
}

// Windows makes a window no narrower than the system's minimum (SM_CXMIN),
// and a framed window, as it creates it, no narrower than its minimum
// tracking size (SM_CXMINTRACK unless the program asks otherwise, which
// freeglut does not), however narrow the program asked for. Both depend on
// the caption font and the frame, so they are read from the system the
// program runs on. The window's inside is what the X server shows; the frame
// adds to it.
void expectWidthAsWindowsMakesIt(RunningViewer& viewer, int width, int asked) {
  std::string why;
  const std::optional<WindowWidthMetrics> metrics = viewer.windowWidthMetrics(why);
  ASSERT_TRUE(metrics.has_value()) << why;
  const int framed = width + metrics->frame;
  EXPECT_GE(width, asked);
  EXPECT_GE(framed, metrics->minimum)
      << "inside " << width << " + frame " << metrics->frame << ", SM_CXMIN " << metrics->minimum;
  // Widened only as far as the minimum needs.
  EXPECT_LE(framed, std::max(asked + metrics->frame, metrics->minimumTrack))
      << "inside " << width << " + frame " << metrics->frame << ", asked " << asked
      << ", SM_CXMINTRACK " << metrics->minimumTrack;
}

TEST_P(GeometryOption, PlacesAndSizesTheWindow) {
  const GeometryCase& row = GetParam();
  const bool offTheScreen = row.expected.x >= screenWidth || row.expected.y >= screenHeight;
  if (testsWindowsBuild() && offTheScreen) {
    GTEST_SKIP() << "Wine makes no X window for a window wholly off the screen";
  }
  RunningViewer viewer({"-geometry", row.geometry});
  if (!viewer.window()) {
    const auto status = viewer.waitForExit(1s);
    FAIL() << "no window; " << (status ? xharness::describeStatus(*status) : "still running")
           << ", " << viewer.process().standardError();
  }
  const xharness::WindowGeometry where = viewer.x().geometry(*viewer.window());
  expectPlacedAt(where, row.expected.x, row.expected.y);
  if (testsWindowsBuild()) {
    expectWidthAsWindowsMakesIt(viewer, where.width, row.expected.width);
  } else {
    EXPECT_EQ(where.width, row.expected.width);
  }
  EXPECT_EQ(where.height, row.expected.height);
  // A window wholly on the screen can be read back: it shows the scene as
  // the model projects it into a window of that size.
  if (where.x >= 0 && where.y >= 0 && where.x + where.width <= screenWidth &&
      where.y + where.height <= screenHeight) {
    const std::vector<oracle::Probe> probes = probesInside(where.width, where.height);
    ASSERT_GE(probes.size(), 2U) << "too few axis points fall inside the window to tell";
    const glm::dmat4 view = oracle::modelView({}, where.width, where.height);
    const auto misses = viewer.waitForPicture(
        [&](const xharness::Image& image) { return oracle::probe(image, view, probes); });
    EXPECT_TRUE(misses.empty()) << oracle::join(misses);
  }
  closeAndExpectCleanExit(viewer);
}

// A position counted from the far edges puts the window's far corner at the
// screen's. A side no window can have is filled in like a missing one.
INSTANTIATE_TEST_SUITE_P(
    Forms, GeometryOption,
    ::testing::Values(
        GeometryCase{"PositionWithoutSizeKeeps640x480", "+10+20", {10, 20, width, height}},
        GeometryCase{"OriginWithoutSize", "+0+0", {0, 0, width, height}},
        GeometryCase{"FarCornerWithoutSize",
                     "-0-0",
                     {screenWidth - width, screenHeight - height, width, height}},
        GeometryCase{"OffTheScreenWithoutSize", "+3000+3000", {3000, 3000, width, height}},
        GeometryCase{"SizeWithoutPosition", "320x240", {0, 0, 320, 240}},
        GeometryCase{"SizeAtTheFarCorner", "200x100-0-0", {1080, 924, 200, 100}},
        GeometryCase{"WidthOfTwoToThe31", "2147483648", {0, 0, width, height}},
        GeometryCase{"LargestUnsignedWidth", "4294967295+1+2", {1, 2, width, height}},
        GeometryCase{"ZeroSize", "0x0", {0, 0, width, height}},
        GeometryCase{"ZeroWidth", "0x100", {0, 0, width, 100}},
        GeometryCase{"ZeroHeightAtTheFarCorner", "100x0-0-0", {1180, 544, 100, height}}),
    [](const auto& info) { return info.param.name; });

// The value of a key in the desktop entry's main group, empty if absent.
std::string desktopEntryValue(const std::string& key) {
  std::ifstream entry(TEAPOT_DESKTOP_ENTRY);
  std::string line;
  while (std::getline(entry, line)) {
    if (line.rfind(key + "=", 0) == 0) {
      return line.substr(key.size() + 1);
    }
  }
  return {};
}

TEST(Viewer, NamesItsWindowClassAsTheDesktopEntryDoes) {
  if (testsWindowsBuild()) {
    // Wine names the class after the .exe; the desktop entry is the Linux
    // program's.
    GTEST_SKIP() << "the desktop entry belongs to the Linux program";
  }
  RunningViewer viewer;
  ASSERT_TRUE(viewer.window().has_value()) << viewer.process().standardError();
  // freeglut maps the window inside glutCreateWindow, before the viewer can
  // name its class, so the window may be seen a moment before it has one.
  XClassHint hint{};
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (XGetClassHint(viewer.x().raw(), *viewer.window(), &hint) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(hint.res_class, nullptr) << "no WM_CLASS within 10 s";
  const std::string name = hint.res_name != nullptr ? hint.res_name : "";
  const std::string windowClass = hint.res_class != nullptr ? hint.res_class : "";
  XFree(hint.res_name);
  XFree(hint.res_class);
  EXPECT_EQ(name, "teapot-viewer");
  EXPECT_EQ(windowClass, "teapot-viewer");
  EXPECT_EQ(desktopEntryValue("StartupWMClass"), windowClass);
  closeAndExpectCleanExit(viewer);
}

// How many pixels of an icon differ from the expected one by more than a
// rounding step, each seen over black, as a taskbar's blending would show it.
int pixelsUnlike(const xharness::RgbaImage& icon, const xharness::RgbaImage& expected) {
  constexpr int tolerance = 2;
  int unlike = 0;
  for (std::size_t pixel = 0; pixel + 3 < icon.rgba.size(); pixel += 4) {
    const int alpha = icon.rgba[pixel + 3];
    const int expectedAlpha = expected.rgba[pixel + 3];
    bool same = std::abs(alpha - expectedAlpha) <= tolerance;
    for (std::size_t c = 0; c < 3 && same; ++c) {
      same = std::abs(icon.rgba[pixel + c] * alpha / 255 -
                      expected.rgba[pixel + c] * expectedAlpha / 255) <= tolerance;
    }
    unlike += same ? 0 : 1;
  }
  return unlike;
}

TEST(Viewer, ShowsTheProjectIconOnItsWindow) {
  if (!testsWindowsBuild()) {
    GTEST_SKIP() << "on Linux the desktop entry names the icon; the window carries none";
  }
  // Under Wine the window class's icon, which freeglut loads from the
  // program's GLUT_ICON resource, becomes the X window's _NET_WM_ICON. Every
  // size Wine offers must be the project's icon as rendered from its SVG,
  // not the Windows logo that Wine and freeglut fall back on.
  RunningViewer viewer;
  ASSERT_TRUE(viewer.window().has_value()) << viewer.process().standardError();
  ASSERT_TRUE(viewer.x().waitForDrawing(*viewer.window(), 10s).has_value());
  const std::vector<xharness::RgbaImage> icons = viewer.x().icons(*viewer.window());
  ASSERT_FALSE(icons.empty()) << "the window has no _NET_WM_ICON";
  for (const xharness::RgbaImage& icon : icons) {
    const std::string size = std::to_string(icon.width) + "x" + std::to_string(icon.height);
    const std::string rendered = std::string(TEAPOT_ICON_DIR) + "/" + size + "/teapot-viewer.png";
    const auto expected = xharness::loadPng(rendered);
    ASSERT_TRUE(expected.has_value())
        << "no " << size << " rendering of the icon (rsvg-convert, from librsvg2-bin, makes "
        << rendered << ")";
    ASSERT_EQ(expected->rgba.size(), icon.rgba.size());
    EXPECT_EQ(pixelsUnlike(icon, *expected), 0) << "the " << size << " icon is not the project's";
  }
  closeAndExpectCleanExit(viewer);
}

TEST(Viewer, TeapotHidesTheAxesBehindIt) {
  // The program's own window must have a depth buffer: without one the
  // depth test passes everything, and the axes, drawn after the teapot,
  // cover it wherever they cross it. Seen face on, the Y axis runs through
  // the swinging teapot; where a near wire crosses the axis it must show.
  RunningViewer viewer;
  ASSERT_TRUE(viewer.window().has_value()) << viewer.process().standardError();
  ASSERT_TRUE(viewer.x().waitForDrawing(*viewer.window(), 10s).has_value());
  viewer.x().tapKey(XK_r);
  const glm::dmat4 view = oracle::modelView({false}, width, height);
  const int top = height - 1 - static_cast<int>(oracle::toWindow(view, {0, 9, 0}, width, height).y);
  const int bottom =
      height - 1 - static_cast<int>(oracle::toWindow(view, {0, 1, 0}, width, height).y);
  const auto misses = viewer.waitForPicture(
      [&](const xharness::Image& image) {
        int yellow = 0;
        int white = 0;
        for (int row = top; row <= bottom; ++row) {
          for (const int core : {width / 2 - 1, width / 2}) {  // the 2-pixel Y axis
            yellow += oracle::matches(image.at(core, row), oracle::yellow) ? 1 : 0;
            white += oracle::matches(image.at(core, row), oracle::white) ? 1 : 0;
          }
        }
        std::vector<std::string> found;
        if (yellow < 4) {
          found.push_back(std::to_string(yellow) +
                          " yellow pixels on the Y axis across the teapot");
        }
        if (white < 20) {
          found.push_back(std::to_string(white) + " white pixels there: the axis is not in place");
        }
        return found;
      },
      15s);
  EXPECT_TRUE(misses.empty()) << oracle::join(misses);
  closeAndExpectCleanExit(viewer);
}

TEST(Viewer, IgnoresArgumentsItDoesNotKnow) {
  RunningViewer viewer({"--frobnicate", "extra", "-z"});
  ASSERT_TRUE(viewer.window().has_value()) << viewer.process().standardError();
  EXPECT_TRUE(viewer.x().waitForDrawing(*viewer.window(), 10s).has_value());
  closeAndExpectCleanExit(viewer);
}

struct QuitCase {
  std::string name;
  unsigned long keysym;
  bool shift;
};

void PrintTo(const QuitCase& row, std::ostream* out) { *out << row.name; }

class QuitKey : public ::testing::TestWithParam<QuitCase> {};

TEST_P(QuitKey, EndsTheViewerWithStatusZero) {
  RunningViewer viewer;
  ASSERT_TRUE(viewer.window().has_value()) << viewer.process().standardError();
  ASSERT_TRUE(viewer.x().waitForDrawing(*viewer.window(), 10s).has_value());
  viewer.x().tapKey(GetParam().keysym, GetParam().shift);
  const auto status = viewer.waitForExit();
  ASSERT_TRUE(status.has_value()) << "still running after the key";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << xharness::describeStatus(*status);
  EXPECT_EQ(viewer.process().standardOutput(), "");
  EXPECT_EQ(viewer.standardError(), "");
}

INSTANTIATE_TEST_SUITE_P(Keys, QuitKey,
                         ::testing::Values(QuitCase{"Escape", XK_Escape, false},
                                           QuitCase{"LowerQ", XK_q, false},
                                           QuitCase{"UpperQ", XK_q, true}),
                         [](const auto& info) { return info.param.name; });

struct KeyStrokes {
  unsigned long keysym;
  int times;
};

struct PictureCase {
  std::string name;
  std::vector<KeyStrokes> keys;
  oracle::Camera camera;  // what the keys should lead to
  std::vector<oracle::Probe> probes;
};

void PrintTo(const PictureCase& row, std::ostream* out) { *out << row.name; }

class KeysChangeThePicture : public ::testing::TestWithParam<PictureCase> {};

TEST_P(KeysChangeThePicture, AsTheModelSays) {
  const PictureCase& row = GetParam();
  RunningViewer viewer;
  ASSERT_TRUE(viewer.window().has_value()) << viewer.process().standardError();
  ASSERT_TRUE(viewer.x().waitForDrawing(*viewer.window(), 10s).has_value());
  for (const KeyStrokes& press : row.keys) {
    for (int i = 0; i < press.times; ++i) {
      viewer.x().tapKey(press.keysym);
    }
  }
  const glm::dmat4 view = oracle::modelView(row.camera, width, height);
  const auto misses = viewer.waitForPicture(
      [&](const xharness::Image& image) { return oracle::probe(image, view, row.probes); });
  EXPECT_TRUE(misses.empty()) << oracle::join(misses);
  closeAndExpectCleanExit(viewer);
}

using oracle::degree;

// Points on the axes that no swing of the teapot covers, from any of the
// cameras below.
std::vector<oracle::Probe> farAxisPoints() {
  return {{"Y axis at y=-20", {0, -20, 0}, oracle::white},
          {"Y axis at y=-10", {0, -10, 0}, oracle::white},
          {"X axis at x=-15", {-15, 0, 0}, oracle::white},
          {"Z axis at z=10", {0, 0, 10}, oracle::white},
          {"Z tick 9", {0, 0.6, 9}, oracle::white}};
}

std::vector<oracle::Probe> fixedCameraAxes() {
  // Seen face on: X horizontal and Y vertical through the window's centre.
  std::vector<oracle::Probe> probes;
  for (const double along : {-12.0, -8.0, 8.0, 12.0}) {
    probes.push_back({"X axis at x=" + std::to_string(along), {along, 0, 0}, oracle::white});
    probes.push_back({"Y axis at y=" + std::to_string(along), {0, along, 0}, oracle::white});
  }
  return probes;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeysChangeThePicture,
    ::testing::Values(PictureCase{"LeftOrbitsClockwise",
                                  {{XK_Left, 6}},
                                  {true, 50.0, 30 * degree, 25 * degree},
                                  farAxisPoints()},
                      PictureCase{"RightOrbitsAnticlockwise",
                                  {{XK_Right, 9}},
                                  {true, 50.0, 105 * degree, 25 * degree},
                                  farAxisPoints()},
                      PictureCase{"UpRaisesTheEye",
                                  {{XK_Up, 6}},
                                  {true, 50.0, 60 * degree, 55 * degree},
                                  farAxisPoints()},
                      PictureCase{"DownLowersTheEye",
                                  {{XK_Down, 3}},
                                  {true, 50.0, 60 * degree, 10 * degree},
                                  farAxisPoints()},
                      PictureCase{"PageDownComesNearer",
                                  {{XK_Page_Down, 10}},
                                  {true, 40.0, 60 * degree, 25 * degree},
                                  {{"Y axis at y=-10", {0, -10, 0}, oracle::white},
                                   {"Z tick 9", {0, 0.6, 9}, oracle::white}}},
                      PictureCase{"PageUpMovesAway",
                                  {{XK_Page_Up, 20}},
                                  {true, 70.0, 60 * degree, 25 * degree},
                                  farAxisPoints()},
                      PictureCase{
                          "RSwitchesToTheFixedCamera", {{XK_r, 1}}, {false}, fixedCameraAxes()},
                      PictureCase{"OrbitWhileFixedShowsAfterSwitchingBack",
                                  {{XK_r, 1}, {XK_Left, 6}, {XK_r, 1}},
                                  {true, 50.0, 30 * degree, 25 * degree},
                                  farAxisPoints()}),
    [](const auto& info) { return info.param.name; });

TEST(Viewer, AnimatesAtNoMoreThanTenStepsASecond) {
  RunningViewer viewer;
  ASSERT_TRUE(viewer.window().has_value()) << viewer.process().standardError();
  auto previous = viewer.x().waitForDrawing(*viewer.window(), 10s);
  ASSERT_TRUE(previous.has_value());
  // Only the timer changes the picture here, so every change seen is at
  // least one tick. Sampling as fast as possible can only miss ticks, never
  // invent them, so the count bounds the tick rate from below whatever the
  // load on the machine.
  int changes = 0;
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = 0ms;
  while (elapsed < 2500ms) {
    xharness::Image frame = viewer.x().grab(*viewer.window());
    if (frame != *previous) {
      ++changes;
      previous = std::move(frame);
    }
    elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
  }
  EXPECT_LE(changes, elapsed / 100ms + 1) << "over " << elapsed.count() << " ms";
  EXPECT_GE(changes, 1) << "the teapot never moved";
  closeAndExpectCleanExit(viewer);
}

}  // namespace
