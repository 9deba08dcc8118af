// SPDX-License-Identifier: MIT
// The camera: viewport, perspective and eye, rebuilt from the view state.
#pragma once

#include "viewer/view_state.h"

// Width over height as doubles. A window of height 0 counts as height 1, so
// the projection stays finite while the window is collapsed.
double aspectRatio(int width, int height);

// Where the orbiting camera's eye sits: on a sphere of radius distance round
// the origin, at the given azimuth (from +X towards +Y) and elevation.
Point3 orbitEye(double distance, double azimuth, double elevation);

// Reshape callback, also called at the start of every frame: records the
// window size, sets the viewport and loads perspective and camera.
void reshapeView(int width, int height);
