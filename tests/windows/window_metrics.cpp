// SPDX-License-Identifier: MIT
// window-metrics: prints what this Windows system says about the width of a
// top-level window with a title bar and sizing frame, as the viewer's window
// has (WS_OVERLAPPEDWINDOW), one "name value" pair a line:
//   minimum        GetSystemMetrics(SM_CXMIN), the narrowest any window is
//   minimum-track  GetSystemMetrics(SM_CXMINTRACK), the narrowest such a
//                  window is made when created or sized
//   frame          what the frame adds to the width of the inside, from
//                  AdjustWindowRectEx
// The end-to-end tests run it beside the Windows program under Wine, in the
// same prefix and on the same display, and hold the program's narrow
// windows to these numbers.
#include <windows.h>

#include <cstdio>

int main() {
  // The viewer declares itself DPI aware in its manifest; the metrics are
  // read the way it sees them.
  SetProcessDPIAware();
  RECT frame{0, 0, 0, 0};
  AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
  std::printf("minimum %d\n", GetSystemMetrics(SM_CXMIN));
  std::printf("minimum-track %d\n", GetSystemMetrics(SM_CXMINTRACK));
  std::printf("frame %ld\n", frame.right - frame.left);
  return 0;
}
