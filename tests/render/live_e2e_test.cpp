// The window run's live outputs through the real program on Qt's offscreen
// platform: a recording killed with SIGKILL still plays, a recording ended
// normally is whole and counted in --stats, and a stream reaches an ffmpeg
// listening on loopback, again after that listener went away and came back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "processes.h"
#include "scratch_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ScratchFolder;

namespace {

using testsupport::quoted;

// The window run, ticking continuously, with `args`; standard error into
// err.txt of the folder.
pid_t startWindowRun(const ScratchFolder& s, const std::string& args) {
  return testsupport::spawn({"sh", "-c",
                             "cd " + quoted(s.dir.string()) + " && exec env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen " +
                                 quoted(VELMORA_BINARY) + " --busy-loop " + args + " 2>err.txt"});
}

// Frames ffprobe decodes from the file, -1 when it cannot read it.
long framesIn(const std::string& path) {
  const auto out = testsupport::run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                    "stream=nb_read_frames -of csv=p=0 " + quoted(path) + " 2>/dev/null");
  return out && !out->empty() ? std::atol(out->c_str()) : -1;
}

int freePort() {
  // Any port above the usual ones, told apart by the process.
  return 20000 + static_cast<int>(::getpid() % 20000);
}

}  // namespace

// SIGKILL mid-recording: Matroska in clusters of a second, MP4 in fragments
// of one, so the file plays up to its last second or so.
TEST(LiveRecording, AFileKilledMidwayStillPlays) {
  for (const char* name : {"live.mkv", "live.mp4"}) {
    SCOPED_TRACE(name);
    ScratchFolder s("live", "killed");
    const pid_t pid = startWindowRun(s, std::string("--record-video ") + name);
    ASSERT_GT(pid, 0);
    // Three seconds of pictures at 60 a second once the recording is under way.
    ASSERT_TRUE(testsupport::eventually([&] { return s.has(name) && fs::file_size(s.at(name)) > 0; }, 60s));
    std::this_thread::sleep_for(3s);
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(testsupport::waitFor(pid, 10s));
    const long frames = framesIn(s.at(name));
    EXPECT_GE(frames, 60) << s.read("err.txt");
    EXPECT_LE(frames, 3 * 60 + 30);
  }
}

// Ended by SIGTERM: every frame from the start to the end at the fixed
// rate, repeats included, and the counts in the stats line.
TEST(LiveRecording, AnEndedRecordingIsWholeAndCounted) {
  ScratchFolder s("live", "whole");
  const pid_t pid = startWindowRun(s, "--stats --fps 30 --codec ffv1 --record-video whole.mkv");
  ASSERT_GT(pid, 0);
  // Two seconds once the recording is under way (start-up is slow under the
  // sanitizers).
  ASSERT_TRUE(testsupport::eventually([&] { return s.has("whole.mkv") && fs::file_size(s.at("whole.mkv")) > 0; }, 60s));
  std::this_thread::sleep_for(2s);
  ::kill(pid, SIGTERM);
  const auto code = testsupport::waitFor(pid, 20s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  const std::string err = s.read("err.txt");
  const size_t at = err.find("velmora: recorded whole.mkv: ");
  ASSERT_NE(at, std::string::npos) << err;
  const long pictures = std::atol(err.c_str() + at + std::string("velmora: recorded whole.mkv: ").size());
  EXPECT_NE(err.find(", recorded " + std::to_string(pictures) + ", dropped "), std::string::npos) << err;
  EXPECT_GE(pictures, 30);
  EXPECT_EQ(framesIn(s.at("whole.mkv")), pictures);
}

// A stream to an ffmpeg listening for SRT on loopback is received; the
// listener goes away, the show goes on, and a new listener receives again.
TEST(LiveStreaming, SrtReachesAListenerAndComesBackAfterItLeft) {
  if (!testsupport::run("ffmpeg -hide_banner -protocols 2>/dev/null | grep -qx '  srt' && echo yes"))
    GTEST_SKIP() << "this ffmpeg has no srt protocol";
  ScratchFolder s("live", "srt");
  const std::string url = "srt://127.0.0.1:" + std::to_string(freePort());
  const std::string listen = "ffmpeg -v error -y -probesize 50000 -analyzeduration 200000 -i " +
                             quoted(url + "?mode=listener") + " -c copy -t 1 ";
  const pid_t first = testsupport::spawn({"sh", "-c", "cd " + quoted(s.dir.string()) + " && exec timeout -s INT 30 " +
                                                          listen + "first.ts"});
  std::this_thread::sleep_for(500ms);
  const pid_t show = startWindowRun(s, "--stats --stream " + url);
  ASSERT_GT(show, 0);
  ASSERT_TRUE(testsupport::waitFor(first, 40s));
  // The listener is gone: the show keeps ticking while the sender drops.
  std::this_thread::sleep_for(1s);
  const pid_t second = testsupport::spawn({"sh", "-c", "cd " + quoted(s.dir.string()) + " && exec timeout -s INT 30 " +
                                                           listen + "second.ts"});
  ASSERT_TRUE(testsupport::waitFor(second, 40s));
  ::kill(show, SIGTERM);
  const auto code = testsupport::waitFor(show, 20s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << s.read("err.txt");
  EXPECT_GT(framesIn(s.at("first.ts")), 30) << s.read("err.txt");
  EXPECT_GT(framesIn(s.at("second.ts")), 30) << s.read("err.txt");
}

// A listener that comes after the show starts is reached all the same; the
// show starts at once and says once that nobody listened.
TEST(LiveStreaming, SrtReachesAListenerThatComesLater) {
  if (!testsupport::run("ffmpeg -hide_banner -protocols 2>/dev/null | grep -qx '  srt' && echo yes"))
    GTEST_SKIP() << "this ffmpeg has no srt protocol";
  ScratchFolder s("live", "srtlater");
  const std::string url = "srt://127.0.0.1:" + std::to_string(freePort() + 2);
  const pid_t show = startWindowRun(s, "--stream " + url);
  ASSERT_GT(show, 0);
  // The listener comes once the show has found nobody there, however long a
  // loaded machine takes to start it.
  const std::string cannot = "velmora: " + url + ": cannot be ";
  EXPECT_TRUE(testsupport::eventually([&] { return s.read("err.txt").find(cannot) != std::string::npos; }, 30s))
      << s.read("err.txt");
  const pid_t listener = testsupport::spawn(
      {"sh", "-c", "cd " + quoted(s.dir.string()) + " && exec timeout -s INT 30 ffmpeg -v error -y -probesize 50000 "
                   "-analyzeduration 200000 -i " + quoted(url + "?mode=listener") + " -c copy -t 1 got.ts"});
  ASSERT_TRUE(testsupport::waitFor(listener, 40s));
  ::kill(show, SIGTERM);
  const auto code = testsupport::waitFor(show, 20s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  const std::string err = s.read("err.txt");
  EXPECT_GT(framesIn(s.at("got.ts")), 30) << err;
  // Told once ("cannot be opened" or "cannot be sent", as SRT finds out).
  const size_t told = err.find(cannot);
  EXPECT_NE(told, std::string::npos) << err;
  EXPECT_EQ(err.find(url, told + 10 + url.size()), std::string::npos) << err;
}

// UDP needs no peer at all: with nobody listening the show runs and ends
// as usual; with a listener, the pictures arrive.
TEST(LiveStreaming, UdpSendsWithOrWithoutAListener) {
  ScratchFolder s("live", "udp");
  const std::string url = "udp://127.0.0.1:" + std::to_string(freePort() + 1);
  const pid_t show = startWindowRun(s, "--stream " + quoted(url + "?pkt_size=1316"));
  ASSERT_GT(show, 0);
  // Nobody listens for a second; then a listener takes three, which hold a
  // key picture (one every two seconds) to start decoding at.
  std::this_thread::sleep_for(1s);
  const pid_t listener = testsupport::spawn(
      {"sh", "-c", "cd " + quoted(s.dir.string()) + " && exec timeout -s INT 30 ffmpeg -v error -y -probesize 50000 "
                   "-analyzeduration 200000 -i " + quoted(url) + " -c copy -t 3 got.ts"});
  ASSERT_TRUE(testsupport::waitFor(listener, 40s));
  ::kill(show, SIGTERM);
  const auto code = testsupport::waitFor(show, 20s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << s.read("err.txt");
  EXPECT_GT(framesIn(s.at("got.ts")), 30) << s.read("err.txt");
}

// What cannot be opened ends the window run before it shows, in one line.
TEST(LiveRecording, AnOutputThatCannotBeOpenedIsOneLine) {
  ScratchFolder s("live", "refused");
  struct Case {
    const char* args;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {"--record-video none/x.mkv", 1, "velmora: none/x.mkv: cannot be created: No such file or directory\n"},
      {"--record-video x.avi", 1, "velmora: x.avi: the file name must end in .mkv, .mp4 or .mov\n"},
      {"--stream rtmp://127.0.0.1:1", 1, "velmora: --stream takes an srt:// or udp:// address, not rtmp://127.0.0.1:1\n"},
      {"--codec vp9 --record-video x.mkv", 2, "velmora: --codec takes h264, hevc, prores, hap or ffv1, not vp9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const pid_t pid = startWindowRun(s, c.args);
    const auto code = testsupport::waitFor(pid, 20s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, c.code);
    EXPECT_EQ(s.read("err.txt").rfind(c.says, 0), 0u) << s.read("err.txt");
  }
}
