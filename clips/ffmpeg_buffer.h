#pragma once
#include <cstddef>
#include <cstdint>

// Memory that FFmpeg writes into (the scaler's targets, the resampler's
// output): aligned to 64 bytes and followed by kFfmpegBufferTail bytes of
// padding, so a vector loop that runs past the last byte asked for stays
// inside. The sanitizers cannot see FFmpeg's own writes; the guard mode can:
// each buffer then ends against an inaccessible page, starts after one, and
// the padding and the slack before the buffer hold canary bytes that check()
// reads after every call FFmpeg wrote through.
class FfmpegBuffer {
 public:
  FfmpegBuffer() = default;
  ~FfmpegBuffer();
  FfmpegBuffer(const FfmpegBuffer&) = delete;
  FfmpegBuffer& operator=(const FfmpegBuffer&) = delete;

  // At least `bytes` writable bytes (plus the padding); the contents are not
  // kept. nullptr when the memory cannot be had.
  uint8_t* reserve(size_t bytes);
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

  // In the guard mode: ends the process with a message naming `what` when a
  // canary byte was overwritten. Nothing otherwise.
  void check(const char* what) const;

 private:
  void release();
  uint8_t* data_ = nullptr;
  size_t size_ = 0;      // asked for
  size_t capacity_ = 0;  // usable before the padding
  uint8_t* mapping_ = nullptr;
  size_t mappingBytes_ = 0;
  bool guarded_ = false;
};

inline constexpr size_t kFfmpegBufferAlign = 64;
inline constexpr size_t kFfmpegBufferTail = 64;

// The guard mode, for tests and fuzzing: on when the environment has
// VELMORA_FFMPEG_GUARDS=1 at the first buffer, or once set here. Buffers
// reserved afterwards are guarded.
void setFfmpegGuards(bool on);
bool ffmpegGuards();

// The row stride of a packed picture `width` pixels wide, `bytesPerPixel`
// each, that a scaler may write: the width rounded up until the row is a
// whole number of kFfmpegBufferAlign bytes (FFmpeg's own frame buffers use
// the same rule), so a row's vector tail lands in its own padding.
int ffmpegRowStride(int width, int bytesPerPixel);
