// SPDX-License-Identifier: MIT
// The -geometry mend, the same on every platform: freeglut reads the option
// with its own copy of Xlib's XParseGeometry on Windows as well as on X11,
// and copies a size out of it even when the option gave none.
#include <cstring>
#include <deque>
#include <string>

#include "viewer/geometry_option.h"

namespace {

// What XParseGeometry makes of a geometry string, read the same way:
// "[=][<width>][{xX}<height>][{+-}<x>[{+-}<y>]]", each number an optional
// sign and decimal digits.
struct Geometry {
  bool valid = true;
  bool hasWidth = false;
  bool hasHeight = false;
  bool hasX = false;
  bool hasY = false;
  bool xFromFarEdge = false;  // "-<x>": counted from the right edge
  bool yFromFarEdge = false;  // "-<y>": counted from the bottom edge
  unsigned width = 0;
  unsigned height = 0;
  int x = 0;
  int y = 0;
};

// An optional sign and the digits after it, wrapped to 32 bits as Xlib's
// int wraps on the machines it runs on. Like Xlib it takes a sign with no
// digits as 0, and says it read something whenever it moved on.
bool readInteger(const char*& at, unsigned& value) {
  const char* start = at;
  bool negative = false;
  if (*at == '+') {
    ++at;
  } else if (*at == '-') {
    ++at;
    negative = true;
  }
  unsigned magnitude = 0;
  for (; *at >= '0' && *at <= '9'; ++at) {
    magnitude = magnitude * 10U + static_cast<unsigned>(*at - '0');
  }
  value = negative ? 0U - magnitude : magnitude;
  return at != start;
}

// An offset after its leading '+' or '-'.
bool readOffset(const char*& at, int& value, bool& fromFarEdge) {
  fromFarEdge = *at == '-';
  ++at;
  unsigned number = 0;
  if (!readInteger(at, number)) {
    return false;
  }
  value = static_cast<int>(fromFarEdge ? 0U - number : number);
  return true;
}

Geometry parseGeometry(const char* text) {
  Geometry geometry;
  const char* at = text;
  if (*at == '\0') {
    return geometry;
  }
  if (*at == '=') {
    ++at;
  }
  if (*at != '+' && *at != '-' && *at != 'x') {
    if (!readInteger(at, geometry.width)) {
      return Geometry{false};
    }
    geometry.hasWidth = true;
  }
  if (*at == 'x' || *at == 'X') {
    ++at;
    if (!readInteger(at, geometry.height)) {
      return Geometry{false};
    }
    geometry.hasHeight = true;
  }
  if (*at == '+' || *at == '-') {
    if (!readOffset(at, geometry.x, geometry.xFromFarEdge)) {
      return Geometry{false};
    }
    geometry.hasX = true;
    if (*at == '+' || *at == '-') {
      if (!readOffset(at, geometry.y, geometry.yFromFarEdge)) {
        return Geometry{false};
      }
      geometry.hasY = true;
    }
  }
  if (*at != '\0') {
    return Geometry{false};
  }
  return geometry;
}

// The longest side the window system can make. The X protocol carries a
// window's sides in 16 bits, and freeglut hands a larger one on cut to its
// low bits: 65536 or 2^31 would become a window of no size, and the X server
// would end the program. A side of 0 is no window either.
constexpr unsigned longestSide = 65535;

bool windowCanHave(unsigned side) { return side > 0 && side <= longestSide; }

// The rewritten -geometry values: the toolkit keeps pointers into argv.
std::deque<std::string>& rewrittenArguments() {
  static std::deque<std::string> storage;
  return storage;
}

// One offset as the parser will read it back: the sign says which edge it
// counts from, and an offset from the far edge is stored with its sign
// turned.
std::string offset(int value, bool fromFarEdge) {
  return fromFarEdge ? "-" + std::to_string(-static_cast<long long>(value))
                     : "+" + std::to_string(value);
}

}  // namespace

std::string geometryWithSize(const std::string& geometry, int width, int height) {
  const Geometry parsed = parseGeometry(geometry.c_str());
  const bool keepWidth = parsed.hasWidth && windowCanHave(parsed.width);
  const bool keepHeight = parsed.hasHeight && windowCanHave(parsed.height);
  if (parsed.valid && keepWidth && keepHeight) {
    return geometry;
  }
  // A side is written back as the unsigned number the option gave: the
  // parser takes a leading '-' for the start of a position, so a side
  // written as a negative number would lose the whole option.
  std::string completed = (keepWidth ? std::to_string(parsed.width) : std::to_string(width)) + "x" +
                          (keepHeight ? std::to_string(parsed.height) : std::to_string(height));
  if (parsed.hasX) {
    completed += offset(parsed.x, parsed.xFromFarEdge);
  }
  if (parsed.hasY) {
    completed += offset(parsed.y, parsed.yFromFarEdge);
  }
  return completed;
}

void completeGeometryOptions(int argc, char** argv, int width, int height) {
  // The toolkit takes the word after -display or -geometry as that option's
  // value whatever it looks like, so these are skipped the same way.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-display") == 0) {
      ++i;
    } else if (std::strcmp(argv[i], "-geometry") == 0) {
      ++i;
      const std::string completed = geometryWithSize(argv[i], width, height);
      if (completed != argv[i]) {
        argv[i] = rewrittenArguments().emplace_back(completed).data();
      }
    }
  }
}
