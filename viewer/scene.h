// Drawing one frame: the teapot and the axes with their ticks.
#pragma once

// Display callback. Rebuilds the view from the current state, then draws the
// whole frame into the single-buffered window and flushes it.
void displayScene();
