// Which dropped items reach the loader, and in what order.
#include <gtest/gtest.h>

#include <QList>
#include <QUrl>

#include "window/dropped_files.h"

namespace {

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

}  // namespace
