#include <gtest/gtest.h>

#include "output/output_fit.h"

TEST(OutputFit, WhereThePictureLands) {
  struct Case {
    OutputFit fit;
    int tw, th;
    Rect expected;
  } cases[] = {
      // 16:9 screens: borders left and right, or cropped top and bottom.
      {OutputFit::Fit, 1920, 1080, {240, 0, 1680, 1080}},
      {OutputFit::Fill, 1920, 1080, {0, -180, 1920, 1260}},
      {OutputFit::Stretch, 1920, 1080, {0, 0, 1920, 1080}},
      {OutputFit::Integer, 1920, 1080, {320, 60, 1600, 1020}},  // 1080 / 240 = 4.5: four times
      // A tall target: borders above and below, cropped at the sides.
      {OutputFit::Fit, 800, 1000, {0, 200, 800, 800}},
      {OutputFit::Fill, 800, 1000, {-267, 0, 1066, 1000}},
      {OutputFit::Integer, 1000, 740, {20, 10, 980, 730}},
      // Exactly 4:3 and exactly twice the size.
      {OutputFit::Fit, 640, 480, {0, 0, 640, 480}},
      {OutputFit::Fill, 640, 480, {0, 0, 640, 480}},
      {OutputFit::Integer, 640, 480, {0, 0, 640, 480}},
      // An odd border leaves its extra pixel at the right.
      {OutputFit::Integer, 641, 480, {0, 0, 640, 480}},
      {OutputFit::Integer, 643, 481, {1, 0, 641, 480}},
      // Smaller than the picture: Integer shrinks it as Fit does.
      {OutputFit::Integer, 200, 100, {33, 0, 166, 100}},
      {OutputFit::Fit, 200, 100, {33, 0, 166, 100}},
      {OutputFit::Fit, 1, 1, {0, 0, 1, 1}},
      {OutputFit::Fit, 0, 100, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fittedRect(c.fit, 320, 240, c.tw, c.th), c.expected)
        << nameOf(c.fit) << " " << c.tw << "x" << c.th;
  EXPECT_EQ(fittedRect(OutputFit::Fit, 0, 240, 100, 100), Rect{});
}

TEST(OutputFit, NamesBothWays) {
  for (OutputFit f : {OutputFit::Fit, OutputFit::Fill, OutputFit::Stretch, OutputFit::Integer})
    EXPECT_EQ(outputFitNamed(nameOf(f)), f);
  for (OutputFilter f : {OutputFilter::Nearest, OutputFilter::Smooth}) EXPECT_EQ(outputFilterNamed(nameOf(f)), f);
  EXPECT_FALSE(outputFitNamed("Fit"));
  EXPECT_FALSE(outputFitNamed(""));
  EXPECT_FALSE(outputFilterNamed("linear"));
}
