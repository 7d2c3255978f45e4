/*
 * Turns the program's arguments into one CommandLine value and answers a few questions about it.
 * parseCommandLine walks the arguments once: switches and options with an optional value are
 * handled in its loop, while an option that must have a value passes takesValue and then apply,
 * which checks the text and stores it. Problems travel as text in the error field, and the first
 * one ends the walk. Only after the walk are combinations of options judged, so the order of
 * options on the line does not matter to those rules. missingFolder, which looks at the disk, is
 * separate from parsing, so parsing itself touches no files.
 */
#include "app/command_line.h"
#include "app/key_legend.h"

#include <charconv>
#include <filesystem>
#include <system_error>

namespace {

std::optional<PixelLayout> layoutNamed(const std::string& value) {
  if (value == "565") return PixelLayout::Rgb565;
  if (value == "555") return PixelLayout::Rgb555;
  return std::nullopt;
}

// The options that cannot stand without a value. The list has to stay in step with apply: a name
// missing here is refused as unknown before apply sees it, and a name only listed here ends at
// apply's last line. --midi and --pipewire are absent because their value is optional and the
// parsing loop reads it itself.
bool takesValue(const std::string& name) {
  return name == "--pixel-layout" || name == "--folder-a" || name == "--folder-b" || name == "--folder-c" ||
         name == "--events" || name == "--tick-ms" || name == "--answer" || name == "--record" ||
         name == "--midi-map" || name == "--osc" || name == "--osc-feedback" || name == "--bank" ||
         name == "--keymap" || name == "--save-keymap" || name == "--output-screen" || name == "--output-fit" ||
         name == "--output-filter" || name == "--threads" || name == "--preload-mb" || name == "--render" ||
         name == "--fps" || name == "--codec" || name == "--quality" || name == "--record-video" || name == "--stream" ||
         name == "--canvas" || name == "--fade-ms" || name == "--v4l2" || name == "--bpm" || name == "--quantize";
}

// A whole number from low to high, all of the text.
std::optional<int> numberIn(const std::string& value, int low, int high) {
  int n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // from_chars stops at the first character that does not fit, so "12x" parses as 12 with end
  // short of the text and is refused by the second test. Empty text and a number too large for int
  // set ec. A leading space or plus sign is refused too, since from_chars skips neither.
  if (ec != std::errc() || end != value.data() + value.size() || n < low || n > high) return std::nullopt;
  return n;
}

}  // namespace

std::optional<CanvasSize> canvasNamed(const std::string& value) {
  if (value == "720p") return CanvasSize{1280, 720};
  if (value == "1080p") return CanvasSize{1920, 1080};
  if (value == "4k") return CanvasSize{3840, 2160};
  const size_t x = value.find('x');
  if (x == std::string::npos) return std::nullopt;
  // For "1280x720" the x is at index 4, so the halves are "1280" and "720". A missing half, as in
  // "1280x", is empty text and numberIn refuses it; a second x stays in the height and fails
  // there.
  const auto w = numberIn(value.substr(0, x), kSmallestCanvas.width, kLargestCanvas.width);
  const auto h = numberIn(value.substr(x + 1), kSmallestCanvas.height, kLargestCanvas.height);
  // The two tests for a value come first because *w and *h may only be read when set. Odd sizes
  // are refused rather than rounded: "641x480" gives none.
  if (!w || !h || *w % 2 != 0 || *h % 2 != 0) return std::nullopt;
  return CanvasSize{*w, *h};
}

namespace {

// Applies one option with its value; an error text, or empty. bank is the
// bank that --folder options fill, changed by --bank.
std::string apply(CommandLine& line, const std::string& name, const std::string& value, int& bank) {
  if (name == "--bank") {
    const auto n = numberIn(value, 0, kBanks - 1);
    if (!n) return "--bank takes a bank from 0 to 11, not " + value;
    // Nothing is stored in line here. The number lives in the caller's variable and acts only on
    // --folder options that come later in the arguments.
    bank = *n;
    return "";
  }
  if (name == "--keymap" || name == "--save-keymap") {
    if (value.empty()) return name + " needs a file";
    (name == "--keymap" ? line.keyMap : line.saveKeyMap) = value;
    return "";
  }
  if (name == "--threads") {
    line.threads = numberIn(value, 0, 64);
    // The test asks whether the optional holds a number, not whether the number is nonzero, so "0"
    // is accepted. Refused text leaves threads empty.
    return line.threads ? "" : "--threads takes a whole number from 0 to 64, not " + value;
  }
  if (name == "--preload-mb") {
    const auto mb = numberIn(value, 0, 1 << 20);
    if (!mb) return "--preload-mb takes a whole number of megabytes, not " + value;
    line.preloadMb = *mb;
    return "";
  }
  if (name == "--canvas") {
    const auto canvas = canvasNamed(value);
    if (!canvas)
      return "--canvas takes WIDTHxHEIGHT (even numbers, 160 .. 3840 x 120 .. 2160), 720p, 1080p or 4k, not " +
             value;
    line.canvas = *canvas;
    return "";
  }
  if (name == "--fade-ms") {
    const auto ms = numberIn(value, 0, 60000);
    if (!ms) return "--fade-ms takes a whole number of milliseconds from 0 to 60000, not " + value;
    line.fadeMs = *ms;
    return "";
  }
  if (name == "--output-screen") {
    const auto n = numberIn(value, 0, 255);
    if (!n) return "--output-screen takes a screen number from 0, not " + value;
    line.outputScreen = *n;
    return "";
  }
  if (name == "--output-fit") {
    const auto fit = outputFitNamed(value);
    if (!fit) return "--output-fit takes fit, fill, stretch or integer, not " + value;
    line.outputFit = *fit;
    // outputFit already starts as Fit, so this flag is what tells an explicit "--output-fit fit"
    // from no option at all. The filter below has the same arrangement with Nearest.
    line.outputFitGiven = true;
    return "";
  }
  if (name == "--output-filter") {
    const auto filter = outputFilterNamed(value);
    if (!filter) return "--output-filter takes nearest or smooth, not " + value;
    line.outputFilter = *filter;
    line.outputFilterGiven = true;
    return "";
  }
  if (name == "--pixel-layout") {
    line.pixelLayout = layoutNamed(value);
    return line.pixelLayout ? "" : "--pixel-layout takes 565 or 555, not " + value;
  }
  if (name == "--folder-a" || name == "--folder-b" || name == "--folder-c") {
    if (value.empty()) return name + " needs a folder";
    // The last letter of the name picks the row: 'b' - 'a' is 1. So "--bank 2 --folder-b DIR"
    // fills folders[2][1]. Both indexes are in range because --bank was checked and only the three
    // names above get here.
    line.folders[static_cast<size_t>(bank)][static_cast<size_t>(name.back() - 'a')] = value;
    return "";
  }
  if (name == "--events") {
    if (value.empty()) return "--events needs a file";
    line.events = value;
    return "";
  }
  if (name == "--tick-ms") {
    int ms = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
    if (ec != std::errc() || end != value.data() + value.size() || ms < 1 || ms > 60000)
      return "--tick-ms takes a whole number of milliseconds from 1 to 60000, not " + value;
    line.tickMs = ms;
    return "";
  }
  if (name == "--answer") {
    if (value != "ok" && value != "cancel") return "--answer takes ok or cancel, not " + value;
    // Other words were refused on the line above, so "not ok" can only mean cancel here.
    line.answerOk = value == "ok";
    return "";
  }
  if (name == "--record") {
    if (value.empty()) return "--record needs a file";
    line.record = value;
    return "";
  }
  if (name == "--v4l2") {
    if (value.empty()) return "--v4l2 needs a device, such as /dev/video10";
    line.v4l2 = value;
    return "";
  }
  if (name == "--midi-map") {
    if (value.empty()) return "--midi-map needs a file";
    line.midiMap = value;
    return "";
  }
  if (name == "--osc") {
    int port = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
    if (ec != std::errc() || end != value.data() + value.size() || port < 1 || port > 65535)
      return "--osc takes a UDP port from 1 to 65535, not " + value;
    line.oscPort = port;
    return "";
  }
  if (name == "--bpm") {
    double bpm = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), bpm);
    // The range is written as a negated "inside" test on purpose: from_chars reads "nan" as a
    // double, and every comparison with it is false, so this form refuses it where "below or
    // above" would let it through.
    if (ec != std::errc() || end != value.data() + value.size() || !(bpm >= kMinBpm && bpm <= kMaxBpm))
      return "--bpm takes a tempo from 20 to 999, not " + value;
    line.bpm = bpm;
    return "";
  }
  if (name == "--quantize") {
    const auto mode = quantizeModeNamed(value);
    if (!mode) return "--quantize takes off, beat or bar, not " + value;
    line.quantize = *mode;
    return "";
  }
  if (name == "--osc-feedback") {
    if (value.find(':') == std::string::npos) return "--osc-feedback takes HOST:PORT, not " + value;
    line.oscFeedback = value;
    return "";
  }
  if (name == "--render" || name == "--record-video" || name == "--stream") {
    if (value.empty()) return name + (name == "--stream" ? " needs an address" : " needs a file");
    (name == "--render" ? line.render : name == "--stream" ? line.stream : line.recordVideo) = value;
    return "";
  }
  if (name == "--fps") {
    // Kept as text, as --codec is; apply refuses no value for either.
    line.fps = value;
    return "";
  }
  if (name == "--codec") {
    line.codec = value;
    return "";
  }
  if (name == "--quality") {
    line.quality = numberIn(value, 0, 100);
    return line.quality ? "" : "--quality takes a whole number, not " + value;
  }
  // Reached only when takesValue accepts a name that has no branch above.
  return "unknown option: " + name;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  bool optionsEnded = false;
  // Carried from one apply call to the next, which is how a --bank affects the folders after it.
  int bank = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument and a lone "-" count as paths. After "--" everything does, even text that
    // looks like an option.
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      line.paths.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--demo") {
      line.demo = true;
      continue;
    }
    if (arg == "--headless") {
      line.headless = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      line.help = true;
      continue;
    }
    if (arg == "--version") {
      line.version = true;
      continue;
    }
    if (arg == "--busy-loop") {
      line.busyLoop = true;
      continue;
    }
    if (arg == "--stats" || arg == "--stats=live") {
      line.stats = arg == "--stats" ? StatsReport::AtExit : StatsReport::Live;
      continue;
    }
    // "--stats=live" was taken just above, so whatever arrives here has a wrong value; the 8 skips
    // "--stats=".
    if (arg.starts_with("--stats=")) {
      line.error = "--stats takes no value or =live, not " + arg.substr(8);
      return line;
    }
    if (arg == "--midi-list") {
      line.midiList = true;
      continue;
    }
    if (arg == "--no-settings") {
      line.noSettings = true;
      continue;
    }
    if (arg == "--osc-any") {
      line.oscAny = true;
      continue;
    }
    // Design note: --midi takes the next argument as its port filter unless
    // that is an option; clips named on the line go before it or after "--".
    if (arg == "--midi" || arg.starts_with("--midi=")) {
      // "--midi" is 6 characters, so a longer argument is the '=' form and its value starts at 7.
      // "--midi=" gives an empty filter and does not take the next argument. An empty string still
      // counts as asked for, unlike an optional with no value.
      if (arg.size() > 6) line.midi = arg.substr(7);
      else if (i + 1 < args.size() && !args[i + 1].starts_with("-")) line.midi = args[++i];
      else line.midi = "";
      continue;
    }
    // The same for --pipewire and its node name.
    if (arg == "--pipewire" || arg.starts_with("--pipewire=")) {
      if (arg.size() > 10) line.pipewire = arg.substr(11);
      else if (i + 1 < args.size() && !args[i + 1].starts_with("-")) line.pipewire = args[++i];
      else line.pipewire = "";
      // Covers both "--pipewire" alone and "--pipewire=", so a requested node has a name.
      if (line.pipewire->empty()) line.pipewire = "Velmora";
      continue;
    }
    if (arg == "--output") {
      line.output = true;
      continue;
    }
    if (arg == "--link") {
      line.link = true;
      continue;
    }
    if (arg == "--sync-clips") {
      line.syncClips = true;
      continue;
    }
    const size_t eq = arg.find('=');
    // Without '=' eq is npos and substr yields the whole argument. Only the first '=' splits, so
    // "--keymap=a=b" names the file "a=b". A switch given a value, such as "--demo=1", is not in
    // takesValue and is refused as unknown.
    const std::string name = arg.substr(0, eq);
    if (!takesValue(name)) {
      line.error = "unknown option: " + arg;
      return line;
    }
    std::string value;
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it starts with, so "--bank -1" reaches the range check
      // and gets that option's own message.
      value = args[++i];
    } else {
      line.error = name + " needs a value";
      return line;
    }
    line.error = apply(line, name, value, bank);
    if (!line.error.empty()) return line;
  }
  // Asking for help or the version asks for nothing else.
  if (line.help || line.version) return line;
  // A render is a headless run whose ticks are its frames.
  if (line.render && !line.headless && line.events.empty()) line.error = "--render needs --events FILE";
  else if (line.render && (line.recordVideo || line.stream)) line.error = "--record-video and --stream are for window runs";
  else if (line.render) line.headless = true;
  // Leaves before the next chain, which could otherwise replace a --render message with a
  // different one.
  if (!line.error.empty()) return line;
  // One chain, so at most one conflict is reported and the earlier test wins. A render arrives
  // here with headless already set and therefore obeys the headless rules as well.
  if (line.headless && line.events.empty()) line.error = "--headless needs --events FILE";
  else if (!line.headless && !line.events.empty()) line.error = "--events is for --headless runs";
  else if (line.headless && (line.recordVideo || line.stream)) line.error = "--record-video and --stream are for window runs";
  else if (line.headless && line.record) line.error = "--record is for window runs";
  else if (line.headless && line.busyLoop) line.error = "--busy-loop is for window runs";
  else if (line.headless && (line.midi || line.oscPort || line.oscFeedback))
    line.error = "--midi, --osc and --osc-feedback are for window runs; events files carry midi and osc lines";
  else if (line.oscAny && !line.oscPort) line.error = "--osc-any needs --osc PORT";
  else if (!line.headless && !line.saveKeyMap && line.midiMap && !line.midi)
    line.error = "--midi-map needs --midi: without a MIDI port it has nothing to map";
  else if (line.headless && (line.output || line.outputScreen)) line.error = "--output is for window runs";
  else if (line.headless && line.link) line.error = "--link is for window runs; events files carry tempo lines";
  else if (line.saveKeyMap && (line.headless || line.record || line.output || line.outputScreen || line.midi ||
                               line.midiList || line.oscPort || line.oscFeedback || line.pipewire || line.v4l2))
    line.error = "--save-keymap runs without a window: it takes only the clip options";
  return line;
}

PixelLayout chooseLayout(const CommandLine& line, int screenDepth) {
  if (line.pixelLayout) return *line.pixelLayout;
  return screenDepth == 15 ? PixelLayout::Rgb555 : PixelLayout::Rgb565;
}

std::string missingFolder(const CommandLine& line) {
  static constexpr const char* kNames[] = {"--folder-a", "--folder-b", "--folder-c"};
  for (const auto& bank : line.folders)
    for (size_t row = 0; row < bank.size(); ++row) {
      const auto& folder = bank[row];
      if (!folder) continue;
      std::error_code ec;
      // The overload with an error code reports failure without throwing. status follows symbolic
      // links, so a link to a folder passes.
      const auto status = std::filesystem::status(*folder, ec);
      if (status.type() == std::filesystem::file_type::directory) continue;
      // "not a folder" is kept for a path that was found; when the status could not be read, the
      // message is "no such folder".
      const bool exists = !ec && std::filesystem::exists(status);
      return std::string(kNames[row]) + " " + *folder + (exists ? ": not a folder" : ": no such folder");
    }
  return {};
}

std::string helpText() {
  return std::string(kUsage) + "\nkeys (also in Help, Version Info.):\n" + keyLegendText();
}

std::string versionText() { return std::string("velmora ") + VELMORA_VERSION + "\n"; }
