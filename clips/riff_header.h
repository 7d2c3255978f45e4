#pragma once
#include <cstdint>
#include <string>

// What an AVI file's own header says of its first video stream: the stream
// header ('strh') and the format chunk ('strf') as stored, before any decoder
// normalises them.
struct AviVideoHeader {
  int streamIndex = -1;  // position of the stream's 'strl' list among all streams
  uint32_t fccHandler = 0;
  uint32_t dwScale = 0;
  uint32_t dwRate = 0;
  uint32_t dwLength = 0;
  int32_t biWidth = 0;
  int32_t biHeight = 0;  // negative: rows stored top first
  uint16_t biPlanes = 0;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;
};

// The largest picture side an AVI header may claim, and the largest bit depth.
inline constexpr int32_t kMaxAviSide = 16384;
inline constexpr uint16_t kMaxAviBitCount = 64;

// Whether the format chunk's width, height, planes and depth lie in the
// ranges any frame arithmetic is safe for: sides 1 .. kMaxAviSide, one plane,
// and for stored (uncompressed) frames one of the depths a DIB can have.
bool aviFormatIsSane(const AviVideoHeader& h);

// Reads the 'hdrl' list of a RIFF 'AVI ' file. False for anything that is not
// such a file or whose header list is cut off or inconsistent, or whose
// format chunk fails aviFormatIsSane; reads at most a
// bounded amount of the file whatever its chunk sizes claim.
bool readAviVideoHeader(const std::string& path, AviVideoHeader& out);
