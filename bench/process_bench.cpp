// SPDX-License-Identifier: MIT
// Process-level benchmark: the real teapot-viewer beside floor-viewer, a
// program with the same window and timer whose frames only clear and flush.
// Each run gets a private Xvfb; the programs take turns (viewer, floor,
// viewer, floor, ...) so that a slow patch of the machine hits both alike.
//
// Frames are seen through the XDamage extension: Mesa puts every flushed
// frame of a single-buffered window into it with one image request, and the
// server reports the damage to any client that asked. A frame's time is the
// moment this program reads the first damage event of a burst.
//
// usage: process_bench [--rounds N] [--ticks N] [--keys N] [--json FILE]
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "xharness/process.h"
#include "xharness/xserver.h"

#ifndef TEAPOT_VIEWER_PATH
#error "TEAPOT_VIEWER_PATH must name the teapot-viewer executable"
#endif
#ifndef FLOOR_VIEWER_PATH
#error "FLOOR_VIEWER_PATH must name the floor-viewer executable"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

// Damage events closer together than this belong to one frame: one image
// request can be reported as several rectangles.
constexpr auto sameFrameGap = std::chrono::milliseconds(5);
// A key is sent this long after a tick's frame, so that its own frame cannot
// be mistaken for the next tick's, due some 70 ms later.
constexpr auto keyAfterTick = std::chrono::milliseconds(30);
constexpr auto keyFrameLimit = std::chrono::milliseconds(60);
constexpr auto warmUp = std::chrono::milliseconds(1000);

struct Options {
  int rounds = 4;
  int ticks = 60;
  int keys = 10;
  std::string json;
};

struct RunResult {
  std::string program;
  double startupMs = 0;
  std::vector<double> intervalsMs;
  double cpuMsPerSecond = 0;       // utime + stime of all threads, /proc/PID/stat
  double cpuMsPerSecondExact = 0;  // the same from the threads' schedstat, ns resolution
  std::vector<double> keyLatencyMs;
  int keyMisses = 0;  // keys whose frame came too late to tell from a tick
  long peakRssKiB = 0;
  long rssKiB = 0;  // resident at the end, beside the peak
  std::string exit;
};

double median(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double mean(const std::vector<double>& values) {
  return values.empty() ? 0
                        : std::accumulate(values.begin(), values.end(), 0.0) /
                              static_cast<double>(values.size());
}

double minimum(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

// CPU time of every thread the process ever had, in milliseconds. The
// kernel folds the time of ended threads into the process's utime + stime.
double cpuMsFromStat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after it are plain.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int index = 3; fields >> field && index <= 15; ++index) {
    if (index == 14 || index == 15) {
      ticks += std::strtod(field.c_str(), nullptr);
    }
  }
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The same for the threads alive now, in nanoseconds on the CPU, which is
// finer than the clock ticks of /proc/PID/stat.
double cpuMsFromSchedstat(pid_t pid) {
  const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(taskDir.c_str());
  if (dir == nullptr) {
    return 0;
  }
  double nanoseconds = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') {
      continue;
    }
    std::ifstream in(taskDir + "/" + entry->d_name + "/schedstat");
    double onCpu = 0;
    if (in >> onCpu) {
      nanoseconds += onCpu;
    }
  }
  closedir(dir);
  return nanoseconds / 1e6;
}

// Watches the X server for the program's window and for the frames put
// into it.
class FrameWatch {
 public:
  explicit FrameWatch(xharness::XConnection& x) : x_(x), display_(x.raw()) {
    int errorBase = 0;
    if (XDamageQueryExtension(display_, &damageEvent_, &errorBase) == 0) {
      throw std::runtime_error("the X server has no DAMAGE extension");
    }
    int major = 1;
    int minor = 1;
    XDamageQueryVersion(display_, &major, &minor);
    // Top-level windows are children of the root: hearing of their creation
    // lets the damage be watched before the first frame can be drawn.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    x_.sync();
  }

  std::optional<Window> window() const { return window_; }

  // The time of the next frame, or nothing at the deadline.
  std::optional<Clock::time_point> nextFrame(Clock::time_point deadline) {
    std::optional<Clock::time_point> start;
    for (;;) {
      // Once a frame has begun, its burst ends after a short quiet spell.
      const Clock::time_point until = start ? *lastEvent_ + sameFrameGap : deadline;
      if (!waitForEvent(until)) {
        return start;
      }
      const Clock::time_point now = Clock::now();
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == CreateNotify && !window_) {
          window_ = event.xcreatewindow.window;
          damage_ = XDamageCreate(display_, *window_, XDamageReportRawRectangles);
          x_.sync();
        } else if (event.type == damageEvent_ + XDamageNotify) {
          if (!start) {
            start = now;
          }
          lastEvent_ = now;
        }
      }
    }
  }

  // Reads and drops whatever has arrived, frames included.
  void drain() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
    }
  }

 private:
  bool waitForEvent(Clock::time_point until) {
    for (;;) {
      if (XPending(display_) > 0) {
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() < 0) {
        return false;
      }
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      // poll counts whole milliseconds; one more keeps it from spinning.
      poll(&fd, 1, static_cast<int>(left.count()) + 1);
    }
  }

  xharness::XConnection& x_;
  Display* display_;
  int damageEvent_ = 0;
  std::optional<Window> window_;
  Damage damage_ = 0;
  std::optional<Clock::time_point> lastEvent_;
};

RunResult runOnce(const std::string& label, const std::string& program, const Options& options) {
  RunResult result;
  result.program = label;
  xharness::PrivateXvfb server;
  xharness::XConnection x(server.display());
  FrameWatch watch(x);

  const Clock::time_point launched = Clock::now();
  xharness::ChildProcess child(
      program, {}, std::vector<std::pair<std::string, std::string>>{{"DISPLAY", server.display()}});
  const auto first = watch.nextFrame(launched + std::chrono::seconds(30));
  if (!first || !watch.window()) {
    throw std::runtime_error(label + " never drew a frame");
  }
  result.startupMs = Millis(*first - launched).count();

  // The first frames compile Mesa's shaders; let them pass.
  const Clock::time_point warm = Clock::now() + warmUp;
  while (Clock::now() < warm) {
    watch.nextFrame(warm);
  }

  // Ticks, untouched by input.
  auto previous = watch.nextFrame(Clock::now() + std::chrono::seconds(2));
  const double cpuStart = cpuMsFromStat(child.pid());
  const double exactStart = cpuMsFromSchedstat(child.pid());
  const Clock::time_point from = *previous;
  for (int i = 0; i < options.ticks && previous; ++i) {
    const auto frame = watch.nextFrame(Clock::now() + std::chrono::seconds(2));
    if (!frame) {
      throw std::runtime_error(label + " stopped drawing");
    }
    result.intervalsMs.push_back(Millis(*frame - *previous).count());
    previous = frame;
  }
  const double seconds = Millis(*previous - from).count() / 1000.0;
  result.cpuMsPerSecond = (cpuMsFromStat(child.pid()) - cpuStart) / seconds;
  result.cpuMsPerSecondExact = (cpuMsFromSchedstat(child.pid()) - exactStart) / seconds;

  // Key to frame: a real key press through XTEST, well clear of the ticks.
  x.focus(*watch.window());
  const KeyCode right = XKeysymToKeycode(x.raw(), XK_Right);
  for (int i = 0; i < options.keys; ++i) {
    const auto tick = watch.nextFrame(Clock::now() + std::chrono::seconds(2));
    if (!tick) {
      throw std::runtime_error(label + " stopped drawing");
    }
    std::this_thread::sleep_until(*tick + keyAfterTick);
    watch.drain();
    const Clock::time_point pressed = Clock::now();
    XTestFakeKeyEvent(x.raw(), right, True, CurrentTime);
    XTestFakeKeyEvent(x.raw(), right, False, CurrentTime);
    XFlush(x.raw());
    const auto frame = watch.nextFrame(pressed + keyFrameLimit);
    if (frame) {
      result.keyLatencyMs.push_back(Millis(*frame - pressed).count());
    } else {
      ++result.keyMisses;
    }
  }

  result.peakRssKiB = child.statusKiB("VmHWM:");
  result.rssKiB = child.residentKiB();
  x.tapKey(XK_Escape);
  const auto status = child.waitFor(std::chrono::seconds(10));
  result.exit = status ? xharness::describeStatus(*status) : "did not quit";
  return result;
}

void printRun(const RunResult& run) {
  std::printf(
      "%-7s start-up %7.1f ms | tick median %7.2f mean %7.2f min %7.2f ms (%zu) | CPU %6.1f ms/s "
      "(stat %5.1f) | key %6.2f ms (%zu, %d late) | RSS peak %6ld now %6ld KiB | %s\n",
      run.program.c_str(), run.startupMs, median(run.intervalsMs), mean(run.intervalsMs),
      minimum(run.intervalsMs), run.intervalsMs.size(), run.cpuMsPerSecondExact, run.cpuMsPerSecond,
      median(run.keyLatencyMs), run.keyLatencyMs.size(), run.keyMisses, run.peakRssKiB, run.rssKiB,
      run.exit.c_str());
  std::fflush(stdout);
}

struct Summary {
  double startupMs;
  double tickMedian;
  double tickMean;
  double tickMin;
  std::size_t ticks;
  double cpu;
  double cpuStat;
  double keyMedian;
  double keyMax;
  int keyMisses;
  double peakRssKiB;
};

Summary summarize(const std::vector<RunResult>& runs) {
  std::vector<double> startups;
  std::vector<double> intervals;
  std::vector<double> cpu;
  std::vector<double> cpuStat;
  std::vector<double> keys;
  std::vector<double> rss;
  int misses = 0;
  for (const RunResult& run : runs) {
    startups.push_back(run.startupMs);
    intervals.insert(intervals.end(), run.intervalsMs.begin(), run.intervalsMs.end());
    cpu.push_back(run.cpuMsPerSecondExact);
    cpuStat.push_back(run.cpuMsPerSecond);
    keys.insert(keys.end(), run.keyLatencyMs.begin(), run.keyLatencyMs.end());
    rss.push_back(static_cast<double>(run.peakRssKiB));
    misses += run.keyMisses;
  }
  return {median(startups),
          median(intervals),
          mean(intervals),
          minimum(intervals),
          intervals.size(),
          median(cpu),
          median(cpuStat),
          median(keys),
          keys.empty() ? 0 : *std::max_element(keys.begin(), keys.end()),
          misses,
          median(rss)};
}

void writeJson(const std::string& path, const Options& options, const std::vector<RunResult>& runs,
               const Summary& viewer, const Summary& floor) {
  std::ofstream out(path);
  auto list = [&out](const std::vector<double>& values) {
    out << '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      out << (i == 0 ? "" : ", ") << values[i];
    }
    out << ']';
  };
  auto summary = [&out](const char* name, const Summary& s) {
    out << "    \"" << name << "\": {\"startup_ms\": " << s.startupMs
        << ", \"tick_median_ms\": " << s.tickMedian << ", \"tick_mean_ms\": " << s.tickMean
        << ", \"tick_min_ms\": " << s.tickMin << ", \"ticks\": " << s.ticks
        << ", \"cpu_ms_per_s\": " << s.cpu << ", \"cpu_ms_per_s_stat\": " << s.cpuStat
        << ", \"key_to_frame_median_ms\": " << s.keyMedian
        << ", \"key_to_frame_max_ms\": " << s.keyMax << ", \"keys_late\": " << s.keyMisses
        << ", \"peak_rss_kib\": " << s.peakRssKiB << "}";
  };
  out << "{\n  \"rounds\": " << options.rounds << ",\n  \"ticks_per_run\": " << options.ticks
      << ",\n  \"keys_per_run\": " << options.keys << ",\n  \"summary\": {\n";
  summary("teapot-viewer", viewer);
  out << ",\n";
  summary("floor-viewer", floor);
  out << "\n  },\n  \"runs\": [\n";
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const RunResult& run = runs[i];
    out << "    {\"program\": \"" << run.program << "\", \"startup_ms\": " << run.startupMs
        << ", \"cpu_ms_per_s\": " << run.cpuMsPerSecondExact
        << ", \"cpu_ms_per_s_stat\": " << run.cpuMsPerSecond
        << ", \"peak_rss_kib\": " << run.peakRssKiB << ", \"rss_kib\": " << run.rssKiB
        << ", \"exit\": \"" << run.exit << "\", \"keys_late\": " << run.keyMisses
        << ",\n     \"tick_intervals_ms\": ";
    list(run.intervalsMs);
    out << ",\n     \"key_to_frame_ms\": ";
    list(run.keyLatencyMs);
    out << "}" << (i + 1 == runs.size() ? "\n" : ",\n");
  }
  out << "  ]\n}\n";
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--rounds") {
      options.rounds = std::atoi(value);
    } else if (flag == "--ticks") {
      options.ticks = std::atoi(value);
    } else if (flag == "--keys") {
      options.keys = std::atoi(value);
    } else if (flag == "--json") {
      options.json = value;
    } else {
      throw std::runtime_error("unknown option " + flag);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = parse(argc, argv);
    std::vector<RunResult> runs;
    std::vector<RunResult> viewerRuns;
    std::vector<RunResult> floorRuns;
    for (int round = 0; round < options.rounds; ++round) {
      viewerRuns.push_back(runOnce("viewer", TEAPOT_VIEWER_PATH, options));
      printRun(viewerRuns.back());
      runs.push_back(viewerRuns.back());
      floorRuns.push_back(runOnce("floor", FLOOR_VIEWER_PATH, options));
      printRun(floorRuns.back());
      runs.push_back(floorRuns.back());
    }
    const Summary viewer = summarize(viewerRuns);
    const Summary floor = summarize(floorRuns);
    std::printf("\nMedians over %d rounds (ticks and keys pooled)   viewer      floor   ratio\n",
                options.rounds);
    auto row = [](const char* name, double a, double b) {
      std::printf("  %-44s %9.2f  %9.2f  %6.2f\n", name, a, b, b != 0 ? a / b : 0.0);
    };
    row("start-up to first frame, ms", viewer.startupMs, floor.startupMs);
    row("tick interval median, ms", viewer.tickMedian, floor.tickMedian);
    row("tick interval mean, ms (target <= 100.5)", viewer.tickMean, floor.tickMean);
    row("tick interval min, ms (target >= 99)", viewer.tickMin, floor.tickMin);
    row("CPU per animated second, ms (schedstat)", viewer.cpu, floor.cpu);
    row("CPU per animated second, ms (stat ticks)", viewer.cpuStat, floor.cpuStat);
    row("key to frame median, ms", viewer.keyMedian, floor.keyMedian);
    row("key to frame max, ms", viewer.keyMax, floor.keyMax);
    row("peak RSS (VmHWM), KiB", viewer.peakRssKiB, floor.peakRssKiB);
    std::printf("  intervals: %zu viewer, %zu floor; keys late: %d viewer, %d floor\n",
                viewer.ticks, floor.ticks, viewer.keyMisses, floor.keyMisses);
    if (!options.json.empty()) {
      writeJson(options.json, options, runs, viewer, floor);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "process_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
