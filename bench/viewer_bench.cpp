// SPDX-License-Identifier: MIT
// In-process benchmarks of the viewer's callbacks, each beside a floor
// measured in the same run: the least work of the same kind that the toolkit
// or Mesa can do. The writer's benchmarks are in writer_bench.cpp.
//
// The GL benchmarks draw into one real toolkit window, opened and given its
// callbacks by the program's own start-up (openWindow, registerCallbacks),
// so they need an X server; scripts/bench starts a private Xvfb. A frame is
// the scene's own display callback, and its two parts are the scene's own
// drawing functions. Every frame ends with glFinish, so that llvmpipe's
// rendering is inside the time measured.
//
// The toolkit's glutTimerFunc is replaced by the recorder
// (tests/glut_recorder), as in the animation tests: a tick measured in a
// loop must not arm thousands of real timers. The recorder forwards to the
// real toolkit only while the animated-loop benchmark runs the viewer's
// timer for real.
#include <GL/freeglut.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "allocation_counter.h"
#include "glut_recorder.h"
#include "median_reporter.h"
#include "viewer/animation.h"
#include "viewer/camera.h"
#include "viewer/input.h"
#include "viewer/scene.h"
#include "viewer/start_up.h"
#include "viewer/view_state.h"

namespace {

void pumpEvents(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  do {
    glutMainLoopEvent();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < until);
}

void createWindow(int& argc, char** argv) {
  openWindow(argc, argv);
  registerCallbacks();
  initScene();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (glut_recorder::framesDrawn() == 0 && std::chrono::steady_clock::now() < deadline) {
    pumpEvents(std::chrono::milliseconds(5));
  }
  if (glut_recorder::framesDrawn() == 0) {
    std::fputs("viewer_bench: the window never drew a frame\n", stderr);
    std::exit(1);
  }
  glFinish();
}

double processCpuMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Puts the allocations made during a benchmark's loop beside its time, per
// iteration: in the whole process and on the benchmark's own thread. Also
// the CPU time of all threads, since llvmpipe rasterizes on threads of its
// own that the benchmark's CPU column does not see.
class AllocationCount {
 public:
  AllocationCount()
      : process_(bench::allocationsInProcess()),
        thread_(bench::allocationsOnThisThread()),
        cpu_(processCpuMicroseconds()) {}
  void report(benchmark::State& state) const {
    state.counters["cpu_all_threads_us"] =
        benchmark::Counter(processCpuMicroseconds() - cpu_, benchmark::Counter::kAvgIterations);
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(bench::allocationsInProcess() - process_),
                           benchmark::Counter::kAvgIterations);
    state.counters["allocs_main"] =
        benchmark::Counter(static_cast<double>(bench::allocationsOnThisThread() - thread_),
                           benchmark::Counter::kAvgIterations);
  }

 private:
  long process_;
  long thread_;
  double cpu_;
};

void resetView() {
  initScene();
  reshapeView(initialWidth, initialHeight);
}

// --- The viewer's frame and its parts -------------------------------------

void emptyFrame() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glFlush();
}

void BM_ReshapeView(benchmark::State& state) {
  resetView();
  const AllocationCount allocations;
  for (auto _ : state) {
    reshapeView(initialWidth, initialHeight);
  }
  allocations.report(state);
  glFinish();
}

// Floor of a frame: the least a single-buffered frame can be.
void BM_EmptyFrame(benchmark::State& state) {
  resetView();
  const AllocationCount allocations;
  for (auto _ : state) {
    emptyFrame();
    glFinish();
  }
  allocations.report(state);
}

void BM_Frame(benchmark::State& state) {
  resetView();
  const AllocationCount allocations;
  for (auto _ : state) {
    displayScene();
    glFinish();
  }
  allocations.report(state);
}

// The frame's two parts, each drawn alone into the view of a frame, with no
// clear or flush around it: what each adds to the frame beyond the floor.
void drawOnly(benchmark::State& state, void (*draw)()) {
  resetView();
  const AllocationCount allocations;
  for (auto _ : state) {
    draw();
    glFinish();
  }
  allocations.report(state);
}

void BM_DrawTeapot(benchmark::State& state) { drawOnly(state, drawTeapot); }
void BM_DrawAxes(benchmark::State& state) { drawOnly(state, drawAxes); }

// A frame as the running program draws it: after some 100 ms of sleep, with
// llvmpipe's threads idle and the caches cold, rather than back to back.
void frameAfterIdle(benchmark::State& state, void (*draw)()) {
  resetView();
  const AllocationCount allocations;
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(95));
    state.ResumeTiming();
    draw();
    glFinish();
  }
  allocations.report(state);
}

void BM_EmptyFrameAfterIdle(benchmark::State& state) { frameAfterIdle(state, emptyFrame); }
void BM_FrameAfterIdle(benchmark::State& state) { frameAfterIdle(state, displayScene); }

// --- Input and the timer ----------------------------------------------------

// Floor of a key press and of a tick: asking the toolkit for a redraw.
void BM_PostRedisplay(benchmark::State& state) {
  const AllocationCount allocations;
  for (auto _ : state) {
    glutPostRedisplay();
  }
  allocations.report(state);
}

void BM_SpecialKey(benchmark::State& state) {
  resetView();
  const AllocationCount allocations;
  // Right then Left, so the azimuth stays where it was however long it runs.
  for (auto _ : state) {
    handleSpecialKey(GLUT_KEY_RIGHT, 0, 0);
    handleSpecialKey(GLUT_KEY_LEFT, 0, 0);
  }
  allocations.report(state);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2);
}

void BM_AnimationTick(benchmark::State& state) {
  resetView();
  const AllocationCount allocations;
  for (auto _ : state) {
    animationTick(0);
  }
  allocations.report(state);
  benchmark::DoNotOptimize(teapotPosition);
}

// The tick's own arithmetic without the toolkit: where the teapot goes and
// the next phase.
void BM_SwingStep(benchmark::State& state) {
  double angle = 0.0;
  double x = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(angle);
    x = swingX(angle);
    angle += degreesToRadians(5);
    benchmark::DoNotOptimize(x);
  }
}

// The real toolkit loop with the real 100 ms timer for a second and a half:
// how many allocations one tick and the frame it causes make together.
void BM_AnimatedLoop(benchmark::State& state) {
  resetView();
  pumpEvents(std::chrono::milliseconds(50));
  glut_recorder::forwardTimers(true);
  animationTick(0);
  pumpEvents(std::chrono::milliseconds(250));  // the first ticks warm up
  for (auto _ : state) {
    const long ticksBefore = glut_recorder::timersArmed();
    const long framesBefore = glut_recorder::framesDrawn();
    const long before = bench::allocationsInProcess();
    const long beforeMain = bench::allocationsOnThisThread();
    pumpEvents(std::chrono::milliseconds(1500));
    const auto ticks = static_cast<double>(glut_recorder::timersArmed() - ticksBefore);
    state.counters["ticks"] = ticks;
    state.counters["frames"] = static_cast<double>(glut_recorder::framesDrawn() - framesBefore);
    state.counters["allocs_per_tick"] =
        static_cast<double>(bench::allocationsInProcess() - before) / ticks;
    state.counters["allocs_main_per_tick"] =
        static_cast<double>(bench::allocationsOnThisThread() - beforeMain) / ticks;
  }
  // Let the last armed tick fire into the recorder and stop there.
  glut_recorder::forwardTimers(false);
  pumpEvents(std::chrono::milliseconds(150));
}

constexpr benchmark::TimeUnit us = benchmark::kMicrosecond;

BENCHMARK(BM_ReshapeView)->Unit(us);
BENCHMARK(BM_EmptyFrame)->Unit(us);
BENCHMARK(BM_Frame)->Unit(us);
BENCHMARK(BM_DrawTeapot)->Unit(us);
BENCHMARK(BM_DrawAxes)->Unit(us);
BENCHMARK(BM_EmptyFrameAfterIdle)->Unit(us)->Iterations(30);
BENCHMARK(BM_FrameAfterIdle)->Unit(us)->Iterations(30);
BENCHMARK(BM_PostRedisplay)->Unit(us);
BENCHMARK(BM_SpecialKey)->Unit(us);
BENCHMARK(BM_AnimationTick)->Unit(us);
BENCHMARK(BM_SwingStep)->Unit(us);
BENCHMARK(BM_AnimatedLoop)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Prints the ratios between the benchmarks once all have run.
class RatioReporter : public bench::MedianReporter {
 public:
  void printRatios() const {
    const double frame = time("BM_Frame");
    const double empty = time("BM_EmptyFrame");
    const double teapot = time("BM_DrawTeapot");
    const double axes = time("BM_DrawAxes");
    const double reshape = time("BM_ReshapeView");
    const double drawn = frame - empty - reshape;
    std::printf("\nRatios (median times, microseconds)\n");
    std::printf("  frame / empty frame                     %8.2f  (%.1f / %.1f)\n", frame / empty,
                frame, empty);
    std::printf("  teapot share of the frame beyond floor  %8.1f %%\n", 100.0 * teapot / drawn);
    std::printf("  axes share of the frame beyond floor    %8.1f %%\n", 100.0 * axes / drawn);
    std::printf("  frame / empty frame, after 95 ms idle   %8.2f  (%.1f / %.1f)\n",
                time("BM_FrameAfterIdle") / time("BM_EmptyFrameAfterIdle"),
                time("BM_FrameAfterIdle"), time("BM_EmptyFrameAfterIdle"));
    std::printf("  CPU of all threads per frame / empty    %8.1f / %.1f us\n",
                counter("BM_Frame", "cpu_all_threads_us"),
                counter("BM_EmptyFrame", "cpu_all_threads_us"));
    std::printf("  ... after 95 ms idle                    %8.1f / %.1f us\n",
                counter("BM_FrameAfterIdle", "cpu_all_threads_us"),
                counter("BM_EmptyFrameAfterIdle", "cpu_all_threads_us"));
    std::printf("  key handler / glutPostRedisplay         %8.2f\n",
                time("BM_SpecialKey") / 2.0 / time("BM_PostRedisplay"));
    std::printf("  tick / glutPostRedisplay                %8.2f\n",
                time("BM_AnimationTick") / time("BM_PostRedisplay"));
    std::printf("Allocations\n");
    std::printf("  per frame (process / main thread)       %8.2f / %.2f\n",
                counter("BM_Frame", "allocs"), counter("BM_Frame", "allocs_main"));
    std::printf("  per teapot / axes drawn alone           %8.2f / %.2f\n",
                counter("BM_DrawTeapot", "allocs"), counter("BM_DrawAxes", "allocs"));
    std::printf("  per empty frame                         %8.2f / %.2f\n",
                counter("BM_EmptyFrame", "allocs"), counter("BM_EmptyFrame", "allocs_main"));
    std::printf("  per tick, recorder timer                %8.2f / %.2f\n",
                counter("BM_AnimationTick", "allocs"), counter("BM_AnimationTick", "allocs_main"));
    std::printf("  per tick + frame, real toolkit loop     %8.2f / %.2f\n",
                counter("BM_AnimatedLoop", "allocs_per_tick"),
                counter("BM_AnimatedLoop", "allocs_main_per_tick"));
    std::printf("  per key press                           %8.2f\n",
                counter("BM_SpecialKey", "allocs") / 2.0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  createWindow(argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
