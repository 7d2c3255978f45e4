// The command-line parser: the input is the argument list, one argument per
// zero byte. A line understood is written out again in the long form and must
// be understood the same.
#include <string>
#include <vector>

#include "app/command_line.h"
#include "fuzz_input.h"

namespace {

// Turns a parsed line back into arguments. Optional settings appear only when set, while the
// banks, tick length, answer, fit and filter are written even at their defaults.
std::vector<std::string> spelledOut(const CommandLine& line) {
  std::vector<std::string> args;
  if (line.pixelLayout) args.push_back(*line.pixelLayout == PixelLayout::Rgb555 ? "--pixel-layout=555" : "--pixel-layout=565");
  if (line.demo) args.push_back("--demo");
  static const char* const folderOptions[] = {"--folder-a", "--folder-b", "--folder-c"};
  for (size_t bank = 0; bank < line.folders.size(); ++bank) {
    // The bank goes before its folders because a folder option does not say which bank it belongs
    // to. A bank without folders is still named.
    args.push_back("--bank=" + std::to_string(bank));
    for (size_t i = 0; i < line.folders[bank].size(); ++i)
      if (line.folders[bank][i]) args.push_back(std::string(folderOptions[i]) + "=" + *line.folders[bank][i]);
  }
  if (line.keyMap) args.push_back("--keymap=" + *line.keyMap);
  if (line.saveKeyMap) args.push_back("--save-keymap=" + *line.saveKeyMap);
  if (line.headless) args.push_back("--headless");
  // Name and value are two arguments here, so the second parse also meets the form without an
  // equals sign.
  if (!line.events.empty()) {
    args.push_back("--events");
    args.push_back(line.events);
  }
  args.push_back("--tick-ms=" + std::to_string(line.tickMs));
  args.push_back(line.answerOk ? "--answer=ok" : "--answer=cancel");
  if (line.record) args.push_back("--record=" + *line.record);
  if (line.midi) args.push_back("--midi=" + *line.midi);
  if (line.midiList) args.push_back("--midi-list");
  if (line.midiMap) args.push_back("--midi-map=" + *line.midiMap);
  if (line.oscPort) args.push_back("--osc=" + std::to_string(*line.oscPort));
  if (line.oscAny) args.push_back("--osc-any");
  if (line.oscFeedback) args.push_back("--osc-feedback=" + *line.oscFeedback);
  if (line.output) args.push_back("--output");
  if (line.outputScreen) args.push_back("--output-screen=" + std::to_string(*line.outputScreen));
  // Indexed by the enum's value, so the order must follow OutputFit and a new fit needs its name
  // here.
  static const char* const fits[] = {"fit", "fill", "stretch", "integer"};
  args.push_back(std::string("--output-fit=") + fits[static_cast<int>(line.outputFit)]);
  args.push_back(line.outputFilter == OutputFilter::Smooth ? "--output-filter=smooth" : "--output-filter=nearest");
  // Paths come last, behind the separator, so that one beginning with a dash, such as -dash.mov,
  // is not read as an option.
  args.push_back("--");
  args.insert(args.end(), line.paths.begin(), line.paths.end());
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string arg;
  // The bytes a, 0, 0, b give three arguments, the middle one empty. Reading stops at 64
  // arguments, which bounds the work for one input.
  for (size_t i = 0; i < size && args.size() < 64; ++i) {
    if (data[i] == 0) {
      args.push_back(arg);
      arg.clear();
    } else {
      arg += static_cast<char>(data[i]);
    }
  }
  // A last argument needs no closing zero byte, but an empty rest adds nothing.
  if (!arg.empty() && args.size() < 64) args.push_back(arg);

  const CommandLine line = parseCommandLine(args);
  // Asking for help or the version asks for nothing else.
  if (!line.error.empty() || line.help || line.version) return 0;
  FUZZ_CHECK(line.tickMs >= 1 && line.tickMs <= 60000);
  // Headless and an events file must come together: either one without the other has to be an
  // error.
  FUZZ_CHECK(line.headless == !line.events.empty());
  FUZZ_CHECK(!(line.headless && line.record));
  // No argument may yield more than one path.
  FUZZ_CHECK(line.paths.size() <= args.size());

  // The second parse must succeed and agree field by field. A new option belongs both in
  // spelledOut and in the comparison below: left out of the first it fails when set, left out of
  // the second its loss goes unnoticed.
  const CommandLine again = parseCommandLine(spelledOut(line));
  FUZZ_CHECK(again.error.empty());
  FUZZ_CHECK(again.pixelLayout == line.pixelLayout && again.demo == line.demo && again.folders == line.folders &&
             again.paths == line.paths && again.headless == line.headless && again.events == line.events &&
             again.tickMs == line.tickMs && again.answerOk == line.answerOk && again.record == line.record &&
             again.midi == line.midi && again.midiList == line.midiList && again.midiMap == line.midiMap &&
             again.oscPort == line.oscPort && again.oscAny == line.oscAny && again.oscFeedback == line.oscFeedback &&
             again.keyMap == line.keyMap && again.saveKeyMap == line.saveKeyMap && again.output == line.output &&
             again.outputScreen == line.outputScreen && again.outputFit == line.outputFit &&
             again.outputFilter == line.outputFilter);
  return 0;
}
