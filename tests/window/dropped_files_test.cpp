// Which dropped items reach the loader, and in what order.
#include <gtest/gtest.h>

#include <QList>
#include <QUrl>

#include "window/dropped_files.h"

namespace {

// Every dropped item keeps its place, the ones that are no local file as
// empty paths, so that a key map dropped second never becomes first.
TEST(DroppedFiles, EveryItemInOrderAtMost480) {
  QList<QUrl> urls{QUrl::fromLocalFile(QStringLiteral("/clips/b.avi")), QUrl(QStringLiteral("https://x.org/a.avi")),
                   QUrl::fromLocalFile(QStringLiteral("/clips/映像.mov")), QUrl()};
  EXPECT_EQ(droppedPaths(urls), (std::vector<std::string>{"/clips/b.avi", "", "/clips/映像.mov", ""}));
  QList<QUrl> web{QUrl(QStringLiteral("https://x.org/set.avi")), QUrl::fromLocalFile(QStringLiteral("/sets/a.kmp"))};
  EXPECT_EQ(droppedPaths(web), (std::vector<std::string>{"", "/sets/a.kmp"}));
  QList<QUrl> many;
  for (int i = 0; i < 20; ++i) many.push_back(QUrl(QStringLiteral("https://x.org/%1.avi").arg(i)));
  for (int i = 0; i < 500; ++i) many.push_back(QUrl::fromLocalFile(QStringLiteral("/c/%1.avi").arg(i)));
  const auto paths = droppedPaths(many);
  ASSERT_EQ(paths.size(), 480u);
  EXPECT_EQ(paths.back(), "/c/459.avi");
  EXPECT_TRUE(droppedPaths({QUrl(QStringLiteral("https://x.org/a.avi"))}) == std::vector<std::string>{""});
}

}  // namespace
