#pragma once
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "matrix/key_layout.h"
#include "output/output_fit.h"
#include "pixels/canvas.h"
#include "pixels/pixel_layout.h"
#include "tempo/key_quantizer.h"

// What the command line may ask for:
//   velmora [--pixel-layout 565|555] [--demo] [--keymap FILE] [--bank N] [--folder-a DIR]
//           [--folder-b DIR] [--folder-c DIR] [--record FILE] [--busy-loop] [--stats[=live]]
//           [controllers] [output] [decoding] [PATH...]
//   controllers: [--midi [PORT]] [--midi-map FILE] [--osc PORT [--osc-any]]
//                [--osc-feedback HOST:PORT]; --midi-list lists the ports
//   output: [--output | --output-screen N] [--output-fit fit|fill|stretch|integer]
//           [--output-filter nearest|smooth]
//   decoding: [--threads N] [--preload-mb N] [--canvas WxH|720p|1080p|4k]
//   sharing: [--pipewire [NAME]] [--v4l2 /dev/videoN] (headless runs too)
//   tempo: [--bpm N] [--quantize off|beat|bar] [--link] [--sync-clips]
//   velmora [clip options] --save-keymap FILE
//   velmora --headless --events FILE [--tick-ms N] [--answer ok|cancel]
//           [--pixel-layout 565|555] [--demo] [--folder-a DIR] ... [--stats[=live]] [PATH...]
//   velmora --render OUT --events FILE [--fps N] [--codec C] [--quality Q] [clip options]
//   window runs also: [--record-video OUT] [--stream URL]
enum class StatsReport { None, AtExit, Live };

struct CommandLine {
  std::optional<PixelLayout> pixelLayout;          // none: the screen decides
  bool demo = false;                               // make and load the demo set
  // --folder-a, -b, -c by bank: each fills the bank the last --bank before it
  // named (0 without one).
  std::array<std::array<std::optional<std::string>, 3>, kBanks> folders;
  std::optional<std::string> keyMap;      // --keymap: read at start
  std::optional<std::string> saveKeyMap;  // --save-keymap: write the set and end
  std::vector<std::string> paths;                  // offered as one drop
  bool headless = false;
  std::string events;        // the events file of a headless run
  int tickMs = 10;           // virtual milliseconds between headless ticks
  bool answerOk = true;      // how a headless run answers boxes with OK and Cancel
  std::optional<std::string> record;  // where a window run records its input
  bool busyLoop = false;     // the window ticks whenever no event waits, as designed
  StatsReport stats = StatsReport::None;  // the stats line at exit, or every second too
  std::optional<std::string> midi;    // --midi: a part of the port names, empty for all
  bool midiList = false;              // list the MIDI ports and exit
  std::optional<std::string> midiMap; // the MIDI map file instead of the default map
  std::optional<int> oscPort;         // --osc PORT
  bool oscAny = false;                // listen on every address, not only this machine's
  std::optional<std::string> oscFeedback;  // HOST:PORT
  bool output = false;                // --output: the output window, as a window
  std::optional<int> outputScreen;    // --output-screen N: full screen on screen N
  OutputFit outputFit = OutputFit::Fit;
  OutputFilter outputFilter = OutputFilter::Nearest;
  bool outputFitGiven = false;     // --output-fit was on the line
  bool outputFilterGiven = false;  // --output-filter was on the line
  bool noSettings = false;         // --no-settings: none read or written
  // The MIDI filter came from the saved settings: a port it names that is not
  // there yet is waited for, as ports plugged in later are.
  bool midiSaved = false;
  bool help = false;         // --help or -h: the usage and the key legend
  bool version = false;      // --version
  // The presented canvas for other programs: a PipeWire Video/Source node
  // of this name (--pipewire [NAME], "Velmora" without one) and a
  // v4l2loopback device (--v4l2 /dev/videoN).
  std::optional<std::string> pipewire;
  std::optional<std::string> v4l2;
  std::optional<int> threads;  // decode workers; none: one per core
  int preloadMb = 512;         // memory for the current bank's opened decoders
  CanvasSize canvas = kDesignCanvas;  // the size of the composed picture
  // --render OUT: the events file's performance encoded off line into OUT,
  // at `fps` with `codec` (its name) and `quality`; also the codec of
  // --record-video and --stream.
  std::optional<std::string> render;
  std::string fps = "60";
  std::string codec = "h264";
  std::optional<int> quality;
  std::optional<std::string> recordVideo;  // the window's picture recorded live into OUT
  std::optional<std::string> stream;       // the window's picture sent as MPEG-TS to an srt:// or udp:// address
  int fadeMs = 0;              // how long blackout takes to fade out and back
  std::optional<double> bpm;   // the tempo from the start, beat 0 there
  QuantizeMode quantize = QuantizeMode::Off;  // clip keys on the next beat or bar
  bool link = false;           // join a Link session
  bool syncClips = false;      // movie clips fitted to bars
  std::string error;         // empty when the line was understood
};

// The canvas sizes a run may ask for: even widths and heights within these.
inline constexpr CanvasSize kSmallestCanvas{160, 120};
inline constexpr CanvasSize kLargestCanvas{3840, 2160};

// "WIDTHxHEIGHT" within the bounds above, or 720p, 1080p, 4k; none otherwise.
std::optional<CanvasSize> canvasNamed(const std::string& value);

// Reads the arguments (the program's name is not among them). Options take
// their value as the next argument or after '='; "--" ends the options, so
// paths that start with '-' can follow.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The layout of the run: the one asked for, else Rgb555 on a 15-bit screen
// and Rgb565 on any other.
PixelLayout chooseLayout(const CommandLine& line, int screenDepth);

// "--folder-b DIR: no such folder" (or "not a folder") for the first of the
// line's folders that is none, as the file system sees it now; empty when
// they all are.
std::string missingFolder(const CommandLine& line);

// What --help prints: the usage, then the key legend.
std::string helpText();
// What --version prints.
std::string versionText();

inline constexpr const char* kUsage =
    "usage: velmora [--pixel-layout 565|555] [--demo] [--keymap FILE] [--bank N] [--folder-a DIR] [--folder-b DIR]\n"
    "               [--folder-c DIR] [--record FILE] [--busy-loop] [--stats[=live]] [--midi [PORT]] [--midi-map FILE]\n"
    "               [--osc PORT [--osc-any]] [--osc-feedback HOST:PORT] [--output | --output-screen N]\n"
    "               [--output-fit fit|fill|stretch|integer] [--output-filter nearest|smooth]\n"
    "               [--threads N] [--preload-mb N] [--canvas WxH|720p|1080p|4k] [--fade-ms N] [--no-settings]\n"
    "               [--pipewire [NAME]] [--v4l2 /dev/videoN]\n"
    "               [--bpm N] [--quantize off|beat|bar] [--link] [--sync-clips] [PATH...]\n"
    "       velmora [--demo] [--keymap FILE] [--bank N] [--folder-a DIR] ... [PATH...] --save-keymap FILE\n"
    "       velmora --midi-list\n"
    "       velmora --help | -h | --version\n"
    "       velmora --headless --events FILE [--tick-ms N] [--answer ok|cancel] [--pixel-layout 565|555]\n"
    "               [--demo] [--keymap FILE] [--bank N] [--folder-a DIR] [--folder-b DIR] [--folder-c DIR]\n"
    "               [--midi-map FILE] [--stats[=live]] [--threads N] [--canvas WxH|720p|1080p|4k] [--fade-ms N]\n"
    "               [--pipewire [NAME]] [--v4l2 /dev/videoN]\n"
    "               [--bpm N] [--quantize off|beat|bar] [--sync-clips]\n"
    "               [PATH...]\n"
    "       velmora --render OUT.mp4|.mov|.mkv --events FILE [--fps N] [--codec h264|hevc|prores|hap|ffv1]\n"
    "               [--quality Q] [--canvas WxH] [--pixel-layout 565|555] [--demo] [--folder-a DIR] ... [PATH...]\n"
    "       (window runs also take [--record-video OUT.mkv|.mp4] [--stream srt://HOST:PORT|udp://HOST:PORT])\n";
