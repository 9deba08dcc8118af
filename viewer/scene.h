// SPDX-License-Identifier: MIT
// Drawing one frame: the teapot and the axes with their ticks.
#pragma once

// The yellow wireframe teapot at teapotPosition.
void drawTeapot();

// The white axes and their ticks: X and Y from -40 to 40, Z from 0 to 20,
// ticks at 1 .. 10 on +X and on Z.
void drawAxes();

// Display callback. Rebuilds the view from the current state, then draws the
// whole frame into the single-buffered window and flushes it.
void displayScene();
