// The real program sharing its picture: a headless run with a red clip held
// publishes a PipeWire node through a daemon of the test's own (its session
// bus, pipewire and wireplumber in a private runtime folder), a consumer
// built with the tests receives red frames of the canvas's size at the run's
// rate, and after the daemon is stopped and started again it receives them
// again. Skipped where the daemon cannot start. And the v4l2 device's errors
// before the show starts.
#include <gtest/gtest.h>
#include <signal.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "media_writer.h"
#include "processes.h"
#include "scratch_folder.h"
#include "share/pipewire_source.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

using testsupport::quoted;

void writeRedAvi(const std::string& path) {
  media_writer::RawAviSpec spec;
  spec.frames = 30;
  std::string error;
  ASSERT_TRUE(media_writer::writeRawAvi(
      path, spec,
      [](int, const media_writer::Picture& p) {
        for (int y = 0; y < p.height; ++y)
          for (int x = 0; x < p.width; ++x) p.set(x, y, 255, 0, 0);
      },
      &error))
      << error;
}

// A session bus, pipewire and wireplumber of the test's own; this process's
// environment points at them, so that what it starts finds them.
class PipeWireSession {
 public:
  explicit PipeWireSession(const std::string& runtime) : runtime_(runtime) {
    for (const char* name : {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"})
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      else saved_.emplace_back(name, std::nullopt);
  }
  ~PipeWireSession() {
    stopDaemons();
    if (busPid_ > 0) ::kill(busPid_, SIGTERM);
    for (const auto& [name, value] : saved_)
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
  }

  // Empty, or why it could not start.
  std::string start() {
    for (const char* tool : {"dbus-daemon", "pipewire", "wireplumber", "pw-cli"})
      if (!run(std::string("command -v ") + tool + " >/dev/null")) return std::string(tool) + " is not installed";
    ::mkdir(runtime_.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    ::unsetenv("PIPEWIRE_REMOTE");
    const auto bus = run("dbus-daemon --session --fork --print-address=1 --print-pid=1");
    if (!bus) return "no session bus could be started";
    std::istringstream lines(*bus);
    std::string address, pid;
    std::getline(lines, address);
    std::getline(lines, pid);
    busPid_ = std::atoi(pid.c_str());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return startDaemons() ? "" : "pipewire did not come up";
  }

  bool startDaemons() {
    pipewire_ = spawn({"sh", "-c", "exec pipewire >/dev/null 2>&1"});
    if (pipewire_ < 0 || !eventually([] { return run("pw-cli info 0 >/dev/null 2>&1").has_value(); }, 10s))
      return false;
    wireplumber_ = spawn({"sh", "-c", "exec wireplumber >/dev/null 2>&1"});
    return wireplumber_ > 0;
  }

  void stopDaemons() {
    stop(wireplumber_);
    stop(pipewire_);
    wireplumber_ = pipewire_ = -1;
  }

 private:
  std::string runtime_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  pid_t busPid_ = -1;
  pid_t pipewire_ = -1;
  pid_t wireplumber_ = -1;
};

struct Received {
  int frames = 0;
  int red = 0;
  std::string format;  // "320 240 100/1"
};

// The consumer linked to the node for the seconds given; red frames are
// counted at the size given.
Received consume(const std::string& node, int seconds, unsigned width = 320, unsigned height = 240) {
  Received r;
  const auto out = run(quoted(CONSUMER_BINARY) + " " + quoted(node) + " " + std::to_string(seconds) + " 2>/dev/null");
  if (!out) return r;
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);) {
    unsigned w, h, red, green, blue;
    if (line.rfind("format ", 0) == 0) r.format = line.substr(7);
    if (std::sscanf(line.c_str(), "frame %u %u %u %u %u", &w, &h, &red, &green, &blue) != 5) continue;
    ++r.frames;
    if (w == width && h == height && red == 255 && green == 0 && blue == 0) ++r.red;
  }
  return r;
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(PipeWireSharing, AConsumerSeesTheRedCanvasBeforeAndAfterTheDaemonRestarts) {
  ScratchFolder s("share", "pipewire");
  PipeWireSession session(s.at("run"));
  if (const std::string why = session.start(); !why.empty()) GTEST_SKIP() << why << ": skipped";
  writeRedAvi(s.at("red.avi"));
  // The red clip held on key 1 at the default 10 ms tick, for a minute at
  // most: the run is ended once the consumer has seen it after the restart,
  // however slowly a loaded machine came that far.
  s.write("show.events",
          "{\"t\":0,\"drop\":[\"red.avi\"]}\n{\"t\":10,\"key\":2,\"down\":true}\n{\"t\":60000,\"key\":2,\"down\":false}\n");
  testsupport::suppressThirdPartyLeaks(LSAN_SUPPRESSIONS);
  const pid_t velmora = spawn({"sh", "-c",
                               "cd " + quoted(s.dir.string()) + " && exec " + quoted(VELMORA_BINARY) +
                                   " --headless --events show.events --pipewire 'Velmora Test' --stats 2>stderr.txt"});
  ASSERT_GT(velmora, 0);

  const Received before = consume("Velmora Test", 2);
  EXPECT_EQ(before.format, "320 240 100/1") << "the canvas's size at the run's 100 ticks a second";
  EXPECT_GT(before.frames, 20);
  EXPECT_EQ(before.red, before.frames) << "every frame is the red canvas";

  session.stopDaemons();
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(waitFor(velmora, 0ms).has_value()) << "the show goes on without the daemon";
  ASSERT_TRUE(session.startDaemons());

  // The source tries again once a second; the consumer waits for its node.
  Received after;
  eventually(
      [&] {
        after = consume("Velmora Test", 2);
        return after.red > 0;
      },
      30s);
  EXPECT_GT(after.frames, 20);
  EXPECT_EQ(after.red, after.frames);

  ::kill(velmora, SIGTERM);
  const auto code = waitFor(velmora, 30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  const std::string err = s.read("stderr.txt");
  EXPECT_EQ(occurrences(err, "velmora: pipewire: the PipeWire daemon went away"), 1u) << err;
  EXPECT_EQ(occurrences(err, "velmora: pipewire: a PipeWire daemon is back: sharing as Velmora Test"), 1u) << err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(max ([0-9.]+) ms, .*pipewire sent ([0-9]+), dropped ([0-9]+))")))
      << err;
  // A tick that waited for the absent daemon would take its 1.5 s.
  EXPECT_LT(std::stod(m[1]), 1000.0);
  // The consumers' frames include repeats of a late tick's picture, which
  // the line does not count as sent.
  EXPECT_GT(std::stoi(m[2]), 0);
}

TEST(PipeWireSharing, TheNodeHasTheRunsCanvasSizeAndRate) {
  ScratchFolder s("share", "canvas");
  PipeWireSession session(s.at("run"));
  if (const std::string why = session.start(); !why.empty()) GTEST_SKIP() << why << ": skipped";
  writeRedAvi(s.at("red.avi"));
  s.write("show.events", "{\"t\":0,\"drop\":[\"red.avi\"]}\n{\"t\":20,\"key\":2,\"down\":true}\n"
                         "{\"t\":5000,\"key\":2,\"down\":false}\n");
  testsupport::suppressThirdPartyLeaks(LSAN_SUPPRESSIONS);
  const pid_t velmora = spawn({"sh", "-c",
                               "cd " + quoted(s.dir.string()) + " && exec " + quoted(VELMORA_BINARY) +
                                   " --headless --events show.events --canvas 1280x720 --tick-ms 20 --pipewire"
                                   " 2>stderr.txt"});
  ASSERT_GT(velmora, 0);
  const Received r = consume("Velmora", 3, 1280, 720);
  EXPECT_EQ(r.format, "1280 720 50/1") << "the canvas's size at the run's 50 ticks a second";
  // How many arrive is the benchmark's figure (a sanitizer build composes
  // this canvas slowly); here each one must be the red canvas.
  EXPECT_GT(r.frames, 0);
  EXPECT_EQ(r.red, r.frames);
  const auto code = waitFor(velmora, 30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << s.read("stderr.txt");
}

// The window's loop sleeps while the picture stands still: the source
// repeats the last frame at its rate, so a consumer that links after the
// last change still gets the picture.
TEST(PipeWireSharing, AStillPictureReachesAConsumerThatLinksLater) {
  ScratchFolder s("share", "still");
  PipeWireSession session(s.at("run"));
  if (const std::string why = session.start(); !why.empty()) GTEST_SKIP() << why << ": skipped";
  PipeWireSource::Options options;
  options.nodeName = "Velmora Still";
  options.rate = 30;
  std::vector<std::string> lines;
  options.log = [&lines](const std::string& line) { lines.push_back(line); };
  PipeWireSource source(options);
  Surface red(320, 240, PixelLayout::Rgb565);
  red.fill(0xF800);
  source.offer(red, 0);
  const Received r = consume("Velmora Still", 2);
  EXPECT_EQ(r.format, "320 240 30/1");
  EXPECT_GT(r.frames, 0);
  EXPECT_EQ(r.red, r.frames);
  EXPECT_EQ(source.sent(), 0u) << "the one frame came before anyone linked";
  EXPECT_EQ(source.dropped(), 0u);
  EXPECT_GT(source.repeated(), 0u);
  EXPECT_TRUE(lines.empty()) << lines.front();
}

TEST(PipeWireSharing, WithoutADaemonOneLineAndTheShowGoesOn) {
  ScratchFolder s("share", "nodaemon");
  ::mkdir(s.at("run").c_str(), 0700);
  writeRedAvi(s.at("red.avi"));
  s.write("show.events", "{\"t\":0,\"drop\":[\"red.avi\"]}\n{\"t\":10,\"key\":2,\"down\":true}\n"
                         "{\"t\":1500,\"preview\":\"p.raw\"}\n");
  testsupport::suppressThirdPartyLeaks(LSAN_SUPPRESSIONS);
  const std::string command = "cd " + quoted(s.dir.string()) + " && env -u PIPEWIRE_REMOTE XDG_RUNTIME_DIR=" +
                              quoted(s.at("run")) + " " + quoted(VELMORA_BINARY) +
                              " --headless --events show.events --pipewire --stats 2>stderr.txt";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string err = s.read("stderr.txt");
  EXPECT_EQ(occurrences(err, "velmora: pipewire: "), 1u) << err;
  EXPECT_NE(err.find("no PipeWire daemon to share with"), std::string::npos) << err;
  EXPECT_NE(err.find("pipewire sent 0, dropped 0"), std::string::npos) << err;
  EXPECT_EQ(s.read("p.raw").size(), 320u * 240u * 2u) << "the show went on to its dump";
}

TEST(V4l2Sharing, ADeviceThatCannotBeUsedEndsTheRunBeforeAnyTick) {
  ScratchFolder s("share", "v4l2");
  s.write("show.events", "{\"t\":0,\"state\":\"s.json\"}\n");
  s.write("plain", "");
  struct Case {
    std::string device, error;
  };
  for (const Case& c : {Case{"/nonexistent/video7", "velmora: --v4l2 /nonexistent/video7: no such device"},
                        Case{s.at("plain"), "velmora: --v4l2 " + s.at("plain") + ": not a video device"},
                        Case{"/dev/null", "velmora: --v4l2 /dev/null: not a video device"}}) {
    SCOPED_TRACE(c.device);
    testsupport::suppressThirdPartyLeaks(LSAN_SUPPRESSIONS);
    const std::string command = "cd " + quoted(s.dir.string()) + " && env -u XDG_RUNTIME_DIR " + quoted(VELMORA_BINARY) +
                                " --headless --events show.events --v4l2 " + quoted(c.device) + " 2>stderr.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(s.read("stderr.txt"), c.error + "\n");
    EXPECT_FALSE(s.has("s.json")) << "no tick ran";
  }
}
