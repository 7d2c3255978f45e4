// OSC input: any datagram, a message or nested bundles, decoded and translated
// into key changes and commands as the server thread does it.
#include <cstring>
#include <vector>

#include "controllers/controller_input.h"
#include "controllers/osc_input.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A buffer of exactly the datagram's size, so that a read past it is caught.
  std::vector<uint8_t> datagram(data, data + size);
  ControllerInput input;
  {
    // No socket and no server thread: the datagram is handed over directly.
    OscInput osc(OscInput::Made{}, -1, -1, 0, input, nullptr);
    osc.packet(datagram.data(), datagram.size());
    const OscInput::Counts c = osc.counts();
    // A message is counted once, as handled or as one of the refusals; a
    // bundle once for each message in it (an empty bundle is none).
    const uint64_t counted = c.handled + c.malformed + c.wrongTypes + c.badArguments + c.unknown;
    const bool isBundle = size >= 8 && std::memcmp(data, "#bundle", 8) == 0;
    if (!isBundle) FUZZ_CHECK(counted == 1);
  }
  return 0;
}
