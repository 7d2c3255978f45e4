// The events parser and the recorder's formatter: whatever a file holds is
// refused with a line number or read into events, and every event read comes
// back unchanged from the line the recorder writes for it.
#include <string>

#include "fuzz_input.h"
#include "headless/script_event.h"

namespace {

// Compares the time, the kind and then just the fields that kind uses. The switch has no default,
// and a kind without a case ends at the final false, so a new kind fails the round trip until it
// is added here.
bool same(const ScriptEvent& a, const ScriptEvent& b) {
  if (a.t != b.t || a.kind != b.kind) return false;
  switch (a.kind) {
    case ScriptEvent::Kind::Key: return a.scan == b.scan && a.down == b.down;
    case ScriptEvent::Kind::FKey: return a.fkey == b.fkey;
    case ScriptEvent::Kind::Click: return a.x == b.x && a.y == b.y;
    case ScriptEvent::Kind::Drop:
    case ScriptEvent::Kind::KeyMap: return a.paths == b.paths;
    case ScriptEvent::Kind::Folder: return a.row == b.row && a.folder == b.folder;
    case ScriptEvent::Kind::Menu: return a.menu == b.menu;
    case ScriptEvent::Kind::Paint: return true;
    case ScriptEvent::Kind::Shot:
    case ScriptEvent::Kind::Preview:
    case ScriptEvent::Kind::Canvas:
    case ScriptEvent::Kind::State: return a.output == b.output;
    case ScriptEvent::Kind::Midi: return a.numbers == b.numbers;
    case ScriptEvent::Kind::Osc: return a.address == b.address && a.numbers == b.numbers;
    // Compared exactly, so the written numbers must read back to the very same values.
    case ScriptEvent::Kind::Tempo: return a.bpm == b.bpm && a.beat == b.beat && a.source == b.source;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const EventsFile file = parseEvents(text, "fuzz");
  if (!file.ok()) {
    // A refused file must yield no events at all, not even those read before the bad line.
    FUZZ_CHECK(file.events.empty());
    FUZZ_CHECK(file.error.rfind("fuzz:", 0) == 0);
    return 0;
  }
  std::string written;
  for (const ScriptEvent& e : file.events) {
    const std::string line = formatEvent(e);
    // A raw line break, say from a path, would split one event into two lines when read back.
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    written += line + "\n";
  }
  const EventsFile again = parseEvents(written, "recorded");
  FUZZ_CHECK(again.ok());
  // Equal counts must be established first, since the loop indexes both lists.
  FUZZ_CHECK(again.events.size() == file.events.size());
  for (size_t i = 0; i < file.events.size(); ++i) FUZZ_CHECK(same(file.events[i], again.events[i]));
  return 0;
}
