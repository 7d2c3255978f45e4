#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The readers under test take paths, so each input is written to a file of
// this process's own (in /dev/shm when there is one, to keep it off the disk)
// and that path is handed over. The file is removed when the process ends.
// `suffix` is the name's ending, e.g. ".avi": the clip slot tells AVIs by it.
const std::string& writeFuzzInput(const uint8_t* data, size_t size, const char* suffix);

// Stops the run with a message when a property the target checks does not hold.
[[noreturn]] void fuzzFailure(const char* what);
#define FUZZ_CHECK(cond)                                        \
  do {                                                          \
    if (!(cond)) fuzzFailure(__FILE__ ": check failed: " #cond); \
  } while (0)
