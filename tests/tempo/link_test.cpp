// Link between the run's tempo and a second peer (link_peer, a program of its
// own), both inside a network namespace with only loopback up: the run
// follows the peer's tempo and phase, and its taps and --bpm reach the peer.
// Run by in_namespace.sh; outside a namespace of its own every test skips.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/tempo_control.h"
#include "clips/clock.h"
#include "matrix/clip_matrix.h"
#include "tempo/link_session.h"
#include "link_peer_process.h"
#include "processes.h"

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

using linkpeer::linkMicros;
using linkpeer::Peer;

struct LinkTest : testing::Test {
  void SetUp() override {
    if (!std::getenv("VELMORA_OWN_NETNS"))
      GTEST_SKIP() << "Link multicasts on every interface: these tests run only in a network namespace of their "
                      "own (ctest runs them through in_namespace.sh)";
    // The peer joins Link as it starts: only here, inside the namespace.
    peerProgram.emplace(LINK_PEER);
    ASSERT_TRUE(peer().lineStarting("ready"));
  }

  // Ticks the tempo every 5 ms until the condition holds or the limit passes;
  // how long it took.
  std::optional<std::chrono::milliseconds> tickUntil(const std::function<bool()>& condition,
                                                     std::chrono::milliseconds limit) {
    const auto start = Steady::now();
    while (Steady::now() - start < limit) {
      tempo.beforeKeys(clock.milliseconds(), clock.microseconds());
      if (condition()) return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start);
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }
  bool joined() {
    return tickUntil([&] { return tempo.link()->peers() > 0 && peer().ask("peers") >= 1; }, 5s).has_value();
  }

  std::optional<Peer> peerProgram;
  Peer& peer() { return *peerProgram; }
  MonotonicClock clock;
  ClipMatrix matrix;
  TempoControl tempo{matrix};
};

}  // namespace

TEST_F(LinkTest, FollowsThePeersTempoWithinASecondAndItsPhase) {
  tempo.start(TempoOptions{std::nullopt, QuantizeMode::Off, true, false}, clock.microseconds());
  ASSERT_TRUE(joined());
  peer().say("bpm 133");
  ASSERT_TRUE(peer().lineStarting("set"));
  // Link carries a tempo as microseconds a beat: 133 arrives within a
  // thousandth.
  const auto took = tickUntil([&] { return std::abs(tempo.tempo().bpm() - 133.0) < 1e-3; }, 3s);
  ASSERT_TRUE(took) << "the tempo is " << tempo.tempo().bpm();
  EXPECT_LT(took->count(), 1000);
  EXPECT_EQ(tempo.tempo().source(), TempoSource::Link);
  // The same beat phase (over the bar of 4) at one moment, within 1 ms.
  tempo.beforeKeys(clock.milliseconds(), clock.microseconds());
  const int64_t ours = clock.microseconds();
  const int64_t theirs = linkMicros();
  const double mine = tempo.tempo().beatAt(static_cast<double>(ours) / 1000.0);
  const double peers = peer().ask("beat " + std::to_string(theirs));
  double apart = std::fmod(mine - peers, 4.0);
  if (apart > 2) apart -= 4;
  if (apart < -2) apart += 4;
  EXPECT_LT(std::abs(apart) * 60000.0 / 133.0, 1.0) << "ours " << mine << ", the peer's " << peers;
}

TEST_F(LinkTest, TapsReachThePeer) {
  tempo.start(TempoOptions{std::nullopt, QuantizeMode::Off, true, false}, clock.microseconds());
  ASSERT_TRUE(joined());
  for (int i = 0; i < 4; ++i) {
    if (i) std::this_thread::sleep_for(400ms);
    tempo.beforeKeys(clock.milliseconds(), clock.microseconds());
    tempo.tap(clock.milliseconds());
  }
  const double tapped = tempo.tempo().bpm();
  EXPECT_NEAR(tapped, 150.0, 3.0);
  const auto start = Steady::now();
  double theirs = 0;
  while (Steady::now() - start < 3s && std::abs((theirs = peer().ask("tempo")) - tapped) > 0.01)
    std::this_thread::sleep_for(10ms);
  EXPECT_NEAR(theirs, tapped, 0.01);
  EXPECT_LT(Steady::now() - start, 1s);
}

TEST_F(LinkTest, BpmOnTheCommandLineBecomesTheSessionsTempo) {
  // The peer's session runs at 100 before the run joins it with --bpm 128.
  tempo.start(TempoOptions{128.0, QuantizeMode::Off, true, false}, clock.microseconds());
  ASSERT_TRUE(joined());
  ASSERT_TRUE(tickUntil([&] { return std::abs(peer().ask("tempo") - 128.0) < 1e-3; }, 3s));
  EXPECT_NEAR(tempo.tempo().bpm(), 128.0, 1e-3);
}

// The program itself in a window (its own Xvfb, inside the same namespace):
// --link follows the peer's 133 BPM into the title, and four taps of the tap
// key reach the peer.
TEST_F(LinkTest, TheProgramsWindowFollowsThePeerAndItsTapsReachIt) {
  testsupport::XServer x;
  if (!x.start(170)) GTEST_SKIP() << "no X server could be started (Xvfb missing?): skipped";
  if (!testsupport::run("command -v xdotool >/dev/null")) GTEST_SKIP() << "xdotool is missing: skipped";
  x.useForQt();
  const pid_t program = testsupport::spawn({VELMORA_BINARY, "--link"});
  ASSERT_GT(program, 0);
  struct Stopper {
    pid_t pid;
    ~Stopper() { testsupport::stop(pid); }
  } stopper{program};
  const auto window = testsupport::run("timeout 15 xdotool search --sync --name '^Velmora - F1 - ' | head -1");
  ASSERT_TRUE(window && !window->empty()) << "the window did not appear with a tempo";
  auto title = [&] { return testsupport::run("xdotool getwindowname " + *window).value_or(""); };
  ASSERT_TRUE(testsupport::eventually([&] { return peer().ask("peers") >= 1; }, 5s)) << "the program joined no session";
  peer().say("bpm 133");
  const auto start = Steady::now();
  EXPECT_TRUE(testsupport::eventually([&] { return title() == "Velmora - F1 - 133.0 BPM"; }, 3s)) << title();
  EXPECT_LT(Steady::now() - start, 1500ms) << "followed within a second (and the time to read the title)";

  ASSERT_TRUE(testsupport::run("xdotool mousemove --window " + *window + " 100 100"));
  std::this_thread::sleep_for(200ms);
  // 500 ms apart, timed by xdotool itself.
  ASSERT_TRUE(testsupport::run("xdotool key --delay 500 grave grave grave grave"));
  EXPECT_TRUE(testsupport::eventually([&] { return std::abs(peer().ask("tempo") - 120.0) < 2.0; }, 3s))
      << "the peer's tempo is " << peer().ask("tempo") << ", the title " << title();
}
