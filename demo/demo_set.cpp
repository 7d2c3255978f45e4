// Making the demo set: each missing clip is written under a temporary name
// outside the row folders and renamed into place when complete, so a run that
// is cut short leaves no half file where the folder loader would offer it.
#include "demo/demo_set.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "media_writer.h"

namespace fs = std::filesystem;

namespace {

// Raised whenever the plan or the pictures change, so that an older set in the
// cache is made afresh instead of being taken for finished.
constexpr const char* kDemoVersion = "velmora demo set 1";

constexpr const char* kRowFolders[3] = {"A", "B", "C"};

media_writer::Container containerOf(DemoFormat f) {
  using C = media_writer::Container;
  switch (f) {
    case DemoFormat::Avi: return C::Avi;
    case DemoFormat::Mp4: return C::Mp4;
    case DemoFormat::Mov: return C::Mov;
    case DemoFormat::Mkv: return C::Mkv;
    case DemoFormat::Gif: return C::Gif;
    case DemoFormat::SoundOnly: return C::M4a;
  }
  return C::Mp4;
}

media_writer::MovieSpec specOf(const DemoClip& c) {
  media_writer::MovieSpec s;
  s.container = containerOf(c.format);
  s.frames = c.frames;
  s.fps = c.fps;
  s.sound = c.toneHz != 0;
  s.toneHz = c.toneHz;
  s.soundSeconds = c.seconds;
  switch (c.format) {
    case DemoFormat::Avi:
      // Motion JPEG: every frame a key frame, so the AVI reader steps
      // backwards as cheaply as forwards; it decodes to the 24-bit
      // 320 x 240 frames the file check asks for.
      s.video = media_writer::VideoCodec::Mjpeg;
      s.gop = 1;
      break;
    case DemoFormat::Gif:
      s.video = media_writer::VideoCodec::Gif;
      break;
    case DemoFormat::SoundOnly:
      s.video = media_writer::VideoCodec::None;
      break;
    default:
      s.video = media_writer::VideoCodec::H264;
      s.gop = 10;  // short, so a movie played backwards seeks little
      break;
  }
  return s;
}

bool fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

std::string readStamp(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

// The row folders hold the plan's files and nothing else: whatever an older
// version left there would otherwise be loaded onto the keys.
bool prepareFolders(const fs::path& root, const std::vector<DemoClip>& plan, std::string* error) {
  std::error_code ec;
  const bool current = readStamp(root / "VERSION") == kDemoVersion;
  for (int row = 0; row < 3; ++row) {
    const fs::path folder = root / kRowFolders[row];
    fs::create_directories(folder, ec);
    if (ec) return fail(error, "cannot make " + folder.string() + ": " + ec.message());
    std::set<std::string> wanted;
    if (current)
      for (const DemoClip& c : plan)
        if (c.row == row) wanted.insert(c.fileName);
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (!wanted.count(it->path().filename().string())) stale.push_back(it->path());
    for (const fs::path& p : stale) fs::remove_all(p, ec);
  }
  std::ofstream(root / "VERSION") << kDemoVersion << '\n';
  const fs::path partial = root / ".partial";
  fs::remove_all(partial, ec);
  fs::create_directories(partial, ec);
  if (ec) return fail(error, "cannot make " + partial.string() + ": " + ec.message());
  return true;
}

}  // namespace

std::optional<DemoFolders> makeDemoSet(const std::string& root, const DemoProgress& progress,
                                       std::string* error) {
  return makeDemoSet(root, demoPlan(), progress, error);
}

std::optional<DemoFolders> makeDemoSet(const std::string& rootText, const std::vector<DemoClip>& plan,
                                       const DemoProgress& progress, std::string* error) {
  if (rootText.empty()) {
    fail(error, "no cache folder: neither XDG_CACHE_HOME nor HOME is set");
    return std::nullopt;
  }
  for (const DemoClip& c : plan) {
    if (c.row < 0 || c.row > 2 || c.fileName.empty() || c.fileName.find('/') != std::string::npos) {
      fail(error, "a demo clip with no row or no plain file name: " + c.fileName);
      return std::nullopt;
    }
  }
  const fs::path root(rootText);
  if (!prepareFolders(root, plan, error)) return std::nullopt;

  std::vector<const DemoClip*> missing;
  for (const DemoClip& c : plan)
    if (!demoFileLooksValid((root / kRowFolders[c.row] / c.fileName).string(), c.format)) missing.push_back(&c);

  const int total = static_cast<int>(missing.size());
  for (int i = 0; i < total; ++i) {
    const DemoClip& c = *missing[static_cast<size_t>(i)];
    const std::string shown = std::string(kRowFolders[c.row]) + "/" + c.fileName;
    if (progress) progress(i, total, shown);
    const fs::path partial = root / ".partial" / c.fileName;
    const fs::path final = root / kRowFolders[c.row] / c.fileName;
    const media_writer::MovieResult made =
        media_writer::writeMovie(partial.string(), specOf(c), [&c](int index, const media_writer::Picture& p) {
          drawDemoFrame(c.look, index, p.width, p.height, p.rgb);
        });
    std::error_code ec;
    if (!made.ok) {
      fs::remove(partial, ec);
      fail(error, "cannot make " + final.string() + ": " + made.error);
      return std::nullopt;
    }
    fs::rename(partial, final, ec);
    if (ec) {
      fs::remove(partial, ec);
      fail(error, "cannot put " + final.string() + " in place: " + ec.message());
      return std::nullopt;
    }
  }
  if (progress && total > 0) progress(total, total, {});
  std::error_code ec;
  fs::remove_all(root / ".partial", ec);

  DemoFolders folders;
  for (int row = 0; row < 3; ++row) folders.rows[static_cast<size_t>(row)] = (root / kRowFolders[row]).string();
  return folders;
}

void printDemoProgress(int done, int total, const std::string& name) {
  // On a terminal the line is rewritten in place; elsewhere (a log) each step
  // is a line of its own.
  const bool tty = ::isatty(STDERR_FILENO) != 0;
  if (done < total) {
    std::fprintf(stderr, "%svelmora: making the demo set, %d of %d: %s%s", tty ? "\r\x1b[K" : "", done + 1,
                 total, name.c_str(), tty ? "" : "\n");
  } else {
    std::fprintf(stderr, "%svelmora: demo set made (%d files)\n", tty ? "\r\x1b[K" : "", total);
  }
  std::fflush(stderr);
}
