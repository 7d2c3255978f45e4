// The RIFF header reader: the stream header and format chunk of an AVI's first
// video stream, read before any decoder sees the file.
#include "clips/riff_header.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = writeFuzzInput(data, size, ".avi");
  AviVideoHeader header;
  if (readAviVideoHeader(path, header)) {
    // A stream list is at least its name and two chunk heads, so the index
    // cannot exceed what the file holds.
    FUZZ_CHECK(header.streamIndex >= 0);
    FUZZ_CHECK(static_cast<size_t>(header.streamIndex) * 12 < size);
  }
  return 0;
}
