#include "matrix/moved_clip.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A candidate counts when something that is not a folder is there.
bool isFileAt(const fs::path& p) {
  std::error_code ec;
  const fs::file_status s = fs::status(p, ec);
  return !ec && fs::exists(s) && !fs::is_directory(s);
}

// A component that would climb out of the key map's folder or stand for it.
bool isPlainName(const fs::path& part) {
  return !part.empty() && part != "." && part != ".." && part != "/";
}

}  // namespace

std::string locateClip(const std::string& recorded, const std::string& keyMapFolder) {
  std::error_code ec;
  // A dangling link counts as existing: it is what the set names, and the
  // file check decides about it.
  if (fs::exists(fs::symlink_status(recorded, ec))) return recorded;
  // The recorded path's own names, the file's last; the root and any "." or
  // ".." are left out, so no tail reaches outside the key map's folder.
  std::vector<fs::path> parts;
  for (const fs::path& part : fs::path(recorded).relative_path())
    if (isPlainName(part)) parts.push_back(part);
  if (parts.empty() || fs::path(recorded).filename() != parts.back()) return recorded;
  const fs::path folder = keyMapFolder.empty() ? fs::path(".") : fs::path(keyMapFolder);
  // Longest tail first; the one-name tail is the file beside the key map.
  for (size_t first = 0; first < parts.size(); ++first) {
    fs::path tail;
    for (size_t i = first; i < parts.size(); ++i) tail /= parts[i];
    if (isFileAt(folder / tail)) return (folder / tail).string();
  }
  // The bare name one level down: a name found in two subfolders could be
  // either clip, so the record is refused rather than guessed.
  const fs::path& name = parts.back();
  std::string found;
  int candidates = 0;
  fs::directory_iterator it(folder, ec);
  const fs::directory_iterator end;
  while (!ec && it != end) {
    std::error_code typeEc;
    if (it->is_directory(typeEc) && isFileAt(it->path() / name)) {
      ++candidates;
      found = (it->path() / name).string();
    }
    it.increment(ec);
  }
  return candidates == 1 ? found : recorded;
}
