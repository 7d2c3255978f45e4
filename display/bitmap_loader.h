#pragma once
#include <string>

#include "pixels/surface.h"

// Loads the panel's pictures by name: first from the program's embedded
// resources, then as an image file of that name (relative names resolve
// against the current directory). Pictures are read anew at every call; the
// loader keeps nothing.
class BitmapLoader {
 public:
  virtual ~BitmapLoader() = default;

  // The picture stretched to width x height, then over the whole surface.
  // False when there is no such picture or the surface cannot be locked.
  bool loadInto(Surface& surface, const std::string& name, int width, int height) const;
  // The picture at its own size with its top-left corner at (x, y), cut off at
  // the surface's edges. False as for loadInto.
  bool drawAt(Surface& surface, const std::string& name, int x, int y) const;
};

// The resource path under which a picture name is embedded.
std::string bitmapResourcePath(const std::string& name);
