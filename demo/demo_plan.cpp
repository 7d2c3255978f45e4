// Which clips the demo set holds, where its cache lives and how a finished
// file is recognised.
#include <cstdlib>
#include <fstream>

#include "demo/demo_set.h"

namespace {

// The keys' names in key order, as the captions show them.
constexpr const char* kKeyNames[3] = {"1234567890", "QWERTYUIOP", "ASDFGHJKL;"};

constexpr const char* extensionOf(DemoFormat f) {
  switch (f) {
    case DemoFormat::Avi: return ".avi";
    case DemoFormat::Mp4: return ".mp4";
    case DemoFormat::Mov: return ".mov";
    case DemoFormat::Mkv: return ".mkv";
    case DemoFormat::Gif: return ".gif";
    case DemoFormat::SoundOnly: return ".m4a";
  }
  return "";
}

// A file-name-safe word for a key: ';' would read oddly in a name.
std::string keyWord(char key) {
  if (key == ';') return "semicolon";
  return std::string(1, static_cast<char>(key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key));
}

}  // namespace

std::vector<DemoClip> demoPlan() {
  using F = DemoFormat;
  // Rows B and C mix the containers; one clip of row C is sound only.
  constexpr F kFormats[2][10] = {
      {F::Mp4, F::Mov, F::Mkv, F::Gif, F::Mp4, F::Mov, F::Mkv, F::Mp4, F::Mov, F::Mkv},
      {F::Mkv, F::Mp4, F::Mov, F::Gif, F::Mp4, F::Mkv, F::Mov, F::Mp4, F::SoundOnly, F::Mkv},
  };
  std::vector<DemoClip> plan;
  for (int row = 0; row < 3; ++row) {
    for (int i = 0; i < 10; ++i) {
      DemoClip c;
      c.row = row;
      c.format = row == 0 ? F::Avi : kFormats[row - 1][i];
      const char key = kKeyNames[row][i];
      // Two-digit prefixes keep the byte order of the names the key order.
      c.fileName = i < 9 ? "0" : "";
      c.fileName += std::to_string(i + 1);
      c.fileName += "-";
      c.fileName += keyWord(key);
      c.fileName += extensionOf(c.format);
      c.look.style = (i + row * 3) % 10;
      c.look.hue = (row * 85 + i * 23) & 255;
      c.look.speed = 1 + (i + row) % 3;
      c.look.tint = row;
      c.look.caption = std::string(1, key);
      // A few seconds each, not all alike, so loops do not line up.
      c.seconds = 2.0 + static_cast<double>((i * 7 + row * 3) % 5) * 0.5;
      c.fps = c.format == F::Gif ? 10 : row == 0 ? 20 : 15;
      c.frames = c.format == F::SoundOnly ? 0 : static_cast<int>(c.seconds * c.fps);
      // A tone per movie (an A minor pentatonic over two octaves); the AVI
      // files are silent, as the AVI reader plays no sound.
      constexpr int kTones[10] = {220, 262, 294, 330, 392, 440, 523, 587, 659, 784};
      c.toneHz = row == 0 || c.format == F::Gif ? 0 : kTones[(i + row) % 10];
      plan.push_back(c);
    }
  }
  return plan;
}

std::string demoCacheFolder() {
  // Only an absolute XDG_CACHE_HOME counts; a relative one is to be ignored.
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/velmora/demo";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache/velmora/demo";
  return {};
}

bool demoFileLooksValid(const std::string& path, DemoFormat format) {
  std::ifstream in(path, std::ios::binary);
  char head[12] = {};
  if (!in.read(head, sizeof head)) return false;
  const std::string h(head, sizeof head);
  switch (format) {
    case DemoFormat::Avi:
      return h.compare(0, 4, "RIFF") == 0 && h.compare(8, 4, "AVI ") == 0;
    case DemoFormat::Mp4:
    case DemoFormat::Mov:
    case DemoFormat::SoundOnly:
      return h.compare(4, 4, "ftyp") == 0;
    case DemoFormat::Mkv:
      return h.compare(0, 4, "\x1A\x45\xDF\xA3") == 0;
    case DemoFormat::Gif:
      return h.compare(0, 6, "GIF89a") == 0 || h.compare(0, 6, "GIF87a") == 0;
  }
  return false;
}
