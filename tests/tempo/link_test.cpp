// Link between the run's tempo and a second peer (link_peer, a program of its
// own), both inside a network namespace with only loopback up: the run
// follows the peer's tempo and phase, and its taps and --bpm reach the peer.
// Run by in_namespace.sh; outside a namespace of its own every test skips.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "app/tempo_control.h"
#include "clips/clock.h"
#include "matrix/clip_matrix.h"
#include "tempo/link_session.h"

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

// The clock Link keeps on Linux.
int64_t linkMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return int64_t{ts.tv_sec} * 1'000'000 + ts.tv_nsec / 1000;
}

// The peer program, spoken to over its standard input and output.
class Peer {
 public:
  Peer() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execl(LINK_PEER, LINK_PEER, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Peer() {
    if (pid_ <= 0) return;
    say("quit");
    close(to_);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    close(from_);
  }
  void say(const std::string& line) {
    const std::string l = line + "\n";
    (void)!write(to_, l.data(), l.size());
  }
  // The next line that starts with prefix, within the limit.
  std::optional<std::string> lineStarting(const std::string& prefix, std::chrono::milliseconds limit = 5s) {
    const auto end = Steady::now() + limit;
    for (;;) {
      for (size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (line.rfind(prefix, 0) == 0) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      char chunk[512];
      const ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  double ask(const std::string& what) {
    say(what);
    const auto line = lineStarting(what.substr(0, what.find(' ')) + " ");
    return line ? std::stod(line->substr(line->find(' ') + 1)) : NAN;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
};

struct LinkTest : testing::Test {
  void SetUp() override {
    if (!std::getenv("VELMORA_OWN_NETNS"))
      GTEST_SKIP() << "Link multicasts on every interface: these tests run only in a network namespace of their "
                      "own (ctest runs them through in_namespace.sh)";
    // The peer joins Link as it starts: only here, inside the namespace.
    peerProgram.emplace();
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
