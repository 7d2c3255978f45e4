#include "window/dropped_files.h"

#include <QFile>

std::vector<std::string> droppedPaths(const QList<QUrl>& urls) {
  std::vector<std::string> paths;
  for (const QUrl& url : urls) {
    if (paths.size() == kMaxDroppedFiles) break;
    if (!url.isLocalFile()) continue;
    const QString file = url.toLocalFile();
    if (file.isEmpty()) continue;
    paths.push_back(QFile::encodeName(file).toStdString());
  }
  return paths;
}
