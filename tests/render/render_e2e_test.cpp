// The real program's --render: an ffv1 render decoded back through FFmpeg
// equals the headless preview dumps of the same events file, frame for frame;
// a held tone clip is heard exactly while its picture shows; the errors are
// one line and leave no file; a stopped render leaves a playable one; the
// progress bar draws on a terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media_writer.h"
#include "processes.h"
#include "scratch_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ScratchFolder;

namespace {

struct Scratch : ScratchFolder {
  explicit Scratch(const std::string& name) : ScratchFolder("render", name) {}
};

using testsupport::quoted;

// Runs the program in `dir` with `args` (shell words), standard error into
// *err; its exit code.
int velmora(const fs::path& dir, const std::string& args, std::string* err = nullptr) {
  const std::string command = "cd " + quoted(dir.string()) +
                              " && env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR " + quoted(VELMORA_BINARY) +
                              " " + args + " 2>err.txt >/dev/null";
  const int status = std::system(command.c_str());
  if (err) {
    std::ifstream in(dir / "err.txt", std::ios::binary);
    err->assign(std::istreambuf_iterator<char>(in), {});
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What ffprobe says of the file's streams: "video h264 122 60/1" lines.
std::string streamsOf(const std::string& path) {
  return testsupport::run("ffprobe -v error -count_frames -show_entries stream=codec_type,codec_name,"
                          "nb_read_frames,r_frame_rate -of csv=p=0 " + quoted(path) + " 2>&1")
      .value_or("(ffprobe failed)");
}

// A 320 x 240 movie whose every frame differs: a bar that moves, and a
// colour that steps with the frame number.
void writeMovingClip(const std::string& path, media_writer::Container container, media_writer::VideoCodec codec,
                     int frames, int shade) {
  media_writer::MovieSpec spec;
  spec.container = container;
  spec.video = codec;
  spec.frames = frames;
  spec.fps = 30;
  const auto result = media_writer::writeMovie(path, spec, [shade](int index, const media_writer::Picture& p) {
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const bool bar = (x + index * 7) % 80 < 20;
        p.set(x, y, static_cast<uint8_t>(bar ? 250 : index * 5 % 256), static_cast<uint8_t>(y + shade),
              static_cast<uint8_t>(bar ? 20 : x % 256));
      }
  });
  ASSERT_TRUE(result.ok) << result.error;
}

// A render's frames decoded back, as 16-bit pixels in the layout: the top
// bits of each 8-bit channel, which is how the render widened them.
std::vector<std::vector<uint16_t>> decodedFrames(const fs::path& dir, const std::string& file, bool is555,
                                                 int width = 320, int height = 240) {
  const std::string raw = (dir / "decoded.bgr0").string();
  EXPECT_TRUE(testsupport::run("ffmpeg -v error -y -i " + quoted((dir / file).string()) +
                               " -f rawvideo -pix_fmt bgr0 " + quoted(raw) + " && echo ok"));
  const std::string bytes = readAll(raw);
  const size_t kFrameBytes = static_cast<size_t>(width) * height * 4;
  std::vector<std::vector<uint16_t>> frames;
  for (size_t at = 0; at + kFrameBytes <= bytes.size(); at += kFrameBytes) {
    std::vector<uint16_t> f(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < f.size(); ++i) {
      const auto b = static_cast<uint8_t>(bytes[at + i * 4]), g = static_cast<uint8_t>(bytes[at + i * 4 + 1]),
                 r = static_cast<uint8_t>(bytes[at + i * 4 + 2]);
      f[i] = is555 ? static_cast<uint16_t>((r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
                   : static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
    }
    frames.push_back(std::move(f));
  }
  return frames;
}

std::vector<uint16_t> previewDump(const fs::path& path) {
  const std::string bytes = readAll(path);
  std::vector<uint16_t> f(bytes.size() / 2);
  for (size_t i = 0; i < f.size(); ++i)
    f[i] = static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  return f;
}

// Files in the folder whose names start with a dot: the render's temporaries.
std::vector<std::string> hiddenFiles(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".")) names.push_back(e.path().filename().string());
  return names;
}

// Two channels of moving pictures, a blend key held and an effect, with
// preview dumps at frames of 40 ms.
constexpr int kDumpTimes[] = {40, 120, 240, 440, 520, 640, 840, 1040};

// Folder paths are relative to where the run starts: `folders` leads them.
std::string twoChannelShow(const std::string& folders) {
  std::vector<std::pair<int, std::string>> lines = {
      {0, "\"folder\":{\"row\":0,\"path\":\"" + folders + "A\"}"},
      {0, "\"folder\":{\"row\":1,\"path\":\"" + folders + "B\"}"},
      {40, "\"key\":2,\"down\":true"},
      {200, "\"key\":16,\"down\":true"},
      {400, "\"key\":15,\"down\":true"},  // TAB: Difference
      {500, "\"key\":57,\"down\":true"},  // SPACE: four up
      {600, "\"key\":15,\"down\":false"},
      {700, "\"key\":57,\"down\":false"},
      {800, "\"key\":2,\"down\":false"},
      {1000, "\"key\":16,\"down\":false"},
      {1100, "\"paint\":true"},
  };
  for (const int t : kDumpTimes) lines.push_back({t, "\"preview\":\"p" + std::to_string(t) + ".raw\""});
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string e;
  for (const auto& [t, what] : lines) e += "{\"t\":" + std::to_string(t) + "," + what + "}\n";
  return e;
}

void writeTwoChannelSet(const Scratch& s, const std::string& folders = "") {
  fs::create_directories(s.dir / "A");
  fs::create_directories(s.dir / "B");
  writeMovingClip(s.at("A/a.mp4"), media_writer::Container::Mp4, media_writer::VideoCodec::H264, 40, 0);
  writeMovingClip(s.at("B/b.mkv"), media_writer::Container::Mkv, media_writer::VideoCodec::Mjpeg, 25, 9);
  s.write("show.events", twoChannelShow(folders));
}

}  // namespace

// The frames of an ffv1 render are the composed pictures, bit for bit: each
// headless dump at T is the render's frame T / 40 at 25 fps, in both layouts.
TEST(RenderToFile, Ffv1FramesEqualTheHeadlessDumpsAtTheSameTicks) {
  for (const bool is555 : {false, true}) {
    SCOPED_TRACE(is555 ? "555" : "565");
    Scratch s(is555 ? "exact555" : "exact565");
    writeTwoChannelSet(s, "../");
    fs::create_directories(s.dir / "h");
    fs::create_directories(s.dir / "r");
    const std::string layout = is555 ? " --pixel-layout 555" : " --pixel-layout 565";
    std::string err;
    ASSERT_EQ(velmora(s.dir / "h", "--headless --tick-ms 40 --events ../show.events" + layout, &err), 0) << err;
    ASSERT_EQ(velmora(s.dir / "r", "--render show.mkv --codec ffv1 --fps 25 --events ../show.events" + layout, &err),
              0)
        << err;
    EXPECT_NE(err.find("velmora: rendered show.mkv: 30 frames, 1.20 s at 25 fps"), std::string::npos) << err;
    const auto frames = decodedFrames(s.dir / "r", "show.mkv", is555);
    // Ticks at 0, 40 .. 1120: the last event's tick (1120) and one more.
    ASSERT_EQ(frames.size(), 30u);
    for (const int t : kDumpTimes) {
      const auto dump = previewDump(s.dir / "h" / ("p" + std::to_string(t) + ".raw"));
      ASSERT_EQ(dump.size(), 320u * 240u) << t;
      const auto& frame = frames[static_cast<size_t>(t / 40)];
      size_t differing = 0;
      for (size_t i = 0; i < dump.size(); ++i) differing += dump[i] != frame[i];
      EXPECT_EQ(differing, 0u) << "frame at " << t << " ms";
      // The render's own dumps are the headless run's.
      EXPECT_EQ(readAll(s.dir / "r" / ("p" + std::to_string(t) + ".raw")),
                readAll(s.dir / "h" / ("p" + std::to_string(t) + ".raw")));
    }
    // The pictures move: the comparison is of a show, not of one still.
    size_t changes = 0;
    for (size_t i = 1; i < frames.size(); ++i) changes += frames[i] != frames[i - 1];
    EXPECT_GT(changes, 20u);
    EXPECT_TRUE(hiddenFiles(s.dir / "r").empty());
  }
}

// On a larger canvas the render is of the canvas at its own size, and
// equals the headless run's canvas dumps.
TEST(RenderToFile, ALargerCanvasRendersAtItsSizeAsItsDumps) {
  Scratch s("canvas");
  writeTwoChannelSet(s, "../");
  fs::create_directories(s.dir / "h");
  fs::create_directories(s.dir / "r");
  std::string err;
  ASSERT_EQ(velmora(s.dir / "h", "--headless --canvas 640x480 --tick-ms 40 --events ../show.events", &err), 0) << err;
  ASSERT_EQ(velmora(s.dir / "r", "--render show.mkv --canvas 640x480 --codec ffv1 --fps 25 --events ../show.events", &err),
            0)
      << err;
  EXPECT_EQ(testsupport::run("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " +
                             quoted((s.dir / "r" / "show.mkv").string())),
            "640,480");
  const auto frames = decodedFrames(s.dir / "r", "show.mkv", false, 640, 480);
  ASSERT_EQ(frames.size(), 30u);
  for (const int t : kDumpTimes) {
    const auto dump = previewDump(s.dir / "h" / ("p" + std::to_string(t) + ".raw"));
    ASSERT_EQ(dump.size(), 640u * 480u) << t;
    EXPECT_TRUE(dump == frames[static_cast<size_t>(t / 40)]) << "frame at " << t << " ms";
  }
}

// Each codec and container the render offers writes a file that plays at the
// chosen rate with every frame; none of them has sound, so none has a sound
// stream.
TEST(RenderToFile, CodecsAndRatesPlayWithTheirFrameCount) {
  Scratch s("codecs");
  writeTwoChannelSet(s);
  struct Case {
    const char* file;
    const char* args;
    const char* streams;
  };
  const Case cases[] = {
      {"a.mp4", "", "h264,video,60/1,68"},
      {"b.mov", "--codec prores --fps 30 --quality 1", "prores,video,30/1,35"},
      {"c.mp4", "--codec hevc --fps 59.94", "hevc,video,60000/1001,68"},
      {"d.mov", "--codec hap --fps 50", "hap,video,50/1,57"},
      {"e.mkv", "--codec ffv1 --fps 25", "ffv1,video,25/1,30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string err;
    ASSERT_EQ(velmora(s.dir, std::string("--render ") + c.file + " " + c.args + " --events show.events", &err), 0)
        << err;
    EXPECT_EQ(streamsOf(s.at(c.file)), c.streams);
  }
}

// A movie with a 1000 Hz tone, its key held from 1 s to 2 s: the render's
// sound has the tone in that second and silence elsewhere, and the first tone
// sample lies within a frame of the clip's first picture.
TEST(RenderToFile, AHeldToneSoundsWhileItsPictureShows) {
  Scratch s("tone");
  media_writer::MovieSpec spec;
  spec.container = media_writer::Container::Mp4;
  spec.video = media_writer::VideoCodec::H264;
  spec.frames = 90;
  spec.fps = 30;
  spec.sound = true;
  spec.toneHz = 1000;
  spec.sampleRate = 48000;
  const auto made = media_writer::writeMovie(s.at("tone.mp4"), spec, [](int, const media_writer::Picture& p) {
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) p.set(x, y, 255, 255, 255);
  });
  ASSERT_TRUE(made.ok) << made.error;
  s.write("tone.events",
          "{\"t\":0,\"drop\":[\"tone.mp4\"]}\n"
          "{\"t\":1000,\"key\":2,\"down\":true}\n"
          "{\"t\":2000,\"key\":2,\"down\":false}\n"
          "{\"t\":3000,\"paint\":true}\n");
  for (const char* file : {"tone.mkv", "tone.mp4"}) {
    SCOPED_TRACE(file);
    const std::string out = std::string("out-") + file;
    std::string err;
    ASSERT_EQ(velmora(s.dir, "--render " + out + " --fps 25 --events tone.events", &err), 0) << err;
    EXPECT_NE(streamsOf(s.at(out)).find("audio"), std::string::npos);
    // The first white frame: the picture's start.
    const auto frames = decodedFrames(s.dir, out, false);
    ASSERT_GT(frames.size(), 60u);
    size_t firstPicture = 0;
    while (firstPicture < frames.size() && frames[firstPicture][320 * 120 + 160] < 0xF000) ++firstPicture;
    EXPECT_EQ(firstPicture, 25u);  // 1000 ms at 40 ms a frame
    const std::string pcm = s.at("sound.raw");
    ASSERT_TRUE(testsupport::run("ffmpeg -v error -y -i " + quoted(s.at(out)) + " -map 0:a -f s16le -ac 1 -ar 48000 " +
                                 quoted(pcm) + " && echo ok"));
    const std::string bytes = readAll(pcm);
    std::vector<int> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    ASSERT_GT(samples.size(), 48000u * 29 / 10);
    int peak = 0;
    for (const int v : samples) peak = std::max(peak, std::abs(v));
    ASSERT_GT(peak, 1000);
    size_t first = 0;
    while (first < samples.size() && std::abs(samples[first]) < peak / 4) ++first;
    const double pictureAt = static_cast<double>(firstPicture) / 25;
    EXPECT_NEAR(static_cast<double>(first) / 48000, pictureAt + 0.5 / 25, 0.5 / 25) << "first tone sample " << first;
    // Quiet outside the held second (AAC's decoder rings a little at the edges).
    auto loudest = [&](double from, double to) {
      int m = 0;
      for (size_t i = static_cast<size_t>(from * 48000); i < static_cast<size_t>(to * 48000) && i < samples.size(); ++i)
        m = std::max(m, std::abs(samples[i]));
      return m;
    };
    EXPECT_LT(loudest(0, 0.95), peak / 100);
    EXPECT_LT(loudest(2.1, 2.9), peak / 100);
    // The tone itself: 1000 cycles a second, two zero crossings a cycle.
    int crossings = 0;
    for (size_t i = 1.2 * 48000; i < 1.8 * 48000; ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    EXPECT_NEAR(crossings, 1200, 12);
    EXPECT_GT(loudest(1.9, 1.95), peak / 2);
  }
}

namespace {

size_t linesIn(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

}  // namespace

// What cannot be rendered is one line naming the cause, with exit code 1 (2
// for a command line not understood); whatever was at OUT stays, and no
// temporary is left beside it.
TEST(RenderToFile, ErrorsAreOneLineAndLeaveNoFile) {
  Scratch s("errors");
  writeTwoChannelSet(s);
  s.write("kept.mp4", "what was here before");
  struct Case {
    const char* args;
    int code;
    const char* says;
    const char* out;
  };
  const Case cases[] = {
      {"--render show.avi --events show.events", 1, "velmora: show.avi: the file name must end in .mp4, .mov or .mkv",
       "show.avi"},
      {"--render show.mp4 --codec vp9 --events show.events", 1,
       "velmora: --codec takes h264, hevc, prores, hap or ffv1, not vp9", "show.mp4"},
      {"--render show.mp4 --fps 0 --events show.events", 1, "velmora: --fps takes frames a second from 1 to 240",
       "show.mp4"},
      {"--render kept.mp4 --codec ffv1 --events show.events", 1, "velmora: ffv1 cannot be stored in a .mp4 file",
       "kept.mp4"},
      {"--render show.mov --codec hap --quality 2 --events show.events", 1, "velmora: hap takes no --quality",
       "show.mov"},
      {"--render none/show.mkv --events show.events", 1, "velmora: none/show.mkv: cannot be created: No such file",
       "none/show.mkv"},
      {"--render show.mov --codec hap --canvas 322x240 --events show.events", 1,
       "velmora: hap needs a width and height that are multiples of 4, not 322 x 240", "show.mov"},
      {"--render show.mkv", 2, "velmora: --render needs --events FILE", "show.mkv"},
      {"--render show.mkv --events show.events --record-video live.mkv", 2,
       "velmora: --record-video and --stream are for window runs", "show.mkv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string err;
    EXPECT_EQ(velmora(s.dir, c.args, &err), c.code) << err;
    EXPECT_EQ(err.rfind(c.says, 0), 0u) << err;
    if (c.code == 1) {
      EXPECT_EQ(linesIn(err), 1u) << err;
    }
    if (std::string(c.out) == "kept.mp4") {
      EXPECT_EQ(s.read("kept.mp4"), "what was here before");
    } else {
      EXPECT_FALSE(fs::exists(s.at(c.out)));
    }
    EXPECT_TRUE(hiddenFiles(s.dir).empty());
  }
}

// A full disk is told as such, and the render leaves nothing on it: run in
// a user and mount namespace of its own over a small tmpfs.
TEST(RenderToFile, AFullDiskIsOneLineAndLeavesNothing) {
  if (std::system("unshare -rm true 2>/dev/null") != 0) GTEST_SKIP() << "no user and mount namespaces here";
  Scratch s("full");
  writeTwoChannelSet(s);
  // The show without its dumps: the pictures are what fill the disk.
  std::string show = s.read("show.events"), quiet;
  for (size_t at = 0, end; at < show.size(); at = end + 1) {
    end = show.find('\n', at);
    const std::string line = show.substr(at, end - at);
    if (line.find("preview") == std::string::npos) quiet += line + "\n";
  }
  s.write("show.events", quiet);
  fs::create_directories(s.dir / "disk");
  const std::string script = "mount -t tmpfs -o size=256k tmpfs disk && cd disk && env -u DISPLAY -u WAYLAND_DISPLAY " +
                             quoted(VELMORA_BINARY) +
                             " --render show.mkv --codec ffv1 --events ../show.events 2>../err.txt; echo $? > ../code.txt;"
                             " ls -A > ../left.txt";
  std::system(("cd " + quoted(s.dir.string()) + " && unshare -rm sh -c " + quoted(script)).c_str());
  const std::string err = s.read("err.txt");
  EXPECT_EQ(s.read("code.txt"), "1\n") << err;
  EXPECT_EQ(err.rfind("velmora: show.mkv: cannot be written: No space left on device", 0), 0u) << err;
  EXPECT_EQ(linesIn(err), 1u) << err;
  EXPECT_EQ(s.read("left.txt"), "");
}

// SIGINT stops the render where it is: the file holds what was rendered,
// with its sound, plays whole, and the last line says so.
TEST(RenderToFile, AStoppedRenderLeavesAPlayablePart) {
  Scratch s("stopped");
  media_writer::MovieSpec spec;
  spec.frames = 60;
  spec.sound = true;
  spec.toneHz = 440;
  spec.sampleRate = 48000;
  const auto made = media_writer::writeMovie(s.at("tone.mp4"), spec, [](int i, const media_writer::Picture& p) {
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) p.set(x, y, static_cast<uint8_t>(x + i), static_cast<uint8_t>(y), 80);
  });
  ASSERT_TRUE(made.ok) << made.error;
  // Ten minutes of a looping clip: far longer than the test waits.
  s.write("long.events",
          "{\"t\":0,\"drop\":[\"tone.mp4\"]}\n{\"t\":0,\"key\":2,\"down\":true}\n"
          "{\"t\":600000,\"key\":2,\"down\":false}\n");
  const pid_t pid = testsupport::spawn({"sh", "-c",
                                        "cd " + quoted(s.dir.string()) + " && exec env -u DISPLAY " +
                                            quoted(VELMORA_BINARY) + " --render long.mp4 --events long.events 2>err.txt"});
  ASSERT_GT(pid, 0);
  // Under way once the pictures' temporary has grown.
  const bool underWay = testsupport::eventually([&] {
    for (const std::string& name : hiddenFiles(s.dir))
      if (name.find("pictures") != std::string::npos && fs::file_size(s.dir / name) > 100000) return true;
    return false;
  }, 60s);
  ASSERT_TRUE(underWay) << s.read("err.txt");
  ::kill(pid, SIGINT);
  const auto code = testsupport::waitFor(pid, 60s);
  ASSERT_TRUE(code);
  const std::string err = s.read("err.txt");
  EXPECT_EQ(*code, 130) << err;
  const size_t at = err.find("velmora: stopped: long.mp4 holds the first ");
  ASSERT_NE(at, std::string::npos) << err;
  const long frames = std::atol(err.c_str() + at + std::strlen("velmora: stopped: long.mp4 holds the first "));
  EXPECT_GT(frames, 0);
  // Every picture, and the sound as long as they are (AAC frames of 1024
  // samples, and one the encoder leads with).
  const std::string streams = streamsOf(s.at("long.mp4"));
  const std::string video = "h264,video,60/1," + std::to_string(frames) + "\naac,audio,0/0,";
  ASSERT_EQ(streams.rfind(video, 0), 0u) << streams;
  const long soundFrames = std::atol(streams.c_str() + video.size());
  const long expected = (frames * 48000 / 60 + 1023) / 1024;
  EXPECT_GE(soundFrames, expected);
  EXPECT_LE(soundFrames, expected + 2);
  EXPECT_TRUE(hiddenFiles(s.dir).empty());
}

// On a terminal the progress is one line redrawn in place, ending at 100%.
TEST(RenderToFile, ProgressBarDrawsOnATerminal) {
  if (!testsupport::run("command -v script")) GTEST_SKIP() << "no script command to give the render a terminal";
  Scratch s("progress");
  writeTwoChannelSet(s);
  const std::string command = "cd " + quoted(s.dir.string()) + " && script -qec " +
                              quoted("env -u DISPLAY " + std::string(VELMORA_BINARY) +
                                     " --render show.mp4 --events show.events") +
                              " /dev/null > tty.txt 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string tty = s.read("tty.txt");
  EXPECT_NE(tty.find("\rrender "), std::string::npos) << tty;
  EXPECT_NE(tty.find("100% [####################] 68/68 frames"), std::string::npos) << tty;
  EXPECT_NE(tty.find("x real time"), std::string::npos) << tty;
  EXPECT_NE(tty.find("velmora: rendered show.mp4: 68 frames"), std::string::npos) << tty;
}
