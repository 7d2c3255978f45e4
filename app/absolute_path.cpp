/*
 * Normalizes a path as text; if making it absolute fails, the path as given is normalized instead.
 */
#include "app/absolute_path.h"

#include <filesystem>

std::string absolutePathOf(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) p = path;
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}
