// Making the demo set: each missing clip is written under a temporary name
// outside the row folders and renamed into place when complete, so a run that
// is cut short leaves no half file where the folder loader would offer it.
#include "demo/demo_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <filesystem>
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

// Design note: the cache never reads, writes or deletes through a symbolic
// link. A link (or anything but a folder) where a row folder or the work
// folder belongs is removed itself and a real folder made; a link where a clip
// or a stamp belongs counts as missing and is replaced by the rename that puts
// the new file in place. Only names listed in kMadeList, the names the cache
// made, are ever deleted: anything else in a row folder stays.
constexpr const char* kMadeList = ".made";

// Up to 64 KB of a regular file at p, read without following a link; empty
// for anything else.
std::string readSmallFile(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buf[4096];
    for (ssize_t n; text.size() < 65536 && (n = ::read(fd, buf, sizeof buf)) > 0;)
      text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

std::string readStamp(const fs::path& p) {
  const std::string text = readSmallFile(p);
  return text.substr(0, text.find('\n'));
}

// Writes text to a fresh temporary file in the same folder (O_EXCL and
// O_NOFOLLOW: never an existing file, never through a link) and renames it
// over path, which replaces a link there instead of writing to its target.
bool writeInPlace(const fs::path& path, const std::string& text, std::string* error) {
  const fs::path temp = path.parent_path() / ("." + path.filename().string() + ".new-" + std::to_string(::getpid()));
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(error, "cannot write " + path.string() + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const int err = done == text.size() ? 0 : errno;
  if (::close(fd) != 0 || err != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(err ? err : errno);
    ::unlink(temp.c_str());
    return fail(error, "cannot write " + path.string() + ": " + why);
  }
  return true;
}

// A real folder at p: a link or a file there is removed itself (never what it
// points to) and a folder made in its place.
bool realFolder(const fs::path& p, std::string* error) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(p, ec);
  if (fs::is_symlink(st) || (fs::exists(st) && !fs::is_directory(st))) fs::remove(p, ec);
  fs::create_directories(p, ec);
  if (ec || !fs::is_directory(fs::symlink_status(p, ec)))
    return fail(error, "cannot make " + p.string() + (ec ? ": " + ec.message() : ""));
  return true;
}

std::set<std::string> readMade(const fs::path& root) {
  std::set<std::string> made;
  std::istringstream in(readSmallFile(root / kMadeList));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) made.insert(line);
  return made;
}

// The row folders hold the plan's files and, of the names the cache made,
// nothing else: whatever an older version left there would otherwise be
// loaded onto the keys.
bool prepareFolders(const fs::path& root, const std::vector<DemoClip>& plan, std::string* error) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec || !fs::is_directory(root, ec)) return fail(error, "cannot make " + root.string() + (ec ? ": " + ec.message() : ""));
  const bool current = readStamp(root / "VERSION") == kDemoVersion;
  std::set<std::string> made = readMade(root);
  for (int row = 0; row < 3; ++row) {
    const fs::path folder = root / kRowFolders[row];
    if (!realFolder(folder, error)) return false;
    std::set<std::string> wanted;
    if (current)
      for (const DemoClip& c : plan)
        if (c.row == row) wanted.insert(c.fileName);
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!wanted.count(name) && made.count(std::string(kRowFolders[row]) + "/" + name)) stale.push_back(it->path());
    }
    for (const fs::path& p : stale) {
      // A folder of that name is not what the cache made: it stays.
      if (fs::is_directory(fs::symlink_status(p, ec))) continue;
      if (fs::remove(p, ec)) made.erase(std::string(kRowFolders[row]) + "/" + p.filename().string());
    }
  }
  for (const DemoClip& c : plan) made.insert(std::string(kRowFolders[c.row]) + "/" + c.fileName);
  std::string list;
  for (const std::string& m : made) list += m + "\n";
  if (!writeInPlace(root / kMadeList, list, error)) return false;
  if (!writeInPlace(root / "VERSION", std::string(kDemoVersion) + "\n", error)) return false;
  const fs::path partial = root / ".partial";
  if (fs::is_directory(fs::symlink_status(partial, ec))) fs::remove_all(partial, ec);
  return realFolder(partial, error);
}

// A finished clip: a regular file (not a link) that looks like one.
bool isFinished(const fs::path& p, DemoFormat format) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec)) && demoFileLooksValid(p.string(), format);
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
    if (!isFinished(root / kRowFolders[c.row] / c.fileName, c.format)) missing.push_back(&c);

  const int total = static_cast<int>(missing.size());
  for (int i = 0; i < total; ++i) {
    const DemoClip& c = *missing[static_cast<size_t>(i)];
    const std::string shown = std::string(kRowFolders[c.row]) + "/" + c.fileName;
    if (progress) progress(i, total, shown);
    const fs::path partial = root / ".partial" / c.fileName;
    const fs::path final = root / kRowFolders[c.row] / c.fileName;
    std::error_code stale;
    fs::remove(partial, stale);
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
