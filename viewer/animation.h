// SPDX-License-Identifier: MIT
// The animation timer: the teapot swings along X, one step per tick.
#pragma once

// Delay between the end of one tick and the next, in milliseconds.
inline constexpr unsigned int timerDelayMs = 100;

// The teapot's x for a given phase of the swing.
double swingX(double angle);

// Timer callback: moves the teapot one step and arms the next tick.
void animationTick(int value);
