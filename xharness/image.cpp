// SPDX-License-Identifier: MIT
#include "xharness/image.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace xharness {

// Pixels are packed three bytes each, row after row: with width 640, column 2 of row 1 starts at
// (640 + 2) * 3 = 1926. No bounds are checked here, so callers must pass a position for which
// contains() holds.
Rgb Image::at(int column, int row) const {
  const auto offset = (static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                       static_cast<std::size_t>(column)) *
                      3;
  return {rgb[offset], rgb[offset + 1], rgb[offset + 2]};
}

std::optional<RgbaImage> loadPng(const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
    return std::nullopt;
  }
  // Set between the two read calls, this makes libpng convert whatever the file holds to 8-bit
  // RGBA. PNG_IMAGE_SIZE below depends on it.
  png.format = PNG_FORMAT_RGBA;
  RgbaImage image;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.rgba.resize(PNG_IMAGE_SIZE(png));
  if (png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr) == 0) {
    png_image_free(&png);
    return std::nullopt;
  }
  return image;
}

bool savePng(const Image& image, const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                       &std::fclose);
  if (!file) {
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) {
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // An error in any later libpng call jumps back to this test with a non-zero value, so one branch
  // cleans up for them all.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {  // NOLINT: libpng reports errors by longjmp
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int row = 0; row < image.height; ++row) {
    const auto offset = static_cast<std::size_t>(row) * static_cast<std::size_t>(image.width) * 3;
    png_write_row(png, image.rgb.data() + offset);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Flushing makes a failed write of the last buffered bytes show in the result.
  return std::fflush(file.get()) == 0;
}

}  // namespace xharness
