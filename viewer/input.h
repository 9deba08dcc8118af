// SPDX-License-Identifier: MIT
// Keyboard and pointer input. The handlers change the view state and ask for
// a redraw; drawing is left to the display callback.
#pragma once

// What each key does is described once, in docs/USING.md.

// The quit keys and the camera switch. Every other key is ignored.
void handleKeyboard(unsigned char key, int x, int y);

// The arrow keys and Page Up and Page Down: the camera keys.
void handleSpecialKey(int key, int x, int y);

// Mouse buttons are accepted and ignored.
void handleMouse(int button, int state, int x, int y);

// Applies one camera key to the view state. Returns whether the key is a
// camera key at all, whether or not its limit let the change through.
bool steerCamera(int key);
