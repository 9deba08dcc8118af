// SPDX-License-Identifier: MIT
// An RGB picture with its rows top to bottom, as the X server hands them out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xharness {

struct Rgb {
  std::uint8_t r;
  std::uint8_t g;
  std::uint8_t b;
};

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3 bytes, top row first

  Rgb at(int column, int row) const;
  bool contains(int column, int row) const {
    return column >= 0 && row >= 0 && column < width && row < height;
  }
  bool operator==(const Image& other) const {
    return width == other.width && height == other.height && rgb == other.rgb;
  }
  bool operator!=(const Image& other) const { return !(*this == other); }
};

// A picture with transparency, as icons have: width * height * 4 bytes of
// red, green, blue and alpha (not premultiplied), top row first.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// Reads a PNG file as 8-bit RGBA; nothing if it cannot be read.
std::optional<RgbaImage> loadPng(const std::string& path);

// Writes the image as an 8-bit RGB PNG. Returns false if the file could not
// be written.
bool savePng(const Image& image, const std::string& path);

}  // namespace xharness
