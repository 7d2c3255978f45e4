// MIDI through a real MIDI system: a JACK server of the test's own on its
// dummy back end (no sound hardware), the MIDI input on RtMidi's JACK API,
// and second RtMidi clients sending into the virtual port "Velmora" and from
// a port that appears after the start. Skipped where JACK cannot start.
#include "app/controller_set.h"
#include <gtest/gtest.h>

#include <RtMidi.h>
#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "controller_app.h"
#include "app/app_state.h"
#include "app/controller_set.h"
#include "controllers/midi_input.h"
#include "controllers/midi_translator.h"
#include "headless/state_json.h"
#include "processes.h"

namespace {

void quiet(const char*) {}

// jackd -d dummy under a server name of its own, so that no other JACK on
// the machine is disturbed; clients of this process reach it by that name.
struct JackServer {
  pid_t pid = -1;
  std::string name = "velmora-test-" + std::to_string(::getpid());
  bool start() {
    if (!testsupport::run("command -v jackd >/dev/null")) return false;
    ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    // The server goes with the test process however that ends: one left
    // running would share the registry with the next test's.
    pid = testsupport::spawn({"sh", "-c",
                              "exec setpriv --pdeathsig KILL jackd -n '" + name +
                                  "' -d dummy -r 48000 -p 256 >/dev/null 2>&1"});
    if (pid < 0) return false;
    return testsupport::eventually(
        [] {
          jack_status_t status{};
          jack_client_t* c = jack_client_open("probe", JackNoStartServer, &status);
          if (c) jack_client_close(c);
          return c != nullptr;
        },
        std::chrono::seconds(10));
  }
  ~JackServer() { testsupport::stop(pid); }
};

std::optional<unsigned> portContaining(RtMidiOut& out, const std::string& part) {
  for (unsigned i = 0; i < out.getPortCount(); ++i)
    if (out.getPortName(i).find(part) != std::string::npos) return i;
  return std::nullopt;
}

void send(RtMidiOut& out, std::vector<unsigned char> bytes) { out.sendMessage(&bytes); }

}  // namespace

TEST(MidiOverJack, NotesIntoTheVirtualPortAndFromAPortThatCameLater) {
  JackServer jack;
  if (!jack.start()) GTEST_SKIP() << "no JACK server could be started (jackd missing, or it failed): skipped";

  ControllerApp r;
  r.placeClip(2, 0x1111);  // key 1, note 36
  r.placeClip(17, 0x2222); // key W, note 47
  r.placeClip(31, 0x3333); // key S, note 57
  MidiTranslator translator;
  MidiInput::Options options;
  options.filter = "Pads";
  options.pollMs = 100;
  std::string note;
  auto midi = MidiInput::open(MidiSystem::Jack, options, translator, r.input, nullptr, note);
  ASSERT_TRUE(midi) << note;

  RtMidiOut sender(RtMidi::UNIX_JACK, "Sender");
  const auto port = portContaining(sender, "Velmora");
  ASSERT_TRUE(port) << "the virtual port is listed";
  sender.openPort(*port);
  send(sender, {0x90, 36, 100});
  send(sender, {0x9A, 47, 1});
  ASSERT_TRUE(eventually([&] { return r.pendingKeys() == 2; }));
  r.app->tick();

  // A port named after the filter appears; the next poll opens it.
  RtMidiOut pads(RtMidi::UNIX_JACK, "Pads");
  pads.openVirtualPort("Pads out");
  ASSERT_TRUE(eventually([&] { return midi->openPorts().size() == 1; })) << "opened within a poll or two";
  EXPECT_NE(midi->openPorts()[0].find("Pads"), std::string::npos);
  send(pads, {0x95, 57, 64});
  send(pads, {0xB0, 1, 127});
  ASSERT_TRUE(eventually([&] { return r.pendingKeys() == 1; }));
  ASSERT_TRUE(eventually([&] {
    r.app->tick();
    return r.matrix().mixLevel == 31;
  }));

  PanelStateView panel;
  const std::string state = stateJson(r.matrix(), panel);
  EXPECT_NE(state.find("\"channels\":[{\"bank\":0,\"scan\":2,\"playState\":1,"), std::string::npos) << state;
  EXPECT_NE(state.find("{\"bank\":0,\"scan\":17,\"playState\":1,"), std::string::npos) << state;
  EXPECT_NE(state.find("{\"bank\":0,\"scan\":31,\"playState\":1,"), std::string::npos) << state;
  EXPECT_NE(state.find("\"mixLevel\":31"), std::string::npos) << state;

  send(sender, {0x80, 36, 0});
  ASSERT_TRUE(eventually([&] { return r.pendingKeys() == 1; }));
  r.app->tick();
  EXPECT_EQ(r.matrix().channelClip[0], nullptr) << "note off released the key";

  // The port going away is let go, and opened again when it comes back.
  pads.closePort();
  ASSERT_TRUE(eventually([&] { return midi->openPorts().empty(); }));
}

// The clock of a sender into the virtual port, through the controllers as
// the program opens them: Start, then clocks at 125 BPM in real time; the
// ticks take the tempo from them. The clock bytes play no key.
TEST(MidiOverJack, ClockIntoTheVirtualPortSetsTheTempo) {
  JackServer jack;
  if (!jack.start()) GTEST_SKIP() << "no JACK server could be started (jackd missing, or it failed): skipped";
  ControllerSet controllers;
  CommandLine line;
  line.midi = "";
  std::string error, note;
  ASSERT_TRUE(controllers.open(line, nullptr, error, note)) << error;
  ASSERT_TRUE(controllers.midi) << note;
  AppServices services;
  services.controllers = &controllers.input;
  services.midiClock = &controllers.clock;
  AppState app(services);
  app.buildObjects();

  RtMidiOut sender(RtMidi::UNIX_JACK, "Clock");
  const auto port = portContaining(sender, "Velmora");
  ASSERT_TRUE(port);
  sender.openPort(*port);
  send(sender, {0xFA});
  const auto period = std::chrono::microseconds(60'000'000 / (24 * 125));
  auto next = std::chrono::steady_clock::now();
  const auto deadline = next + std::chrono::seconds(20);
  const auto at125 = [&] {
    return app.tempo->tempo().source() == TempoSource::Midi && std::abs(app.tempo->tempo().bpm() - 125.0) < 0.5;
  };
  // Six beats at the least, then on until the tempo reads 125: a fit comes
  // once a beat over the last 2 s, and clocks a busy machine held back and
  // sent in a burst leave the fits that hold them.
  bool reached = false;
  for (int k = 0; !reached && std::chrono::steady_clock::now() < deadline; ++k) {
    std::this_thread::sleep_until(next);
    send(sender, {0xF8});
    next += period;
    if (k % 6 != 0) continue;
    app.tick();
    reached = k >= 24 * 6 && at125();
  }
  ASSERT_TRUE(reached) << tempoSourceName(app.tempo->tempo().source()) << " " << app.tempo->tempo().bpm();
  EXPECT_EQ(app.matrix->keyboard->pending(), 0);
  EXPECT_EQ(controllers.input.dropped(), 0u);
}

TEST(MidiOverJack, NoMidiSystemIsANoteNotAFailure) {
  ControllerInput input;
  MidiTranslator translator;
  std::string note;
  EXPECT_FALSE(MidiInput::open(MidiSystem::None, {}, translator, input, nullptr, note));
  EXPECT_EQ(note, "MIDI is off: no ALSA sequencer and no JACK server");
  EXPECT_TRUE(listMidiPorts(MidiSystem::None, note).empty());
}

// Keys a port held are let go when it goes; a port closed and opened again
// under its name faster than a poll is opened anew; the server going away and
// coming back takes the input with it, and both are said.
TEST(MidiOverJack, PortsAndTheServerThatComeBack) {
  auto jack = std::make_unique<JackServer>();
  if (!jack->start()) GTEST_SKIP() << "no JACK server could be started (jackd missing, or it failed): skipped";

  ControllerApp r;
  r.placeClip(2, 0x1111);   // key 1, note 36
  r.placeClip(17, 0x2222);  // key W, note 47
  r.placeClip(31, 0x3333);  // key S, note 57
  MidiTranslator translator;
  MidiInput::Options options;
  options.filter = "Pads";
  options.pollMs = 100;
  std::mutex saidLock;
  std::vector<std::string> said;
  options.notice = [&](const std::string& line) {
    std::lock_guard guard(saidLock);
    said.push_back(line);
  };
  auto heard = [&](const std::string& part) {
    std::lock_guard guard(saidLock);
    return std::any_of(said.begin(), said.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  std::string note;
  auto midi = MidiInput::open(MidiSystem::Jack, options, translator, r.input, nullptr, note);
  ASSERT_TRUE(midi) << note;
  auto playing = [&](int channel) {
    r.app->tick();
    return r.matrix().channelClip[channel] != nullptr;
  };
  // Sends until a key change arrives: messages before a port is opened are lost.
  auto sendUntilHeard = [&](RtMidiOut& out, std::vector<unsigned char> bytes) {
    return eventually([&] {
      send(out, bytes);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return r.pendingKeys() > 0;
    });
  };

  auto pads = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "Pads");
  pads->openVirtualPort("Pads out");
  ASSERT_TRUE(sendUntilHeard(*pads, {0x90, 36, 100}));
  ASSERT_TRUE(playing(0));

  // Unplugged and plugged back at once: the held key goes, the new port plays.
  pads = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "Pads");
  pads->openVirtualPort("Pads out");
  ASSERT_TRUE(eventually([&] { return !playing(0); })) << "the key the vanished port held was let go";
  ASSERT_TRUE(sendUntilHeard(*pads, {0x90, 47, 100})) << "the port plugged back in is heard";
  ASSERT_TRUE(playing(1));
  pads.reset();
  ASSERT_TRUE(eventually([&] { return !playing(1); }));

  // A key held through the virtual port when the server goes.
  auto sender = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "Sender");
  const auto port = portContaining(*sender, "Velmora");
  ASSERT_TRUE(port);
  sender->openPort(*port);
  ASSERT_TRUE(sendUntilHeard(*sender, {0x90, 57, 100}));
  ASSERT_TRUE(playing(2));
  // The sender goes first (RtMidi's JACK output cannot be closed once its
  // server is gone); the key stays held through the virtual port.
  sender.reset();
  r.app->tick();
  ASSERT_TRUE(r.matrix().channelClip[2] != nullptr);
  testsupport::stop(jack->pid);
  jack->pid = -1;
  ASSERT_TRUE(eventually([&] { return heard("the JACK server went away"); }));
  EXPECT_TRUE(eventually([&] { return !playing(2); })) << "the keys held when the server went were let go";

  jack = std::make_unique<JackServer>();
  ASSERT_TRUE(jack->start());
  ASSERT_TRUE(eventually([&] { return heard("MIDI input is back"); }));
  RtMidiOut again(RtMidi::UNIX_JACK, "Sender");
  std::optional<unsigned> back;
  ASSERT_TRUE(eventually([&] { return (back = portContaining(again, "Velmora")).has_value(); }));
  again.openPort(*back);
  ASSERT_TRUE(sendUntilHeard(again, {0x90, 36, 100})) << "the virtual port is back with the server";
  EXPECT_TRUE(playing(0));
}

// --midi with a filter no port matches (a file taken for a port name) ends
// the start with the ports there are; one that matches opens.
TEST(MidiOverJack, AFilterThatMatchesNoPortNamesThePorts) {
  JackServer jack;
  if (!jack.start()) GTEST_SKIP() << "no JACK server could be started (jackd missing, or it failed): skipped";
  if (findMidiSystem() != MidiSystem::Jack) GTEST_SKIP() << "another MIDI system comes first here";
  RtMidiOut pads(RtMidi::UNIX_JACK, "Pads");
  pads.openVirtualPort("Pads out");
  CommandLine line;
  line.midi = "show.kmp";
  std::string error, note;
  {
    ControllerSet set;
    EXPECT_FALSE(set.open(line, nullptr, error, note));
  }
  EXPECT_EQ(error.rfind("--midi show.kmp: no MIDI port matches; the ports are:\n  ", 0), 0u) << error;
  EXPECT_NE(error.find("Pads out"), std::string::npos) << error;
  line.midi = "Pads";
  error.clear();
  ControllerSet set;
  EXPECT_TRUE(set.open(line, nullptr, error, note)) << error;
}
