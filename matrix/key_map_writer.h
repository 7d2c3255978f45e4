#pragma once
#include <cstdint>
#include <string>
#include <vector>

class ClipMatrix;

// The outcome of saving a key map.
struct KeyMapSave {
  bool written = false;
  // Why nothing was written, as the system tells it; empty once written.
  std::string error;
  // Clip paths left out because they do not fit the 256-byte path field.
  std::vector<std::string> leftOut;
};

// The key-map file of every clip slot on the forty performance keys of all
// twelve banks, in bank order and, within a bank, in key-index order: the
// format ClipLoader::loadKeyMap reads. A path of more than 255 bytes (256
// with its zero byte) is left out and named in leftOut.
std::vector<uint8_t> keyMapBytes(const ClipMatrix& matrix, std::vector<std::string>* leftOut = nullptr);

// Writes keyMapBytes in place of the file at path, whole or not at all
// (replaceWholeFile).
KeyMapSave saveKeyMap(const ClipMatrix& matrix, const std::string& path);
