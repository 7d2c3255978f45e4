#pragma once
#include <QList>
#include <QUrl>
#include <string>
#include <vector>

inline constexpr size_t kMaxDroppedFiles = 480;

// The local files of a drop, in drop order, as UTF-8 paths; URLs that name no
// local file are skipped, and only the first 480 files are taken.
std::vector<std::string> droppedPaths(const QList<QUrl>& urls);
