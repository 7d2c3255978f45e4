#include "matrix/key_map_writer.h"

#include <string>
#include <string_view>

#include "matrix/clip_loader.h"
#include "matrix/clip_matrix.h"
#include "matrix/key_map_file.h"
#include "matrix/whole_file.h"

namespace {

void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

}  // namespace

// Design note: the reserved bytes are written as zero. A clip slot is any
// loaded slot on a performance key that is neither a modifier nor a control
// key; a slot that a key lost while it played is no longer the key's and is
// not saved.
std::vector<uint8_t> keyMapBytes(const ClipMatrix& matrix, std::vector<std::string>* leftOut) {
  std::vector<uint8_t> out(KeyMapFile::kMagic, KeyMapFile::kMagic + KeyMapFile::kMagicSize);
  for (int bank = 0; bank < kBanks; ++bank) {
    const size_t countAt = out.size() + 1;
    out.push_back(0);  // reserved
    out.push_back(0);  // record count, set below
    uint8_t count = 0;
    for (unsigned index = 0; index < kPerformanceKeys; ++index) {
      const ClipSlot* slot = matrix.slotAt(bank, scanOfKeyIndex(index));
      if (!slot || !slot->loaded || slot->isModifier || slot->isControl || slot->path.empty()) continue;
      // The path and its zero byte must fit the reader's 256-byte field; a
      // zero byte inside a path would end it early on reading.
      if (slot->path.size() + 1 > ClipLoader::kMaxKeyMapPath || slot->path.find('\0') != std::string::npos) {
        if (leftOut) leftOut->push_back(slot->path);
        continue;
      }
      out.push_back(static_cast<uint8_t>(index));
      out.insert(out.end(), 4, 0);  // reserved
      putU32(out, static_cast<uint32_t>(slot->path.size() + 1));
      out.insert(out.end(), slot->path.begin(), slot->path.end());
      out.push_back(0);
      ++count;
    }
    out[countAt] = count;
  }
  return out;
}

KeyMapSave saveKeyMap(const ClipMatrix& matrix, const std::string& path) {
  KeyMapSave result;
  const std::vector<uint8_t> bytes = keyMapBytes(matrix, &result.leftOut);
  result.error = replaceWholeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  result.written = result.error.empty();
  return result;
}
