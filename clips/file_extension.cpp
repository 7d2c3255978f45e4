/*
 * Cuts the extension from a path and changes letter case by byte arithmetic.
 */
#include "clips/file_extension.h"

std::string extensionOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.find_last_of('.');
  // In "a.b/clip" the dot is at 1 and the name starts at 4: empty.
  if (dot == std::string::npos || dot < nameStart) return {};
  return path.substr(dot);
}

std::string asciiUpper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string asciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}
