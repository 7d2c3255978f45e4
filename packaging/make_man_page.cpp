// Writes the manual page on standard output, from the same usage text and key
// legend that --help prints, so the two never tell different stories.
#include <cstdio>
#include <sstream>
#include <string>

#include "app/command_line.h"
#include "app/key_legend.h"

namespace {

// A line of text as roff shows it: backslashes and dashes as themselves, and
// no line taken for a request.
std::string roff(const std::string& line) {
  std::string out;
  for (char c : line) {
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  // A leading dot or apostrophe marks a roff request; the zero-width \& in front makes it plain
  // text, so .kmp becomes \&.kmp. An empty line stays empty.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

}  // namespace

int main() {
  std::string page;
  // The last character of versionText() is cut off, because a line break inside the quotes would
  // end the .TH request early.
  page += ".TH VELMORA 1 \"\" \"" + roff(versionText().substr(0, versionText().size() - 1)) + "\" \"User Commands\"\n";
  page += ".SH NAME\nvelmora \\- play video clips live from the computer keyboard\n";
  page += ".SH SYNOPSIS\n.nf\n";
  std::istringstream usage(kUsage);
  for (std::string line; std::getline(usage, line);) {
    // Both prefixes are seven characters wide, so first and continuation lines keep their
    // alignment; a line indented by nine spaces keeps two. They are matched before roff() changes
    // the text.
    if (line.rfind("usage: ", 0) == 0) line = line.substr(7);
    else if (line.rfind("       ", 0) == 0) line = line.substr(7);
    page += roff(line) + "\n";
  }
  // Ends the .nf above; without it the prose below would keep its line breaks instead of being
  // filled.
  page += ".fi\n";
  // The fixed texts do not pass through roff(), so their dashes are escaped by hand.
  page += ".SH DESCRIPTION\n"
          "Velmora plays short video clips from the computer keyboard: three key rows are three channels, ten keys a "
          "row, twelve banks. Modifier keys change how the channels blend and add effects; the result is composed "
          "live every frame into a 320 x 240 picture, shown in the window and on an output window for a projector.\n"
          ".PP\n"
          "Clips come from a folder chosen for a row, from files dropped on the window, or from a key map (.kmp). "
          "Folders, drops and clearing act on the bank on screen. With \\-\\-headless the same program runs a "
          "script of events without a window.\n";
  page += ".SH KEYS\n";
  // .TP takes the next line as the tag and what follows as its indented body, so keys and meaning
  // must each stay on one line.
  for (const LegendLine& line : kKeyLegend) page += ".TP\n.B " + roff(line.keys) + "\n" + roff(line.meaning) + "\n";
  page += ".SH FILES\n"
          ".TP\n.I $XDG_CONFIG_HOME/velmora/velmora.conf\n"
          "What a performer sets once: the output window's screen, fit and filter and whether it was open, the MIDI "
          "port, the OSC port and feedback target, the recent key maps. Not read or written with \\-\\-no\\-settings.\n"
          ".TP\n.I $XDG_CONFIG_HOME/velmora/velmora.midimap\nThe MIDI map, learned bindings included.\n"
          ".TP\n.I $XDG_CACHE_HOME/velmora/demo\nThe demo set that \\-\\-demo makes once.\n";
  page += ".SH EXIT STATUS\n0 on success, 1 when something asked for could not be done, 2 for a command line or events "
          "file that cannot be followed.\n";
  page += ".SH LICENSE\nGPL\\-3.0\\-or\\-later.\n";
  std::fputs(page.c_str(), stdout);
  return std::ferror(stdout) ? 1 : 0;
}
