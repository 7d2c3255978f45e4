#pragma once
// A movie whose header tells no length, as a recording whose end was never
// written leaves it: a Matroska file from the media writer whose segment
// Duration element is turned into a Void element of the same size.
#include <fstream>
#include <iterator>
#include <string>

#include "media_writer.h"

// Overwrites the segment's Duration element (ID 0x4489, an 8-byte float) in
// place; false when the file holds none.
inline bool forgetMatroskaDuration(const std::string& path) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!f) return false;
  const std::string bytes((std::istreambuf_iterator<char>(f)), {});
  const size_t at = bytes.find("\x44\x89\x88");
  if (at == std::string::npos) return false;
  f.clear();
  f.seekp(static_cast<std::streamoff>(at));
  f.write("\xEC\x89\0\0\0\0\0\0\0\0\0", 11);
  return static_cast<bool>(f);
}

// spec with the Matroska container, written and then without its Duration.
inline media_writer::MovieResult writeMovieWithoutLength(const std::string& path, media_writer::MovieSpec spec,
                                                         const media_writer::PaintFn& paint) {
  spec.container = media_writer::Container::Mkv;
  media_writer::MovieResult made = media_writer::writeMovie(path, spec, paint);
  if (made.ok && !forgetMatroskaDuration(path)) {
    made.ok = false;
    made.error = "no Duration element in " + path;
  }
  return made;
}
