#include "matrix/label_of_path.h"

std::optional<size_t> labelOfPath(const std::string& text) {
  // Positions are kept as "index + 1" so that 0 can mean "no separator" while a
  // separator at index 0 still counts.
  size_t last = 0, second = 0, third = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '/') continue;
    third = second;
    second = last;
    last = i + 1;
  }
  if (second == 0) return std::nullopt;
  if (last - second == 1 && third != 0) return third;  // the character after the third
  return second;
}

std::string labelTextOfPath(const std::string& text) {
  const auto start = labelOfPath(text);
  return start ? text.substr(*start) : std::string();
}
