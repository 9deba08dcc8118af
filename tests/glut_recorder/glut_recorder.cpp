// SPDX-License-Identifier: MIT
#include "glut_recorder.h"

#include <GL/freeglut.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "viewer/view_state.h"

namespace {

long timers = 0;
glut_recorder::ArmedTimer last{};
bool forwarding = false;

long frames = 0;
void (*display)() = nullptr;

// The toolkit's own definition, which this program's hides.
template <typename Function>
Function toolkits(const char* name) {
  // RTLD_NEXT searches the objects loaded after the one making this call, so the lookup skips the
  // wrapper of the same name, which would otherwise call itself forever.
  void* found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) {
    std::fprintf(stderr, "glut_recorder: the toolkit has no %s\n", name);
    std::abort();
  }
  return reinterpret_cast<Function>(found);
}

void countingDisplay() {
  ++frames;
  display();
}

}  // namespace

extern "C" void glutTimerFunc(unsigned int time, void (*callback)(int), int value) {
  ++timers;
  last = {time, callback, value, animationAngle, teapotPosition.x};
  if (forwarding) {
    using TimerFunc = void (*)(unsigned int, void (*)(int), int);
    // Looked up once, at the first forwarded call, so a run that never forwards does without the
    // symbol.
    static const auto real = toolkits<TimerFunc>("glutTimerFunc");
    real(time, callback, value);
  }
}

extern "C" void glutDisplayFunc(void (*callback)()) {
  using DisplayFunc = void (*)(void (*)());
  static const auto real = toolkits<DisplayFunc>("glutDisplayFunc");
  display = callback;
  // A null callback goes on as null: countingDisplay calls display unchecked and must not be
  // registered without one.
  real(callback != nullptr ? countingDisplay : nullptr);
}

namespace glut_recorder {

long timersArmed() { return timers; }
ArmedTimer lastTimer() { return last; }

void forgetTimers() {
  // Forwarding and the frame count keep their values across this reset.
  timers = 0;
  last = {};
}

void forwardTimers(bool on) { forwarding = on; }

long framesDrawn() { return frames; }

}  // namespace glut_recorder
