// SPDX-License-Identifier: MIT
#include "xharness/xserver.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace xharness {
namespace {

constexpr auto pollInterval = std::chrono::milliseconds(10);

int lowestBit(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1UL) == 0) {
    mask >>= 1U;
    ++shift;
  }
  return shift;
}

std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  const unsigned long value = (pixel & mask) >> static_cast<unsigned>(lowestBit(mask));
  const unsigned long full = mask >> static_cast<unsigned>(lowestBit(mask));
  return static_cast<std::uint8_t>(full == 0 ? 0 : value * 255 / full);
}

// Windows come and go while the harness walks the tree: Wine, for one,
// makes and destroys helper windows of its own as a program starts. A window
// that vanished between being listed and being asked about is no error of
// ours; the calls that meet one report failure through their results.
// Every other error goes to Xlib's own handler, which reports it and exits.
XErrorHandler xlibHandler = nullptr;

int ignoreVanishedWindows(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow) {
    return 0;
  }
  return xlibHandler(display, error);
}

// Who starts a server, as scripts/test names it should the server outlive
// its test: the program, and the test that ctest runs in it (GoogleTest's
// filter, one test's name where ctest runs each test alone).
std::string startedBy() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string argument;
  std::string who;
  while (std::getline(cmdline, argument, '\0')) {
    const std::string filter = "--gtest_filter=";
    if (who.empty()) {
      who = argument.substr(argument.find_last_of('/') + 1);
    } else if (argument.rfind(filter, 0) == 0) {
      who += " " + argument.substr(filter.size());
    }
  }
  return who.empty() ? "an unknown program" : who;
}

// Where TEAPOT_XVFB_LOG names a file, each server started appends its
// display number, process id, the inode of its socket and who started it,
// so that scripts/test can check after the suite that every one of them is
// gone and took its socket along (the inode tells ours from most later
// servers' on the same display). One short write to a file opened for
// appending, so that tests running side by side do not mix their lines.
void recordServer(const std::string& number, pid_t pid) {
  const char* log = std::getenv("TEAPOT_XVFB_LOG");
  if (log == nullptr || *log == '\0') {
    return;
  }
  struct stat socket {};
  stat(("/tmp/.X11-unix/X" + number).c_str(), &socket);
  const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    return;
  }
  const std::string line = number + " " + std::to_string(pid) + " " +
                           std::to_string(socket.st_ino) + " " + startedBy() + "\n";
  if (write(fd, line.data(), line.size()) < 0) {
    // Nothing to do: the check then cannot look at this one server.
  }
  close(fd);
}

}  // namespace

PrivateXvfb::PrivateXvfb(const std::string& screen) {
  // Xvfb picks a free display number itself and writes it to the given
  // descriptor once it accepts connections.
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  server_ = std::make_unique<ChildProcess>(
      "Xvfb",
      std::vector<std::string>{"-displayfd", std::to_string(pipeFds[1]), "-screen", "0", screen,
                               "-nolisten", "tcp", "-noreset"},
      std::vector<std::pair<std::string, std::string>>{}, pipeFds[1]);
  close(pipeFds[1]);
  std::string number;
  char c = 0;
  while (read(pipeFds[0], &c, 1) == 1 && c != '\n') {
    number += c;
  }
  close(pipeFds[0]);
  if (number.empty()) {
    throw std::runtime_error("Xvfb did not start: " + server_->standardError());
  }
  display_ = ":" + number;
  recordServer(number, server_->pid());
}

PrivateXvfb::~PrivateXvfb() { server_->terminate(); }

XConnection::XConnection(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  if (display_ == nullptr) {
    throw std::runtime_error("cannot open display " + display);
  }
  if (xlibHandler == nullptr) {
    xlibHandler = XSetErrorHandler(ignoreVanishedWindows);
  }
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display_, &eventBase, &errorBase, &major, &minor)) {
    throw std::runtime_error("the X server has no XTEST extension");
  }
}

XConnection::~XConnection() { XCloseDisplay(display_); }

std::vector<RgbaImage> XConnection::icons(Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  std::vector<RgbaImage> result;
  const Atom property = XInternAtom(display_, "_NET_WM_ICON", False);
  if (XGetWindowProperty(display_, window, property, 0, std::numeric_limits<long>::max() / 4, False,
                         XA_CARDINAL, &type, &format, &count, &remaining, &data) != Success) {
    return result;
  }
  // Xlib hands 32-bit items out as longs: width, height, then ARGB pixels
  // row by row, for each image in turn.
  const auto* items = reinterpret_cast<const unsigned long*>(data);  // NOLINT: Xlib's format 32
  std::size_t at = 0;
  while (format == 32 && at + 2 <= count) {
    RgbaImage image;
    image.width = static_cast<int>(items[at]);
    image.height = static_cast<int>(items[at + 1]);
    const std::size_t pixels = static_cast<std::size_t>(items[at]) * items[at + 1];
    at += 2;
    if (pixels > count - at) {
      break;
    }
    image.rgba.reserve(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i, ++at) {
      const unsigned long argb = items[at];
      for (const unsigned shift : {16U, 8U, 0U, 24U}) {
        image.rgba.push_back(static_cast<std::uint8_t>((argb >> shift) & 0xFFU));
      }
    }
    result.push_back(std::move(image));
  }
  if (data != nullptr) {
    XFree(data);
  }
  return result;
}

std::string XConnection::title(Window window) {
  char* name = nullptr;
  std::string result;
  if (XFetchName(display_, window, &name) != 0 && name != nullptr) {
    result = name;
    XFree(name);
  }
  return result;
}

std::optional<Window> XConnection::waitForWindow(const std::string& wanted,
                                                 std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::optional<Window> found;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) != 0) {
      for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display_, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable && title(children[i]) == wanted) {
          found = children[i];
        }
      }
      XFree(children);
    }
    if (found) {
      return found;
    }
    std::this_thread::sleep_for(pollInterval);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

WindowGeometry XConnection::geometry(Window window) {
  XWindowAttributes attributes{};  // all zero if the window has gone
  XGetWindowAttributes(display_, window, &attributes);
  int x = 0;
  int y = 0;
  Window child = 0;
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return {x, y, attributes.width, attributes.height};
}

Image XConnection::grab(Window window) {
  const WindowGeometry size = geometry(window);
  Image image;
  XImage* shot = XGetImage(display_, window, 0, 0, static_cast<unsigned>(size.width),
                           static_cast<unsigned>(size.height), AllPlanes, ZPixmap);
  if (shot == nullptr) {
    throw std::runtime_error("XGetImage failed");
  }
  image.width = size.width;
  image.height = size.height;
  image.rgb.resize(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) *
                   3);
  std::size_t offset = 0;
  for (int row = 0; row < size.height; ++row) {
    for (int column = 0; column < size.width; ++column) {
      const unsigned long pixel = XGetPixel(shot, column, row);
      image.rgb[offset++] = channel(pixel, shot->red_mask);
      image.rgb[offset++] = channel(pixel, shot->green_mask);
      image.rgb[offset++] = channel(pixel, shot->blue_mask);
    }
  }
  XDestroyImage(shot);
  return image;
}

std::optional<Image> XConnection::waitForDrawing(Window window, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    Image image = grab(window);
    for (const std::uint8_t byte : image.rgb) {
      if (byte != 0) {
        return image;
      }
    }
    std::this_thread::sleep_for(pollInterval);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

void XConnection::focus(Window window) {
  XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
  sync();
}

void XConnection::tapKey(unsigned long keysym, bool shift) {
  const KeyCode code = XKeysymToKeycode(display_, keysym);
  const KeyCode shiftCode = XKeysymToKeycode(display_, XK_Shift_L);
  if (code == 0) {
    throw std::runtime_error("no keycode for keysym " + std::to_string(keysym));
  }
  if (shift) {
    XTestFakeKeyEvent(display_, shiftCode, True, CurrentTime);
  }
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  if (shift) {
    XTestFakeKeyEvent(display_, shiftCode, False, CurrentTime);
  }
  XFlush(display_);
}

void XConnection::click(Window window, int x, int y, unsigned int button) {
  const WindowGeometry where = geometry(window);
  XTestFakeMotionEvent(display_, -1, where.x + x, where.y + y, CurrentTime);
  XTestFakeButtonEvent(display_, button, True, CurrentTime);
  XTestFakeButtonEvent(display_, button, False, CurrentTime);
  XFlush(display_);
}

void XConnection::resize(Window window, int width, int height) {
  XResizeWindow(display_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFlush(display_);
}

void XConnection::requestClose(Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

void XConnection::sync() { XSync(display_, False); }

}  // namespace xharness
