// OSC over real UDP on the loopback: liblo's sender into the OSC input, the
// application object's ticks applying it, the feedback received by a plain
// socket; malformed packets from a raw socket counted and survived.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <lo/lo.h>
#include <cstring>

#include "controller_app.h"
#include "loopback_socket.h"
#include "clips/clock.h"
#include "controllers/osc_feedback.h"
#include "controllers/osc_input.h"

namespace {

struct UdpSocket : LoopbackSocket {
  UdpSocket() : LoopbackSocket(std::chrono::seconds(2)) {}
  // The next datagram as an OSC message: its address and int arguments.
  std::optional<FeedbackMessage> receive() const {
    uint8_t buffer[1024];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    lo_message m = lo_message_deserialise(buffer, static_cast<size_t>(n), nullptr);
    if (!m) return std::nullopt;
    FeedbackMessage f;
    f.address = reinterpret_cast<const char*>(buffer);
    const char* types = lo_message_get_types(m);
    lo_arg** argv = lo_message_get_argv(m);
    for (int i = 0; i < lo_message_get_argc(m); ++i) {
      int32_t value = -999;  // copied out: liblo's arguments need not be aligned for lo_arg
      if (types[i] == LO_INT32) std::memcpy(&value, argv[i], sizeof value);
      f.args.push_back(value);
    }
    lo_message_free(m);
    return f;
  }
};

struct OscRun : ControllerApp {
  std::unique_ptr<OscInput> osc;
  lo_address to = nullptr;
  OscRun() {
    std::string error;
    osc = OscInput::open(0, false, input, nullptr, error);
    EXPECT_TRUE(osc) << error;
    if (osc) to = lo_address_new("127.0.0.1", std::to_string(osc->port()).c_str());
  }
  ~OscRun() {
    if (to) lo_address_free(to);
    osc.reset();
  }
  uint64_t seen() const {
    const OscInput::Counts c = osc->counts();
    return c.handled + c.malformed + c.wrongTypes + c.badArguments + c.unknown;
  }
  // Waits until the server has taken the n-th message, then ticks.
  void settle(uint64_t n) {
    ASSERT_TRUE(eventually([&] { return seen() >= n; })) << "the OSC server took " << seen() << " of " << n;
    app->tick();
  }
};

}  // namespace

TEST(OscEndToEnd, LibloMessagesPlayKeysAndRunTheCommands) {
  OscRun r;
  ASSERT_TRUE(r.osc);
  SolidSlot& one = r.placeClip(2, 0x1234);
  SolidSlot& w = r.placeClip(17, 0x4321, 3);
  uint64_t sent = 0;
  auto send2 = [&](const char* path, int a, int b) {
    lo_send(r.to, path, "ii", a, b);
    ++sent;
  };
  auto send1 = [&](const char* path, int a) {
    lo_send(r.to, path, "i", a);
    ++sent;
  };

  send2("/velmora/key", 2, 1);
  r.settle(sent);
  EXPECT_EQ(r.matrix().channelClip[0], &one);
  EXPECT_EQ(one.playState, PlayState::Playing);

  send1("/velmora/mix", 7);
  send1("/velmora/blend", 1280);
  send2("/velmora/effect", 57, 1);
  r.settle(sent);
  EXPECT_EQ(r.matrix().mixLevel, 7);
  EXPECT_EQ(r.matrix().blendMode, 1280);
  EXPECT_EQ(r.matrix().effectCount, 1);
  EXPECT_EQ(r.matrix().effectKeys[0], 57);

  // Float arguments, as many surfaces send them, count as whole numbers.
  lo_send(r.to, "/velmora/key", "ff", 2.0f, 0.0f);
  ++sent;
  send1("/velmora/blend", 0);
  r.settle(sent);
  EXPECT_EQ(r.matrix().channelClip[0], nullptr);
  EXPECT_EQ(r.matrix().blendMode, 768);

  send1("/velmora/bank", 3);
  send2("/velmora/index", 11, 1);  // W
  r.settle(sent);
  EXPECT_EQ(r.matrix().currentBank, 3);
  EXPECT_EQ(r.matrix().channelClip[1], &w) << "the bank changed before the key was read";

  send1("/velmora/clear", 1);
  r.settle(sent);
  ASSERT_NE(r.loader, nullptr);
  EXPECT_EQ(r.loader->calls, (std::vector<std::string>{"clear 0", "clear 1", "clear 2"}));
  EXPECT_EQ(r.osc->counts().handled, sent);
}

TEST(OscEndToEnd, MalformedPacketsAreCountedAndIgnored) {
  OscRun r;
  ASSERT_TRUE(r.osc);
  SolidSlot& one = r.placeClip(2, 0x1234);
  UdpSocket raw;
  const int port = r.osc->port();

  const char garbage[] = "hello, velmora";
  raw.sendTo(port, garbage, sizeof garbage - 1);
  raw.sendTo(port, "", 0);
  // An address and a type tag promising two ints, with no arguments after it.
  const char cut[] = "/velmora/key\0\0\0\0,ii\0";
  raw.sendTo(port, cut, sizeof cut - 1);
  // An address not padded to four bytes.
  const char unpadded[] = "/velmora/key";
  raw.sendTo(port, unpadded, sizeof unpadded - 1);
  // A bundle whose element claims more bytes than there are.
  uint8_t bundle[24] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 'x', 'y', 'z', 0};
  raw.sendTo(port, bundle, sizeof bundle);
  const uint64_t malformed = 5;
  lo_send(r.to, "/velmora/key", "si", "two", 1);   // a text argument
  lo_send(r.to, "/velmora/key", "is", 2, "down");
  lo_send(r.to, "/velmora/nothing", "i", 1);
  lo_send(r.to, "/velmora/mix", "i", 40);
  lo_send(r.to, "/velmora/key", "i", 2);
  // A bundle of two good messages after all that.
  lo_bundle b = lo_bundle_new(LO_TT_IMMEDIATE);
  lo_message press = lo_message_new();
  lo_message_add_int32(press, 2);
  lo_message_add_int32(press, 1);
  lo_message mix = lo_message_new();
  lo_message_add_int32(mix, 30);
  lo_bundle_add_message(b, "/velmora/key", press);
  lo_bundle_add_message(b, "/velmora/mix", mix);
  lo_send_bundle(r.to, b);
  lo_bundle_free_recursive(b);

  ASSERT_TRUE(eventually([&] { return r.osc->counts().handled == 2; }));
  r.app->tick();
  const OscInput::Counts c = r.osc->counts();
  EXPECT_EQ(c.malformed, malformed);
  EXPECT_EQ(c.wrongTypes, 2u);
  EXPECT_EQ(c.unknown, 1u);
  EXPECT_EQ(c.badArguments, 2u);
  EXPECT_EQ(r.matrix().channelClip[0], &one) << "the server lives on after the bad packets";
  EXPECT_EQ(r.matrix().mixLevel, 30);
}

TEST(OscEndToEnd, APortInUseIsAnErrorNamingIt) {
  UdpSocket taken;
  ControllerInput input;
  std::string error;
  EXPECT_FALSE(OscInput::open(taken.port, false, input, nullptr, error));
  EXPECT_EQ(error, "OSC port 127.0.0.1:" + std::to_string(taken.port) + " cannot be bound: Address already in use");
}

// /velmora/bpm with a float, /velmora/tap, and /velmora/beat fed back on each
// new beat, on a clock the test moves.
TEST(OscFeedbackTest, TempoFromOscAndEachBeatFedBack) {
  VirtualClock clock;
  setAppClock(&clock);
  struct Restore {
    ~Restore() { setAppClock(nullptr); }
  } restore;
  OscRun r;
  ASSERT_TRUE(r.osc);
  UdpSocket surface;
  std::string error;
  auto feedback = OscFeedback::open("localhost:" + std::to_string(surface.port), error);
  ASSERT_TRUE(feedback) << error;
  r.ticked = [&] { feedback->beat(r.app->tempo->wholeBeatNow()); };

  lo_send(r.to, "/velmora/bpm", "f", 150.5f);
  r.settle(1);
  EXPECT_DOUBLE_EQ(r.app->tempo->tempo().bpm(), 150.5);
  EXPECT_EQ(r.app->tempo->tempo().source(), TempoSource::Osc);
  EXPECT_EQ(surface.receive(), (FeedbackMessage{"/velmora/beat", {0}}));
  // Beat 1 at 398.67 ms: not in the tick at 398, in the one at 399.
  clock.set(398);
  r.app->tick();
  clock.set(399);
  r.app->tick();
  EXPECT_EQ(surface.receive(), (FeedbackMessage{"/velmora/beat", {1}})) << "one message a beat";
  EXPECT_EQ(r.app->tempo->nextDueMs(true), 798u) << "a loop that sleeps wakes for beat 2";

  for (uint32_t t : {1000u, 1250u, 1500u}) {
    clock.set(t);
    const uint64_t before = r.seen();
    lo_send(r.to, "/velmora/tap", "");
    r.settle(before + 1);
  }
  EXPECT_DOUBLE_EQ(r.app->tempo->tempo().bpm(), 240.0);
  EXPECT_EQ(r.app->tempo->tempo().source(), TempoSource::Tap);
}

TEST(OscFeedbackTest, PlayingAndBankReachASurface) {
  OscRun r;
  ASSERT_TRUE(r.osc);
  r.placeClip(2, 0x1234);
  r.placeClip(3, 0x2222);
  UdpSocket surface;
  std::string error;
  auto feedback = OscFeedback::open("localhost:" + std::to_string(surface.port), error);
  ASSERT_TRUE(feedback) << error;
  r.ticked = [&] { feedback->observe(r.matrix()); };

  lo_send(r.to, "/velmora/key", "ii", 2, 1);
  r.settle(1);
  EXPECT_EQ(surface.receive(), (FeedbackMessage{"/velmora/playing", {0, 2, 0}}));
  lo_send(r.to, "/velmora/key", "ii", 3, 1);
  r.settle(2);
  EXPECT_EQ(surface.receive(), (FeedbackMessage{"/velmora/playing", {0, 3, 0}})) << "another key took the channel";
  lo_send(r.to, "/velmora/key", "ii", 3, 0);
  r.settle(3);
  EXPECT_EQ(surface.receive(), (FeedbackMessage{"/velmora/playing", {0, 0, 0}}));
  lo_send(r.to, "/velmora/bank", "i", 5);
  r.settle(4);
  EXPECT_EQ(surface.receive(), (FeedbackMessage{"/velmora/bank", {5}}));

  EXPECT_FALSE(OscFeedback::open("nohostport", error));
  EXPECT_EQ(error, "--osc-feedback takes HOST:PORT, not nohostport");
  EXPECT_FALSE(OscFeedback::open("no.such.host.invalid:9000", error));
}

// A bank change and a clip of that bank starting in the same tick: the bank
// comes first, and the clip names its bank; a quiet channel names the bank
// of the clip that stopped.
TEST(PlayWatchTest, TheBankComesFirstAndPlayingCarriesIt) {
  ClipMatrix m;
  ClipSlot slot;
  PlayWatch watch;
  EXPECT_TRUE(watch.changes(m).empty());
  m.currentBank = 5;
  m.channelClip[1] = &slot;
  slot.keyTag = keyTagOf(5, 17);
  EXPECT_EQ(watch.changes(m), (std::vector<FeedbackMessage>{{"/velmora/bank", {5}}, {"/velmora/playing", {1, 17, 5}}}));
  m.currentBank = 0;
  m.channelClip[1] = nullptr;
  EXPECT_EQ(watch.changes(m), (std::vector<FeedbackMessage>{{"/velmora/bank", {0}}, {"/velmora/playing", {1, 0, 5}}}));
  EXPECT_TRUE(watch.changes(m).empty());
}
