// The canvas size as the command line names it, and the memory it is
// reckoned to take.
#include <gtest/gtest.h>

#include "app/canvas_memory.h"
#include "app/command_line.h"

TEST(CanvasOption, NamesAndSizesWithinTheRange) {
  struct Case {
    const char* text;
    std::optional<CanvasSize> want;
  };
  const Case cases[] = {
      {"720p", CanvasSize{1280, 720}},   {"1080p", CanvasSize{1920, 1080}}, {"4k", CanvasSize{3840, 2160}},
      {"160x120", CanvasSize{160, 120}}, {"3840x2160", CanvasSize{3840, 2160}}, {"322x182", CanvasSize{322, 182}},
      {"320x240", kDesignCanvas},        {"158x120", std::nullopt},          {"160x118", std::nullopt},
      {"3842x2160", std::nullopt},       {"3840x2162", std::nullopt},        {"321x240", std::nullopt},
      {"320x241", std::nullopt},         {"4K", std::nullopt},               {"1080", std::nullopt},
      {"320X240", std::nullopt},         {"320x", std::nullopt},             {"x240", std::nullopt},
      {"+320x240", std::nullopt},        {"320x240x2", std::nullopt},        {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(canvasNamed(c.text), c.want) << c.text;
  EXPECT_EQ(parseCommandLine({"--canvas", "1080p"}).canvas, (CanvasSize{1920, 1080}));
  EXPECT_EQ(parseCommandLine({}).canvas, kDesignCanvas);
  const CommandLine bad = parseCommandLine({"--canvas=100x100"});
  EXPECT_NE(bad.error.find("160 .. 3840 x 120 .. 2160"), std::string::npos) << bad.error;
}

TEST(CanvasMemory, LargerCanvasesAreRefusedWhereTheMachineLacksTheMemory) {
  const size_t design = canvasResidentBytes(kDesignCanvas);
  const size_t hd = canvasResidentBytes({1920, 1080});
  const size_t uhd = canvasResidentBytes({3840, 2160});
  // At 320 x 240 three reversing movies keep three runs of 256 pictures each.
  EXPECT_LT(design, size_t{400} << 20);
  EXPECT_LT(design, hd);
  EXPECT_LT(hd, uhd);
  // The bound in bytes keeps 4K within a show machine's memory.
  EXPECT_LT(uhd, size_t{4} << 30);
  constexpr size_t kMb = size_t{1} << 20;
  EXPECT_EQ(canvasMemoryError({3840, 2160}, 512 * kMb, uhd + 512 * kMb), "");
  const std::string refused = canvasMemoryError({3840, 2160}, 512 * kMb, uhd + 511 * kMb);
  EXPECT_NE(refused.find("--canvas 3840x2160 needs about"), std::string::npos) << refused;
  EXPECT_NE(refused.find("--preload-mb 512"), std::string::npos) << refused;
  // Nothing known of the machine: nothing refused on a guess.
  EXPECT_EQ(canvasMemoryError({3840, 2160}, 512 * kMb, std::nullopt), "");
  EXPECT_TRUE(availableMemory().has_value());
}
