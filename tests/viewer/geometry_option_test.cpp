// SPDX-License-Identifier: MIT
// The -geometry mend, checked without a display: what start-up hands the
// toolkit for each form of the option.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <ostream>
#include <string>
#include <vector>

#include "viewer/geometry_option.h"

namespace {

struct GeometryCase {
  std::string name;
  std::string given;
  std::string handedOn;
};

void PrintTo(const GeometryCase& row, std::ostream* out) { *out << row.name; }

class GeometryWithSize : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(GeometryWithSize, FillsInOnlyWhatTheOptionLeavesOut) {
  EXPECT_EQ(geometryWithSize(GetParam().given, 640, 480), GetParam().handedOn);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, GeometryWithSize,
    ::testing::Values(GeometryCase{"PositionOnly", "+10+20", "640x480+10+20"},
                      GeometryCase{"Origin", "+0+0", "640x480+0+0"},
                      GeometryCase{"FromTheFarEdges", "-0-0", "640x480-0-0"},
                      GeometryCase{"MixedEdges", "-15+7", "640x480-15+7"},
                      GeometryCase{"OffTheScreen", "+3000+3000", "640x480+3000+3000"},
                      GeometryCase{"LeadingEqualsSign", "=+10+20", "640x480+10+20"},
                      GeometryCase{"XOffsetOnly", "+10", "640x480+10"},
                      GeometryCase{"WidthOnly", "320", "320x480"},
                      GeometryCase{"HeightOnly", "x240", "640x240"},
                      GeometryCase{"WidthAndPosition", "320+5+6", "320x480+5+6"},
                      GeometryCase{"NotAGeometry", "large", "640x480"},
                      GeometryCase{"TrailingGarbage", "+10+20junk", "640x480"},
                      GeometryCase{"Empty", "", "640x480"},
                      // A side no window can have is filled in like a missing one,
                      // and a size is written back as the unsigned number it is.
                      GeometryCase{"ZeroSize", "0x0", "640x480"},
                      GeometryCase{"ZeroWidth", "0x100", "640x100"},
                      GeometryCase{"ZeroHeightAtTheFarCorner", "100x0-0-0", "100x480-0-0"},
                      GeometryCase{"WidthOfTwoToThe31", "2147483648", "640x480"},
                      GeometryCase{"WidthBeyondTwoToThe31", "3000000000", "640x480"},
                      GeometryCase{"LargestUnsignedWidth", "4294967295+1+2", "640x480+1+2"},
                      GeometryCase{"WidthCutToNothingIn16Bits", "65536x100", "640x100"},
                      GeometryCase{"NegativeHeight", "x-5", "640x480"},
                      GeometryCase{"LongestSides", "65535x65535", "65535x65535"},
                      GeometryCase{"LongestWidthShortHeight", "65535+1+2", "65535x480+1+2"},
                      // A whole size is the user's choice and is left as it is.
                      GeometryCase{"SizeAndPosition", "320x240+10+20", "320x240+10+20"},
                      GeometryCase{"SizeOnly", "320x240", "320x240"},
                      GeometryCase{"UpperCaseX", "=320X240-0-0", "=320X240-0-0"}),
    [](const auto& info) { return info.param.name; });

// What the toolkit will make of a geometry, read by Xlib's own parser (which
// freeglut copies for Windows): the fields the option set, and their values.
std::string asXlibReadsIt(const std::string& geometry) {
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  const int mask = XParseGeometry(geometry.c_str(), &x, &y, &width, &height);
  std::string read = "mask " + std::to_string(mask);
  read += (mask & WidthValue) != 0 ? " w " + std::to_string(width) : "";
  read += (mask & HeightValue) != 0 ? " h " + std::to_string(height) : "";
  read += (mask & XValue) != 0 ? " x " + std::to_string(x) : "";
  read += (mask & YValue) != 0 ? " y " + std::to_string(y) : "";
  return read;
}

// Every string of up to five characters from the option's alphabet: the
// value handed on always names a size, and Xlib reads from it exactly the
// size the option gave (or 640 x 480 where it gave none, or a side no window
// can have) and the position it gave. Xlib is the independent judge of our
// own parser here.
TEST(GeometryWithSize, AgreesWithXlibOnEveryShortForm) {
  const std::string alphabet = "0123+-xX=a";
  std::vector<std::string> forms = {""};
  for (std::size_t begin = 0, length = 1; length <= 5; ++length) {
    const std::size_t end = forms.size();
    for (std::size_t i = begin; i < end; ++i) {
      for (const char c : alphabet) {
        forms.push_back(forms[i] + c);
      }
    }
    begin = end;
  }
  int mismatches = 0;
  for (const std::string& given : forms) {
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    const int mask = XParseGeometry(given.c_str(), &x, &y, &width, &height);
    std::string expected = "mask " + std::to_string(mask | WidthValue | HeightValue);
    const auto windowCanHave = [](unsigned side) { return side > 0 && side <= 65535; };
    const bool gaveWidth = (mask & WidthValue) != 0 && windowCanHave(width);
    const bool gaveHeight = (mask & HeightValue) != 0 && windowCanHave(height);
    expected += " w " + std::to_string(gaveWidth ? width : 640U);
    expected += " h " + std::to_string(gaveHeight ? height : 480U);
    expected += (mask & XValue) != 0 ? " x " + std::to_string(x) : "";
    expected += (mask & YValue) != 0 ? " y " + std::to_string(y) : "";
    const std::string handedOn = geometryWithSize(given, 640, 480);
    if (asXlibReadsIt(handedOn) != expected && mismatches++ < 20) {
      ADD_FAILURE() << "'" << given << "' became '" << handedOn << "', read as "
                    << asXlibReadsIt(handedOn) << ", not " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Runs completeGeometryOptions over a command line and returns what the
// toolkit would then see.
std::vector<std::string> completed(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  completeGeometryOptions(static_cast<int>(words.size()), argv.data(), 640, 480);
  return {argv.begin(), argv.end() - 1};
}

TEST(CompleteGeometryOptions, RewritesEveryGeometryValueAndNothingElse) {
  EXPECT_EQ(completed({"teapot-viewer", "+1+2", "-geometry", "+10+20", "-iconic", "-geometry",
                       "320x240"}),
            (std::vector<std::string>{"teapot-viewer", "+1+2", "-geometry", "640x480+10+20",
                                      "-iconic", "-geometry", "320x240"}));
}

TEST(CompleteGeometryOptions, LeavesTheValueOfDisplayAlone) {
  // The toolkit reads "-geometry" here as the name of a display.
  EXPECT_EQ(completed({"teapot-viewer", "-display", "-geometry", "+5+5"}),
            (std::vector<std::string>{"teapot-viewer", "-display", "-geometry", "+5+5"}));
}

TEST(CompleteGeometryOptions, LeavesAGeometryWithoutValueToTheToolkit) {
  EXPECT_EQ(completed({"teapot-viewer", "-geometry"}),
            (std::vector<std::string>{"teapot-viewer", "-geometry"}));
}

}  // namespace
