#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// A key-map file opened for reading, read front to back through a small
// buffer. Every read either delivers all the bytes asked for or reports that
// the file ended (or failed) first, so nothing is acted on that was not read.
class KeyMapFile {
 public:
  static constexpr size_t kMagicSize = 10;
  static constexpr char kMagic[kMagicSize + 1] = "QZARTO_v01";

  KeyMapFile() = default;
  ~KeyMapFile();
  KeyMapFile(const KeyMapFile&) = delete;
  KeyMapFile& operator=(const KeyMapFile&) = delete;

  // Opens a regular file for reading; false for a missing or unreadable path
  // and for anything but a regular file (a FIFO would block the window's
  // thread, a directory reads nothing).
  bool open(const std::string& path);
  bool readBytes(uint8_t* out, size_t count);
  bool readByte(uint8_t& out) { return readBytes(&out, 1); }
  // A little-endian 32-bit number.
  bool readU32(uint32_t& out);

 private:
  bool refill();

  int fd_ = -1;
  std::array<uint8_t, 4096> buffer_{};
  size_t begin_ = 0;
  size_t end_ = 0;
};
