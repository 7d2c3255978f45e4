#include <gtest/gtest.h>

#include <QUrl>

#include "app/command_line.h"
#include "app/cpu_check.h"
#include "app/dropped_files.h"

TEST(CommandLine, PixelLayout) {
  struct Case { std::vector<std::string> args; std::optional<PixelLayout> layout; bool ok; };
  const Case cases[] = {
      {{}, std::nullopt, true},
      {{"--pixel-layout", "565"}, PixelLayout::Rgb565, true},
      {{"--pixel-layout", "555"}, PixelLayout::Rgb555, true},
      {{"--pixel-layout=555"}, PixelLayout::Rgb555, true},
      {{"--pixel-layout"}, std::nullopt, false},
      {{"--pixel-layout", "24"}, std::nullopt, false},
      {{"--demo"}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const CommandLine line = parseCommandLine(c.args);
    EXPECT_EQ(line.error.empty(), c.ok) << line.error;
    if (c.ok) {
      EXPECT_EQ(line.pixelLayout, c.layout);
    }
  }
  EXPECT_EQ(chooseLayout({}, 24), PixelLayout::Rgb565);
  EXPECT_EQ(chooseLayout({}, 16), PixelLayout::Rgb565);
  EXPECT_EQ(chooseLayout({}, 15), PixelLayout::Rgb555);
  EXPECT_EQ(chooseLayout(parseCommandLine({"--pixel-layout", "565"}), 15), PixelLayout::Rgb565);
  EXPECT_EQ(chooseLayout(parseCommandLine({"--pixel-layout", "555"}), 24), PixelLayout::Rgb555);
}

TEST(CpuCheck, MmxBitOfFunctionOne) {
  EXPECT_FALSE(mmxFromCpuid(0, 1u << 23));  // no function 1
  EXPECT_FALSE(mmxFromCpuid(1, 0));
  EXPECT_FALSE(mmxFromCpuid(13, ~(1u << 23)));
  EXPECT_TRUE(mmxFromCpuid(1, 1u << 23));
  EXPECT_TRUE(mmxFromCpuid(22, ~0u));
  // Every x86-64 processor has MMX, and the portable build counts as passed.
  EXPECT_TRUE(cpuHasMmx());
}

TEST(DroppedFiles, LocalFilesInOrderAtMost480) {
  QList<QUrl> urls{QUrl::fromLocalFile(QStringLiteral("/clips/b.avi")), QUrl(QStringLiteral("https://x.org/a.avi")),
                   QUrl::fromLocalFile(QStringLiteral("/clips/映像.mov")), QUrl()};
  EXPECT_EQ(droppedPaths(urls), (std::vector<std::string>{"/clips/b.avi", "/clips/映像.mov"}));
  QList<QUrl> many;
  for (int i = 0; i < 500; ++i) many.push_back(QUrl::fromLocalFile(QStringLiteral("/c/%1.avi").arg(i)));
  const auto paths = droppedPaths(many);
  ASSERT_EQ(paths.size(), 480u);
  EXPECT_EQ(paths.back(), "/c/479.avi");
}
