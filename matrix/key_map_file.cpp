/*
 * Serves reads from a buffer whose unread bytes lie from begin_ up to end_; readBytes drains that
 * span and calls refill once it is empty.
 */
#include "matrix/key_map_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

KeyMapFile::~KeyMapFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool KeyMapFile::open(const std::string& path) {
  // Non-blocking only for the open itself: opening a FIFO must not wait for a
  // writer. A regular file never blocks on read anyway.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Testing the open descriptor, not the path, ensures that the file checked is the one read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  begin_ = end_ = 0;
  return true;
}

bool KeyMapFile::refill() {
  if (fd_ < 0) return false;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    begin_ = 0;
    end_ = static_cast<size_t>(n);
    return true;
  }
}

bool KeyMapFile::readBytes(uint8_t* out, size_t count) {
  while (count > 0) {
    if (begin_ == end_ && !refill()) return false;
    // With 300 bytes buffered, a request for 500 takes 300, refills and takes 200; if the file
    // ends first, those 300 are already in out.
    const size_t take = std::min(count, end_ - begin_);
    std::memcpy(out, buffer_.data() + begin_, take);
    begin_ += take;
    out += take;
    count -= take;
  }
  return true;
}

bool KeyMapFile::readU32(uint32_t& out) {
  uint8_t b[4];
  if (!readBytes(b, sizeof b)) return false;
  // Shifts make the result independent of the host's byte order: 2C 01 00 00 gives 300.
  out = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
        static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  return true;
}
