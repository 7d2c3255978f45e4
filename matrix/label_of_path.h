#pragma once
#include <optional>
#include <string>

// The short label of a path: its tail from just after the next-to-last '/'
// (or after the third-to-last when the last two are neighbours, as in a folder
// path with its separator appended). A separator at position 0 counts, since
// the leading '/' of an absolute path plays the drive's separator; none for a
// path with fewer than two separators. Returns the position where the label
// starts.
std::optional<size_t> labelOfPath(const std::string& text);

// The label itself, or empty.
std::string labelTextOfPath(const std::string& text);
