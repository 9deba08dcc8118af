// SPDX-License-Identifier: MIT
// A storm of real input against the real executable under Xvfb: thousands of
// random key events through XTEST, hundreds of resizes down to 1 x 1 and
// mouse clicks, all at full speed. Afterwards the viewer must still be
// running and drawing, show exactly the view a model of the keys predicts,
// not have grown, and end quietly on the window manager's close message.
//
// The storm is drawn from a fixed seed, printed with the results; set
// TEAPOT_STORM_SEED to replay or to try another one.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "running_viewer.h"
#include "scene_oracle.h"

// AddressSanitizer holds freed memory back in quarantine, so there the
// resident size says nothing about leaks; LeakSanitizer checks them at exit
// instead, and any report of it fails the empty standard error below.
#if defined(__SANITIZE_ADDRESS__)
#define TEAPOT_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEAPOT_ADDRESS_SANITIZER
#endif
#endif

namespace {

using namespace std::chrono_literals;

constexpr int width = 640;
constexpr int height = 480;
constexpr std::uint32_t defaultSeed = 20261215;

constexpr int stormEvents = 4000;
constexpr int eventsPerSync = 25;     // bounds how far the sender runs ahead of the server
constexpr int eventsPerRound = 1000;  // the view is checked after each round

// Both samples are taken with the viewer caught up and showing the same
// picture at the same size. The size still settles past the first round,
// and over twenty runs the last sample stood up to 2.8 MiB above the first;
// over 30 rounds the samples then went up and down within 2 MiB. Twice the
// worst seen still trips on a leak of 2 KB per event, and at once on one
// window buffer (1.2 MB) per resize.
constexpr long rssGrowthLimitKiB = 6L * 1024;

// Pictures arrive asynchronously and the same suite runs under sanitizers on
// a busy machine: the waits are generous, and nothing is asserted on time.
constexpr auto pictureTimeout = 60s;

using oracle::angleStep;
using oracle::degree;
using oracle::distanceFloor;
using oracle::distanceStep;
using oracle::elevationLimit;

enum class Effect { none, left, right, up, down, pageUp, pageDown, toggle };

struct StormKey {
  std::string name;
  unsigned long keysym;
  bool shift;
  Effect effect;
};

// What the view state should be after a sequence of keys: every guard is
// tested on the value before the step, and nothing is ever wrapped.
struct ViewModel {
  oracle::Camera camera;

  void apply(Effect effect) {
    switch (effect) {
      case Effect::left:
        camera.azimuth -= angleStep;
        break;
      case Effect::right:
        camera.azimuth += angleStep;
        break;
      case Effect::up:
        if (camera.elevation < elevationLimit) {
          camera.elevation += angleStep;
        }
        break;
      case Effect::down:
        if (camera.elevation > -elevationLimit) {
          camera.elevation -= angleStep;
        }
        break;
      case Effect::pageUp:
        camera.distance += distanceStep;
        break;
      case Effect::pageDown:
        if (camera.distance > distanceFloor) {
          camera.distance -= distanceStep;
        }
        break;
      case Effect::toggle:
        camera.orbit = !camera.orbit;
        break;
      case Effect::none:
        break;
    }
  }
};

const StormKey left{"Left", XK_Left, false, Effect::left};
const StormKey right{"Right", XK_Right, false, Effect::right};
const StormKey up{"Up", XK_Up, false, Effect::up};
const StormKey down{"Down", XK_Down, false, Effect::down};
const StormKey pageUp{"Page_Up", XK_Page_Up, false, Effect::pageUp};
const StormKey pageDown{"Page_Down", XK_Page_Down, false, Effect::pageDown};
const StormKey toggle{"r", XK_r, false, Effect::toggle};

// Keys the viewer must ignore: other special keys (modifiers pressed alone
// reach the program as special keys too), and every printable key but the
// quit keys and 'r', with and without Shift. Keypad keys are left out, as
// the toolkit turns some of them into arrows; so is Caps Lock, which would
// turn a later 'r' into 'R'.
std::vector<StormKey> ignoredKeys() {
  std::vector<StormKey> keys{{"R", XK_r, true, Effect::none},
                             {"F1", XK_F1, false, Effect::none},
                             {"F5", XK_F5, false, Effect::none},
                             {"F12", XK_F12, false, Effect::none},
                             {"Home", XK_Home, false, Effect::none},
                             {"End", XK_End, false, Effect::none},
                             {"Insert", XK_Insert, false, Effect::none},
                             {"Shift_L", XK_Shift_L, false, Effect::none},
                             {"Control_L", XK_Control_L, false, Effect::none},
                             {"Alt_L", XK_Alt_L, false, Effect::none},
                             {"space", XK_space, false, Effect::none},
                             {"Return", XK_Return, false, Effect::none},
                             {"Tab", XK_Tab, false, Effect::none},
                             {"BackSpace", XK_BackSpace, false, Effect::none},
                             {"Delete", XK_Delete, false, Effect::none},
                             {"minus", XK_minus, false, Effect::none},
                             {"comma", XK_comma, false, Effect::none},
                             {"period", XK_period, false, Effect::none},
                             {"slash", XK_slash, false, Effect::none}};
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    if (letter == 'q' || letter == 'r') {
      continue;
    }
    const unsigned long keysym = XK_a + static_cast<unsigned long>(letter - 'a');
    keys.push_back({std::string(1, letter), keysym, false, Effect::none});
    keys.push_back({"Shift+" + std::string(1, letter), keysym, true, Effect::none});
  }
  for (char digit = '0'; digit <= '9'; ++digit) {
    const unsigned long keysym = XK_0 + static_cast<unsigned long>(digit - '0');
    keys.push_back({std::string(1, digit), keysym, false, Effect::none});
    keys.push_back({"Shift+" + std::string(1, digit), keysym, true, Effect::none});
  }
  return keys;
}

enum class EventKind { key, resize, click };

struct StormEvent {
  EventKind kind;
  const StormKey* key = nullptr;
  int width = 0;  // resize: the new size; click: the point in the window
  int height = 0;
  unsigned int button = 0;
};

struct Storm {
  std::vector<StormEvent> events;
  int keys = 0;
  int resizes = 0;
  int collapses = 0;  // resizes to 1 x 1
  int clicks = 0;
};

// std::mt19937's output is fixed by the standard, and the draws below use
// nothing but that output, so a seed gives the same storm everywhere.
Storm makeStorm(std::uint32_t seed, const std::vector<StormKey>& ignored) {
  const StormKey* cameraKeys[] = {&left, &right, &up, &down, &pageUp, &pageDown};
  std::mt19937 engine(seed);
  const auto below = [&engine](std::uint32_t bound) { return static_cast<int>(engine() % bound); };
  Storm storm;
  int currentWidth = width;
  int currentHeight = height;
  for (int i = 0; i < stormEvents; ++i) {
    if (i % eventsPerRound == 0) {
      // Each round starts from the check's window size, which clicks aim into.
      currentWidth = width;
      currentHeight = height;
    }
    const int roll = below(100);
    if (roll < 7) {
      // A quarter of the resizes collapse the window to a single pixel.
      const bool collapse = below(4) == 0;
      currentWidth = collapse ? 1 : 1 + below(800);
      currentHeight = collapse ? 1 : 1 + below(600);
      storm.events.push_back({EventKind::resize, nullptr, currentWidth, currentHeight});
      ++storm.resizes;
      storm.collapses += collapse ? 1 : 0;
    } else if (roll < 10) {
      // Buttons 4 and 5 are the wheel.
      storm.events.push_back({EventKind::click, nullptr, below(currentWidth), below(currentHeight),
                              1U + static_cast<unsigned int>(below(5))});
      ++storm.clicks;
    } else {
      const int pick = below(100);
      const StormKey* key = pick < 45   ? cameraKeys[below(6)]
                            : pick < 50 ? &toggle
                                        : &ignored[static_cast<std::size_t>(
                                              below(static_cast<std::uint32_t>(ignored.size())))];
      storm.events.push_back({EventKind::key, key});
      ++storm.keys;
    }
  }
  return storm;
}

std::uint32_t stormSeed() {
  const char* text = std::getenv("TEAPOT_STORM_SEED");
  return text != nullptr && *text != '\0'
             ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10))
             : defaultSeed;
}

double distanceToSegment(const glm::dvec3& point, const glm::dvec3& a, const glm::dvec3& b) {
  const glm::dvec3 along = b - a;
  const double t = glm::clamp(glm::dot(point - a, along) / glm::dot(along, along), 0.0, 1.0);
  return glm::length(point - (a + t * along));
}

// Axis and tick points that this camera sees clearly: in front of the near
// plane, well inside the window, on a stretch of line that does not shrink
// to a dot, and with no position of the swinging teapot between them and the
// eye. The teapot is taken as everything within 9 units of the line its
// centre swings along, which holds the whole 4-unit teapot with room to
// spare.
std::vector<oracle::Probe> clearProbes(const oracle::Camera& camera) {
  struct Candidate {
    std::string what;
    glm::dvec3 world;
    glm::dvec3 line;  // the stretch of line either side of the point
  };
  std::vector<Candidate> candidates;
  for (const double along : {-35.0, -25.0, -18.0, -12.0, 12.0, 18.0, 25.0, 35.0}) {
    candidates.push_back({"X axis at x=" + std::to_string(along), {along, 0, 0}, {2, 0, 0}});
    candidates.push_back({"Y axis at y=" + std::to_string(along), {0, along, 0}, {0, 2, 0}});
  }
  for (const double upward : {3.5, 7.5, 11.5, 15.0, 18.0}) {
    candidates.push_back({"Z axis at z=" + std::to_string(upward), {0, 0, upward}, {0, 0, 0.4}});
  }
  for (int k = 1; k <= 10; ++k) {
    candidates.push_back({"X tick " + std::to_string(k), {k, -0.6, 0}, {0, 0.4, 0}});
    candidates.push_back({"Z tick " + std::to_string(k), {0, 0.6, k}, {0, 0.4, 0}});
  }

  const glm::dmat4 view = oracle::modelView(camera, width, height);
  const glm::dvec3 eye = oracle::eye(camera);
  const glm::dvec3 swingStart{-5, 5, 0};
  const glm::dvec3 swingEnd{5, 5, 0};
  constexpr double teapotReach = 9.0;
  constexpr double margin = 10.0;          // pixels from the window's edge
  constexpr double shortestStretch = 4.0;  // pixels

  std::vector<oracle::Probe> probes;
  for (const Candidate& item : candidates) {
    const double depth = (view * glm::dvec4(item.world, 1.0)).w;
    if (depth < 2.0 || depth > 95.0) {
      continue;
    }
    const glm::dvec2 at = oracle::toWindow(view, item.world, width, height);
    if (at.x < margin || at.y < margin || at.x > width - margin || at.y > height - margin) {
      continue;
    }
    const glm::dvec2 from = oracle::toWindow(view, item.world - item.line, width, height);
    const glm::dvec2 to = oracle::toWindow(view, item.world + item.line, width, height);
    if (glm::length(to - from) < shortestStretch) {
      continue;
    }
    bool hidden = false;
    constexpr int samples = 400;
    for (int i = 0; i <= samples && !hidden; ++i) {
      const glm::dvec3 onSight = eye + (item.world - eye) * (i / static_cast<double>(samples));
      hidden = distanceToSegment(onSight, swingStart, swingEnd) < teapotReach;
    }
    if (!hidden) {
      probes.push_back({item.what, item.world, oracle::white});
    }
  }
  return probes;
}

std::string describe(const oracle::Camera& camera) {
  return std::string(camera.orbit ? "orbit" : "fixed") +
         " distance=" + std::to_string(camera.distance) +
         " azimuth=" + std::to_string(camera.azimuth / degree) +
         "deg elevation=" + std::to_string(camera.elevation / degree) + "deg";
}

// The keys that bring the view back to the first frame's camera, or to the
// same picture a whole number of turns round: how many depends on the exact
// state the storm left, so a key lost or misread on the way shows here.
std::vector<const StormKey*> keysBackToTheStart(const ViewModel& model) {
  std::vector<const StormKey*> keys;
  const oracle::Camera start;
  if (!model.camera.orbit) {
    keys.push_back(&toggle);
  }
  const long rise = std::lround((start.elevation - model.camera.elevation) / angleStep);
  keys.insert(keys.end(), static_cast<std::size_t>(std::labs(rise)), rise > 0 ? &up : &down);
  const long nearer = std::lround(model.camera.distance - start.distance);
  keys.insert(keys.end(), static_cast<std::size_t>(std::labs(nearer)),
              nearer > 0 ? &pageDown : &pageUp);
  // Round to the nearest of the start's azimuth plus whole turns.
  constexpr long stepsPerTurn = 72;
  long turn = std::lround((start.azimuth - model.camera.azimuth) / angleStep) % stepsPerTurn;
  if (turn > stepsPerTurn / 2) {
    turn -= stepsPerTurn;
  } else if (turn < -stepsPerTurn / 2) {
    turn += stepsPerTurn;
  }
  keys.insert(keys.end(), static_cast<std::size_t>(std::labs(turn)), turn > 0 ? &right : &left);
  return keys;
}

// Brings the window back to its first size and checks the view the storm
// left, wherever it is, at the axis points that camera sees clearly, if there
// are enough of them to tell views apart. Then keys the view back to the
// first frame's camera and checks that picture, teapot and all. Returns once
// the viewer shows it, so every event sent before has been handled.
void checkView(RunningViewer& viewer, ViewModel& model, const std::string& when) {
  xharness::XConnection& x = viewer.x();
  const Window window = *viewer.window();
  x.resize(window, width, height);
  x.sync();
  const xharness::WindowGeometry where = x.geometry(window);
  ASSERT_EQ(where.width, width) << when;
  ASSERT_EQ(where.height, height) << when;

  const std::vector<oracle::Probe> stormProbes = clearProbes(model.camera);
  std::cout << when << ": " << describe(model.camera) << ", " << stormProbes.size()
            << " clear probes\n";
  if (stormProbes.size() >= 4) {
    const glm::dmat4 view = oracle::modelView(model.camera, width, height);
    const auto misses = viewer.waitForPicture(
        [&](const xharness::Image& image) { return oracle::probe(image, view, stormProbes); },
        pictureTimeout);
    EXPECT_TRUE(misses.empty()) << when << ": " << describe(model.camera) << "\n"
                                << oracle::join(misses);
  }

  const std::vector<const StormKey*> suffix = keysBackToTheStart(model);
  for (const StormKey* key : suffix) {
    x.tapKey(key->keysym, key->shift);
    model.apply(key->effect);
  }
  x.sync();
  std::cout << when << ": " << suffix.size() << " keys back to " << describe(model.camera) << "\n";
  const glm::dmat4 view = oracle::modelView(model.camera, width, height);
  const auto misses = viewer.waitForPicture(
      [&](const xharness::Image& image) {
        auto found = oracle::probe(image, view, oracle::axisProbes());
        if (oracle::countColour(image, oracle::yellow) < 500) {
          found.push_back("the teapot is missing");
        }
        return found;
      },
      pictureTimeout);
  EXPECT_TRUE(misses.empty()) << when << ", keyed back to " << describe(model.camera) << "\n"
                              << oracle::join(misses);
}

TEST(Storm, RandomInputLeavesTheViewerRunningWhereTheKeysPutIt) {
  const std::uint32_t seed = stormSeed();
  const std::vector<StormKey> ignored = ignoredKeys();
  const Storm storm = makeStorm(seed, ignored);
  std::cout << "storm seed " << seed << " (TEAPOT_STORM_SEED replays it): " << storm.keys
            << " keys, " << storm.resizes << " resizes (" << storm.collapses << " to 1 x 1), "
            << storm.clicks << " clicks\n";
  RecordProperty("seed", std::to_string(seed));

  RunningViewer viewer;
  ASSERT_TRUE(viewer.window().has_value()) << viewer.process().standardError();
  const Window window = *viewer.window();
  xharness::XConnection& x = viewer.x();
  ASSERT_TRUE(x.waitForDrawing(window, pictureTimeout).has_value());
  // A tap is a press and a release in a row, but a server that falls behind
  // could still see the key held past the repeat delay; no repeats, so that
  // every key counts once.
  XAutoRepeatOff(x.raw());

  // The storm goes in rounds, each ending in a check of the view. The
  // resident size is read at the end of the first and the last round, when
  // the viewer has caught up and shows the same picture at the same size.
  ViewModel model;
  std::vector<long> resident;
  const auto start = std::chrono::steady_clock::now();
  int sent = 0;
  for (const StormEvent& event : storm.events) {
    switch (event.kind) {
      case EventKind::key:
        x.tapKey(event.key->keysym, event.key->shift);
        model.apply(event.key->effect);
        break;
      case EventKind::resize:
        x.resize(window, event.width, event.height);
        break;
      case EventKind::click:
        x.click(window, event.width, event.height, event.button);
        break;
    }
    ++sent;
    if (sent % eventsPerSync == 0) {
      x.sync();
    }
    if (sent % eventsPerRound == 0) {
      ASSERT_TRUE(viewer.process().running()) << "gone after " << sent << " events\n"
                                              << viewer.process().standardError();
      checkView(viewer, model, "after " + std::to_string(sent) + " events");
      ASSERT_FALSE(HasFailure());
      resident.push_back(viewer.process().residentKiB());
    }
  }
  const auto stormMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
  std::cout << "sent " << sent << " events in " << stormMs << " ms; resident KiB after each "
            << eventsPerRound << ":";
  for (const long kib : resident) {
    std::cout << " " << kib;
  }
  std::cout << "\n";
  RecordProperty("rss_first_kib", std::to_string(resident.front()));
  RecordProperty("rss_last_kib", std::to_string(resident.back()));
  ASSERT_GT(resident.front(), 0);
  ASSERT_GT(resident.back(), 0);
#ifndef TEAPOT_ADDRESS_SANITIZER
  EXPECT_LT(resident.back() - resident.front(), rssGrowthLimitKiB)
      << "resident size grew from " << resident.front() << " KiB to " << resident.back() << " KiB";
#endif

  // Still animating: the picture moves on by itself.
  const xharness::Image still = x.grab(window);
  const auto moved = viewer.waitForPicture(
      [&](const xharness::Image& image) {
        return image != still ? std::vector<std::string>{}
                              : std::vector<std::string>{"the picture stopped changing"};
      },
      pictureTimeout);
  EXPECT_TRUE(moved.empty()) << oracle::join(moved);

  x.requestClose(window);
  const auto status = viewer.waitForExit(pictureTimeout);
  ASSERT_TRUE(status.has_value()) << "still running after the close message";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << xharness::describeStatus(*status);
  EXPECT_EQ(viewer.process().standardOutput(), "");
  EXPECT_EQ(viewer.process().standardError(), "");
}

}  // namespace
