// The MIDI map file and MIDI messages: a map file is refused with a line number
// or read, and a map read is written out and read back to the same bindings;
// the rest of the input is played through it as MIDI bytes.
#include <cstring>
#include <string_view>

#include "controllers/midi_map.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The map is the text before the first zero byte, the MIDI bytes what follows.
  const auto* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t textSize = zero ? static_cast<size_t>(zero - data) : size;
  const std::string_view text(reinterpret_cast<const char*>(data), textSize);

  MidiMapFile file = parseMidiMap(text, "fuzz");
  if (!file.ok()) {
    FUZZ_CHECK(file.error.rfind("fuzz:", 0) == 0);
    file.map = defaultMidiMap();
  } else {
    const MidiMapFile again = parseMidiMap(formatMidiMap(file.map), "written");
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(again.map.bindings() == file.map.bindings());
  }

  const uint8_t* bytes = zero ? zero + 1 : data + size;
  size_t left = static_cast<size_t>(data + size - bytes);
  while (left > 0) {
    const size_t n = std::min<size_t>(left, 1 + bytes[0] % 3);
    if (const std::optional<MidiMessage> m = decodeMidi(bytes, n)) {
      FUZZ_CHECK(m->channel >= 0 && m->channel < 16);
      file.map.translate(*m);
    }
    bytes += n;
    left -= n;
  }
  return 0;
}
