/*
 * Encodes the pictures of a run into a hidden video file, spools the mixed sound raw beside it,
 * and at the end joins the two and renames the result to the output name. For each frame
 * beforeFrame must come first, as it sets the index under which takeFrame writes the picture. The
 * first failure is kept in error_; from then on neither pictures nor sound are written, and finish
 * reports it. Without a successful finish nothing appears under the output name, and the
 * destructor removes the temporaries.
 */
#include "headless/render_session.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "clips/audio_output.h"
#include "render/render_progress.h"
#include "render/sound_mix.h"
#include "render/video_file.h"

namespace {

constexpr int kFailed = 1;
// Design note: a render stopped by SIGINT or SIGTERM keeps what it rendered
// under OUT, playable, and ends with the shell's code for a stopped program.
constexpr int kStopped = 130;
constexpr int kExitCommand = 105;

// A name beside `path` in its folder, hidden, that no other run takes.
std::string besideName(const std::string& path, const char* what) {
  // The same folder keeps the final rename within one file system. For /tmp/a.mkv and process 42,
  // the pictures go to /tmp/.a.mkv.42.pictures.
  const std::filesystem::path p(path);
  const std::string name = "." + p.filename().string() + "." + std::to_string(::getpid()) + "." + what;
  return (p.parent_path() / name).string();
}

// A missing file is no error here, which cleanUp relies on: after a good finish one of its names
// has been renamed away.
void removeQuietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// The temporaries' names mean nothing to the user: a cause is told as OUT's.
std::string namedAsOut(std::string text, const std::string& out, std::initializer_list<const std::string*> temporaries) {
  // An empty name would be found at position 0 and put OUT in front of the text, so it is skipped.
  for (const std::string* p : temporaries)
    if (const size_t at = text.find(*p); !p->empty() && at != std::string::npos) text.replace(at, p->size(), out);
  return text;
}

}  // namespace

struct RenderSession::Impl {
  std::string outPath;
  Container container = Container::Mkv;
  VideoSettings video;
  std::FILE* out = nullptr;
  std::string picturesPath;  // the pictures, and the sound once it is mixed in
  std::string soundPath;     // the mixed sound, raw
  std::string mixedPath;     // pictures and sound together
  std::unique_ptr<VideoFile> file;
  SoundMix mix;
  std::FILE* spool = nullptr;
  std::vector<int16_t> finished;
  uint64_t total = 0;
  // index is the frame being played, as given to beforeFrame; frames counts the pictures written
  // so far.
  uint64_t index = 0;
  uint64_t frames = 0;
  std::unique_ptr<RenderProgress> progress;

  // The factory holds a pointer to mix, so it is taken away here, before the members are
  // destroyed.
  ~Impl() {
    if (spool) std::fclose(spool);
    setAudioOutputFactory(nullptr);
  }
  std::string named(const std::string& text) const {
    return namedAsOut(text, outPath, {&picturesPath, &soundPath, &mixedPath});
  }
  // May run more than once, as the destructor calls it again after finish. The spool can still be
  // open: its name is removed here and ~Impl closes it.
  void cleanUp() {
    file.reset();
    for (const std::string* p : {&picturesPath, &soundPath, &mixedPath}) removeQuietly(*p);
  }
};

RenderSession::RenderSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RenderSession::~RenderSession() {
  if (impl_) impl_->cleanUp();
}

uint64_t RenderSession::framesOf(const std::vector<ScriptEvent>& events, FrameRate rate) {
  // k is the first frame not earlier than the events seen so far, and never goes back. With frames
  // at 0, 40, 80 and 120 ms, an event at 100 ms stops it at 3: the result is 5, or 3 when that
  // event is the exit command.
  uint64_t k = 0;
  for (const ScriptEvent& e : events) {
    while (::frameTimeMs(rate, k) < e.t) ++k;
    // The exit command ends the run before that frame's tick.
    if (e.kind == ScriptEvent::Kind::Menu && e.menu == kExitCommand) return k;
  }
  // The tick that handled the last event, and one more.
  return k + 2;
}

std::unique_ptr<RenderSession> RenderSession::open(const CommandLine& line, const std::vector<ScriptEvent>& events,
                                                   int width, int height, PixelLayout layout, std::FILE* out,
                                                   std::string& error) {
  auto d = std::make_unique<Impl>();
  d->out = out;
  d->outPath = *line.render;
  const auto container = containerOfFileName(d->outPath);
  if (!container) {
    error = d->outPath + ": the file name must end in .mp4, .mov or .mkv";
    return nullptr;
  }
  d->container = *container;
  const auto codec = videoCodecNamed(line.codec);
  if (!codec) {
    error = "--codec takes h264, hevc, prores, hap or ffv1, not " + line.codec;
    return nullptr;
  }
  const auto rate = frameRateNamed(line.fps);
  if (!rate) {
    error = "--fps takes frames a second from 1 to 240 (25, 29.97, 59.94, 60 ...), not " + line.fps;
    return nullptr;
  }
  d->video.codec = *codec;
  d->video.quality = line.quality;
  d->video.rate = *rate;
  d->video.width = width;
  d->video.height = height;
  d->video.layout = layout;
  std::error_code ec;
  // Refused now, because the rename onto a folder would fail only after the whole render.
  if (std::filesystem::is_directory(d->outPath, ec)) {
    error = d->outPath + ": is a folder";
    return nullptr;
  }
  d->picturesPath = besideName(d->outPath, "pictures");
  d->soundPath = besideName(d->outPath, "sound");
  d->mixedPath = besideName(d->outPath, "mixed");
  // The container is passed along because the temporary's name does not end in its extension.
  d->file = VideoFile::openFile(d->picturesPath, d->container, d->video, nullptr, error);
  if (!d->file) {
    error = d->named(error);
    d->cleanUp();
    return nullptr;
  }
  d->spool = std::fopen(d->soundPath.c_str(), "wb");
  if (!d->spool) {
    error = d->outPath + ": cannot be created beside: " + std::strerror(errno);
    d->cleanUp();
    return nullptr;
  }
  // Impl lives on the heap, so this pointer stays good when d is moved into the session.
  SoundMix* mix = &d->mix;
  setAudioOutputFactory([mix] { return mix->makeOutput(); });
  d->total = framesOf(events, *rate);
  d->progress = std::make_unique<RenderProgress>(out, out && ::isatty(::fileno(out)), d->total,
                                                 static_cast<double>(rate->num) / rate->den);
  return std::unique_ptr<RenderSession>(new RenderSession(std::move(d)));
}

uint64_t RenderSession::frameTimeMs(uint64_t index) const { return ::frameTimeMs(impl_->video.rate, index); }

void RenderSession::beforeFrame(uint64_t index) {
  Impl& d = *impl_;
  d.index = index;
  // The mix is timed in samples counted from the frame index, not in rounded milliseconds: at 25
  // frames a second and 48000 Hz, frame 10 starts at sample 19200.
  d.mix.setNow(frameTimeSamples(d.video.rate, index, d.mix.sampleRate()));
  d.finished.clear();
  // The sound is taken out of the mix even after an error; only the write is skipped.
  d.mix.takeUpToNow(d.finished);
  if (!d.finished.empty() && error_.empty() &&
      std::fwrite(d.finished.data(), sizeof(int16_t), d.finished.size(), d.spool) != d.finished.size())
    error_ = d.outPath + ": the sound cannot be written beside: " + std::strerror(errno);
}

void RenderSession::takeFrame(const Surface& screen, int left, int top) {
  Impl& d = *impl_;
  if (!error_.empty()) return;
  // Checked first because the encoder gets a bare pointer into the screen and reads the picture's
  // rows from there.
  if (screen.width() < left + d.video.width || screen.height() < top + d.video.height) {
    error_ = d.outPath + ": the screen holds no picture of " + std::to_string(d.video.width) + " x " +
             std::to_string(d.video.height);
    return;
  }
  std::string why;
  if (!d.file->writePicture(screen.row(top) + left, screen.pitch(), static_cast<int64_t>(d.index), why)) {
    error_ = d.named(why);
    return;
  }
  ++d.frames;
  d.progress->update(d.frames);
}

int RenderSession::finish(bool stopped) {
  Impl& d = *impl_;
  // The output name is touched only by the rename, so a failure before it leaves an older file of
  // that name as it was.
  auto fail = [&](const std::string& why) {
    d.progress->finish(d.frames);
    std::fprintf(d.out, "velmora: %s\n", why.c_str());
    std::fflush(d.out);
    d.cleanUp();
    return kFailed;
  };
  if (!error_.empty()) return fail(error_);
  // The sound up to the end of the last frame.
  beforeFrame(d.frames);
  // beforeFrame returns nothing, so a failed write of the last sound shows only in error_.
  if (!error_.empty()) return fail(error_);
  std::string why;
  if (!d.file->finish(why)) return fail(d.named(why));
  d.file.reset();
  // Closing flushes the samples still buffered, so a full disk may show only here. It must also
  // come before addSoundTrack reads the file.
  if (std::fclose(d.spool) != 0) {
    // fclose gives up the stream even when it fails; left set, the pointer would be closed again
    // by ~Impl.
    d.spool = nullptr;
    return fail(d.outPath + ": the sound cannot be written beside: " + std::strerror(errno));
  }
  d.spool = nullptr;
  std::string result = d.picturesPath;
  // Design note: a performance in which no movie sounded has no sound
  // stream. Whether one will sound is known only at the end, so the
  // pictures are encoded first and the sound is put beside them then.
  if (d.mix.heardAny()) {
    SoundSettings sound;
    sound.sampleRate = d.mix.sampleRate();
    sound.channels = d.mix.channels();
    if (!addSoundTrack(d.picturesPath, d.soundPath, d.mixedPath, d.container, sound, why)) return fail(d.named(why));
    result = d.mixedPath;
  }
  std::error_code ec;
  std::filesystem::rename(result, d.outPath, ec);
  if (ec) return fail(d.outPath + ": cannot be put in place: " + ec.message());
  // The result has left its temporary name by now, so this removes only what remains, such as the
  // raw sound and the silent pictures after a mix.
  d.cleanUp();
  d.progress->finish(d.frames);
  // The rate is a fraction: 300 frames at 30000/1001 last 300 * 1001 / 30000 = 10.01 s.
  const double seconds = static_cast<double>(d.frames) * d.video.rate.den / d.video.rate.num;
  const double fps = static_cast<double>(d.video.rate.num) / d.video.rate.den;
  if (stopped)
    std::fprintf(d.out, "velmora: stopped: %s holds the first %llu frames (%.2f s at %g fps)\n", d.outPath.c_str(),
                 static_cast<unsigned long long>(d.frames), seconds, fps);
  else
    std::fprintf(d.out, "velmora: rendered %s: %llu frames, %.2f s at %g fps\n", d.outPath.c_str(),
                 static_cast<unsigned long long>(d.frames), seconds, fps);
  std::fflush(d.out);
  return stopped ? kStopped : 0;
}
