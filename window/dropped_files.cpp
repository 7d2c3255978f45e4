/*
 * Turns the URLs of a drop into a capped list of paths.
 */
#include "window/dropped_files.h"

#include <QFile>

std::vector<std::string> droppedPaths(const QList<QUrl>& urls) {
  std::vector<std::string> paths;
  for (const QUrl& url : urls) {
    // Empty entries count towards the cap too.
    if (paths.size() == kMaxDroppedFiles) break;
    const QString file = url.isLocalFile() ? url.toLocalFile() : QString();
    paths.push_back(QFile::encodeName(file).toStdString());
  }
  return paths;
}
