#include "matrix/clip_loader.h"
#include "clips/file_extension.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

#include "matrix/label_of_path.h"
#include "matrix/clip_matrix.h"
#include "matrix/key_map_file.h"
#include "matrix/loader_host.h"
#include "matrix/moved_clip.h"

namespace {

// A folder given with trailing separators ("/clips/set1/", as a command line
// may give it) is the same folder as without them, and gets the same label
// and paths; the root stays "/".
std::string withoutTrailingSeparators(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

std::string pathInFolder(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + '/' + name;
}

void ClipLoader::DirectOffers::toRow(const std::string& path, int row, int bank) {
  matrix_.addClipToRow(path, row, bank);
}
void ClipLoader::DirectOffers::toDropKeys(const std::string& path, int bank) {
  // The bank on screen is asked for each file.
  if (bank < 0) {
    matrix_.addDroppedClip(path);
  } else {
    matrix_.addDroppedClipToBank(path, bank);
  }
}
void ClipLoader::DirectOffers::toKey(int bank, int scan, const std::string& path) {
  const int remembered = matrix_.currentBank;
  matrix_.currentBank = bank;
  matrix_.assignClip(scan, path);
  matrix_.currentBank = remembered;
}

bool ClipLoader::browseForFolder(std::string& out) {
  const std::optional<std::string> chosen = host_.browseForFolder();
  // A choice without a path counts as a cancel.
  if (!chosen || chosen->empty()) return false;
  out = *chosen;
  return true;
}

bool ClipLoader::openChannelFolder(int row) {
  if (row < 0 || row >= kChannels) return false;
  std::string folder;
  if (!browseForFolder(folder)) return false;
  loadFolder(folder, row);
  return true;
}

void ClipLoader::loadFolder(const std::string& chosen, int row) {
  loadFolderInBank(chosen, row, matrix_.selectedBank());
}

// Design note: paths are not cut at any length. The listing gives names of at
// most 255 bytes, and a full path beyond what the system accepts (4096 bytes
// on Linux) is still offered; its open fails and its key stays free for the
// next file, as for any other refused file.
std::vector<std::string> listFolder(const std::string& folder) {
  // The whole listing is read first: entries come in byte order of their
  // names, which the file system does not give, and nothing opened while
  // offering them (or a file the tick's key events touch) can disturb it.
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  const std::filesystem::directory_iterator end;
  // A listing that fails part way offers what it listed so far.
  while (!ec && it != end) {
    std::error_code typeEc;
    // Follows links: a link to a folder is skipped like the folder. Entries
    // whose type cannot be told are offered and left to the file check.
    if (!it->is_directory(typeEc)) names.push_back(it->path().filename().string());
    it.increment(ec);
  }
  // std::string compares bytes as unsigned char: byte order, whatever the
  // encoding of the names.
  std::sort(names.begin(), names.end());
  return names;
}

bool ClipLoader::scanFolder(const std::string& folder, int row, int bank) {
  offers().afterReading([this, folder, row, bank] {
    auto names = std::make_shared<const std::vector<std::string>>(listFolder(folder));
    return [this, folder, row, bank, names] {
      // Every file is offered, to the end, even once the row is full: a full
      // row passes a file over without opening it.
      for (const std::string& name : *names) offers().toRow(pathInFolder(folder, name), row, bank);
    };
  });
  return true;
}

// Each bank keeps its own row labels: the label names the folder loaded into
// that row of that bank, and shows while that bank is on screen.
void ClipLoader::loadFolderInBank(const std::string& chosen, int row, int bank) {
  if (row < 0 || row >= kChannels || bank < 0 || bank >= kBanks) return;
  const std::string folder = withoutTrailingSeparators(chosen);
  matrix_.clearRow(row, bank);
  // The folder's own name with its separator: "/clips/set1" gives "set1/",
  // the root "/" gives "/".
  host_.setRowLabel(bank, row, labelTextOfPath(folder + '/'));
  scanFolder(folder, row, bank);
}

bool ClipLoader::dropFiles(const std::vector<std::string>& paths, int bank) {
  if (paths.empty()) return true;
  // Only the first file can be a key map, and only with exactly ".kmp"
  // (".KMP" is a clip like any other file).
  if (extensionOf(paths.front()) == ".kmp") return loadKeyMap(paths.front());
  // An empty path is an item that was dropped but names no local file: it
  // holds its place in the drop and loads nothing.
  const size_t n = std::min(paths.size(), kMaxDroppedFiles);
  for (size_t i = 0; i < n; ++i)
    if (!paths[i].empty()) offers().toDropKeys(paths[i], bank);
  return true;
}

// Design note: the file is opened for reading only, with no sharing rule (the
// system has none to ask for). Anything but a regular file counts as a file
// that cannot be opened, so a FIFO named *.kmp cannot block the window.
//
// Design note: a file that is not a key map (its magic is wrong) replaces
// nothing, even when opened: the set on the keys is not lost to a wrong pick
// in the file dialog.
bool ClipLoader::loadKeyMap(const std::string& path, bool replace) {
  const auto emptyForReplace = [this, replace] {
    if (!replace) return;
    matrix_.emptyEveryKey();
    for (int bank = 0; bank < kBanks; ++bank)
      for (int row = 0; row < kChannels; ++row) host_.setRowLabel(bank, row, "");
  };
  if (!offers_) {
    // Each record goes to its key as it is read, so a file that changes while
    // it is read is read as it is then.
    const bool opened = readKeyMap(path, emptyForReplace, [this](const KeyMapRecord& r) {
      matrix_.currentBank = r.bank;
      offers().toKey(r.bank, r.scan, r.path);
    });
    if (opened) matrix_.currentBank = 0;
    return opened;
  }
  // Read beside the show, whole, off the window's thread; whether it opens is
  // only known later.
  offers_->afterReading([this, path, emptyForReplace] {
    struct Read {
      bool opened = false, isKeyMap = false;
      std::vector<KeyMapRecord> records;
    };
    auto read = std::make_shared<Read>();
    read->opened = readKeyMap(
        path, [read] { read->isKeyMap = true; }, [read](const KeyMapRecord& r) { read->records.push_back(r); });
    return [this, read, emptyForReplace] {
      if (!read->opened) return;
      if (read->isKeyMap) emptyForReplace();
      for (const KeyMapRecord& r : read->records) offers().toKey(r.bank, r.scan, r.path);
      matrix_.currentBank = 0;
    };
  });
  return true;
}

namespace {

// Design note: the reading of the whole file ends, keeping every key loaded so
// far, at the first of these: the file ends before a field is complete; a
// path length of 0 or above 256 (the record does not fit the path field, and
// nothing after it can be trusted to be in step); path bytes without a zero
// byte. A key index of 40 or more names no key: its record is read through and
// places nothing, and the next record is read in step. The path is the bytes
// up to the first zero byte.
bool readKeyMapBank(KeyMapFile& file, int count, int bank, const std::string& folder,
                    const std::function<void(const KeyMapRecord&)>& record) {
  for (int i = 0; i < count; ++i) {
    uint8_t index = 0;
    std::array<uint8_t, 4> reserved{};
    uint32_t length = 0;
    if (!file.readByte(index) || !file.readBytes(reserved.data(), reserved.size()) ||
        !file.readU32(length))
      return false;
    if (length == 0 || length > ClipLoader::kMaxKeyMapPath) return false;
    std::array<uint8_t, ClipLoader::kMaxKeyMapPath> buffer{};
    if (!file.readBytes(buffer.data(), length)) return false;
    const auto* terminator = static_cast<const uint8_t*>(std::memchr(buffer.data(), 0, length));
    if (!terminator) return false;
    const std::string clipPath(reinterpret_cast<const char*>(buffer.data()),
                               static_cast<size_t>(terminator - buffer.data()));
    const int scan = scanOfKeyIndex(index);
    if (scan == 0) continue;
    record({bank, scan, locateClip(clipPath, folder)});
  }
  return true;
}

}  // namespace

bool readKeyMap(const std::string& path, const std::function<void()>& isKeyMap,
                const std::function<void(const KeyMapRecord&)>& record) {
  KeyMapFile file;
  if (!file.open(path)) return false;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  const std::string folder = parent.empty() ? std::string(".") : parent.string();
  std::array<uint8_t, KeyMapFile::kMagicSize> magic{};
  if (!file.readBytes(magic.data(), magic.size()) ||
      std::memcmp(magic.data(), KeyMapFile::kMagic, magic.size()) != 0)
    return true;
  isKeyMap();
  for (int bank = 0; bank < kBanks; ++bank) {
    uint8_t reserved = 0;
    uint8_t count = 0;
    if (!file.readByte(reserved) || !file.readByte(count)) break;
    if (!readKeyMapBank(file, count, bank, folder, record)) break;
  }
  return true;
}
