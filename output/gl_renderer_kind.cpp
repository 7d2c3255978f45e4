/*
 * Lowercases a copy of the renderer string and searches it for three substrings, so letter case
 * and surrounding text do not matter.
 */
#include "output/gl_renderer_kind.h"

#include <algorithm>
#include <cctype>
#include <string>

bool isSoftwareRenderer(std::string_view renderer) {
  std::string lower(renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* name : {"llvmpipe", "softpipe", "swrast"})
    if (lower.find(name) != std::string::npos) return true;
  return false;
}
