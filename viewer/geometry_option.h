// SPDX-License-Identifier: MIT
// Mending the -geometry option before the toolkit reads it. It is the same on
// every platform, since freeglut parses the option the same way everywhere.
#pragma once

#include <string>

// A -geometry value with whatever part of the size it leaves out filled in
// from width and height, and its position kept as given. A side of 0, or one
// longer than a window can be (65535), is filled in as if it were missing. A
// value whose two sides a window can have is returned unchanged, and one that
// cannot be parsed becomes the bare size. freeglut 3.4 copies a size out of
// the option even when it gave none, so "+10+20" alone would ask the X server
// for a window of no size.
std::string geometryWithSize(const std::string& geometry, int width, int height);

// Rewrites, in place, every -geometry value on the command line as
// geometryWithSize does, the way the toolkit will read it. The rewritten
// values stay valid for the life of the process.
void completeGeometryOptions(int argc, char** argv, int width, int height);
