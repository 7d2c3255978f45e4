#include "app/command_line.h"

namespace {

std::optional<PixelLayout> layoutNamed(const std::string& value) {
  if (value == "565") return PixelLayout::Rgb565;
  if (value == "555") return PixelLayout::Rgb555;
  return std::nullopt;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  const std::string option = "--pixel-layout";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::optional<std::string> value;
    if (arg == option) {
      if (i + 1 >= args.size()) {
        line.error = "--pixel-layout needs a value: 565 or 555";
        return line;
      }
      value = args[++i];
    } else if (arg.rfind(option + "=", 0) == 0) {
      value = arg.substr(option.size() + 1);
    } else {
      line.error = "unknown argument: " + arg;
      return line;
    }
    line.pixelLayout = layoutNamed(*value);
    if (!line.pixelLayout) {
      line.error = "--pixel-layout takes 565 or 555, not " + *value;
      return line;
    }
  }
  return line;
}

PixelLayout chooseLayout(const CommandLine& line, int screenDepth) {
  if (line.pixelLayout) return *line.pixelLayout;
  return screenDepth == 15 ? PixelLayout::Rgb555 : PixelLayout::Rgb565;
}
