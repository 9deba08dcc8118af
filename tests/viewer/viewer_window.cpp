// SPDX-License-Identifier: MIT
#include "viewer_window.h"

#include <GL/freeglut.h>

#include <chrono>
#include <thread>

#include "glut_recorder.h"
#include "viewer/camera.h"
#include "viewer/start_up.h"
#include "viewer/view_state.h"

namespace {

void createWindow() {
  int argc = 1;
  char name[] = "viewer-tests";
  char* argv[] = {name, nullptr};
  // The program's own start-up. The recorder keeps the first tick from
  // firing, so that the tests alone decide when the teapot moves.
  openWindow(argc, argv);
  registerCallbacks();
  initScene();
  // Wait for the window to be mapped and drawn once, so that later pumps
  // see only what the tests ask for.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (glut_recorder::framesDrawn() == 0 && std::chrono::steady_clock::now() < deadline) {
    glutMainLoopEvent();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ViewerWindowTest::pumpFrames();
}

}  // namespace

void ViewerWindowTest::SetUp() {
  static const bool created = (createWindow(), true);
  (void)created;
  initScene();
  reshapeView(width, height);
  pumpFrames();
}

int ViewerWindowTest::pumpFrames() {
  const long before = glut_recorder::framesDrawn();
  glFinish();
  for (int i = 0; i < 3; ++i) {
    glutMainLoopEvent();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return static_cast<int>(glut_recorder::framesDrawn() - before);
}

xharness::Image ViewerWindowTest::readFront() {
  glFinish();
  xharness::Image image;
  image.width = windowWidth;
  image.height = windowHeight;
  std::vector<std::uint8_t> bottomUp(static_cast<std::size_t>(image.width) *
                                     static_cast<std::size_t>(image.height) * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_FRONT);
  glReadPixels(0, 0, image.width, image.height, GL_RGB, GL_UNSIGNED_BYTE, bottomUp.data());
  // GL counts rows from the bottom; the X server and the probes from the top.
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 3;
  image.rgb.resize(bottomUp.size());
  for (int row = 0; row < image.height; ++row) {
    std::copy_n(
        bottomUp.begin() + static_cast<std::ptrdiff_t>(row * rowBytes), rowBytes,
        image.rgb.begin() + static_cast<std::ptrdiff_t>((image.height - 1 - row) * rowBytes));
  }
  return image;
}
