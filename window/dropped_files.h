#pragma once
#include <QList>
#include <QUrl>
#include <string>
#include <vector>

inline constexpr size_t kMaxDroppedFiles = 480;

// The first 480 items of a drop, in drop order: each local file as its UTF-8
// path, each item that names no local file as an empty path. Such items count
// as dropped (an item first in the drop is first, whatever it is) and load
// nothing.
std::vector<std::string> droppedPaths(const QList<QUrl>& urls);
