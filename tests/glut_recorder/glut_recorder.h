// SPDX-License-Identifier: MIT
// A recorder in front of two of the toolkit's registrations, for programs
// that drive the viewer's callbacks in one real window: the in-process tests
// and the benchmarks. Linking it in replaces glutTimerFunc and
// glutDisplayFunc for the whole program, the viewer's own calls included.
//
// glutTimerFunc is caught because the delay a tick asks for cannot be read
// back from the toolkit, and because a real timer would fire on its own
// while a test pumps events, or arm thousands of timers while a benchmark
// calls a tick in a loop. Timers go to the toolkit only while forwarding is
// on. Only a count and the last timer are kept, so that millions of ticks
// cost no memory.
//
// glutDisplayFunc is passed on to the toolkit with a counter in front of the
// callback, so that the window draws through the display callback the
// viewer's start-up registered, and a caller can still see how many frames
// the toolkit drew.
#pragma once

namespace glut_recorder {

struct ArmedTimer {
  unsigned int delayMs;
  void (*callback)(int);
  int value;
  // What the tick had done by the time it armed the next one.
  double animationAngle;
  double teapotX;
};

// Timers armed since the last forgetTimers, and the last of them.
long timersArmed();
ArmedTimer lastTimer();
void forgetTimers();

// Whether timers also go to the toolkit, to fire for real; off at first.
void forwardTimers(bool on);

// Frames the toolkit has drawn through the registered display callback.
long framesDrawn();

}  // namespace glut_recorder
