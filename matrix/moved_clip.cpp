#include "matrix/moved_clip.h"

#include <algorithm>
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

}  // namespace

std::string locateClip(const std::string& recorded, const std::string& keyMapFolder) {
  std::error_code ec;
  // A dangling link counts as existing: it is what the set names, and the
  // file check decides about it.
  if (fs::exists(fs::symlink_status(recorded, ec))) return recorded;
  const fs::path name = fs::path(recorded).filename();
  if (name.empty() || name == "." || name == "..") return recorded;
  const fs::path folder = keyMapFolder.empty() ? fs::path(".") : fs::path(keyMapFolder);
  if (isFileAt(folder / name)) return (folder / name).string();
  std::vector<fs::path> subfolders;
  fs::directory_iterator it(folder, ec);
  const fs::directory_iterator end;
  while (!ec && it != end) {
    std::error_code typeEc;
    if (it->is_directory(typeEc)) subfolders.push_back(it->path());
    it.increment(ec);
  }
  std::sort(subfolders.begin(), subfolders.end());
  for (const fs::path& sub : subfolders)
    if (isFileAt(sub / name)) return (sub / name).string();
  return recorded;
}
