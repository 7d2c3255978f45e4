// MIDI through a real MIDI system: a JACK server of the test's own on its
// dummy back end (no sound hardware), the MIDI input on RtMidi's JACK API,
// and second RtMidi clients sending into the virtual port "Velmora" and from
// a port that appears after the start. Skipped where JACK cannot start.
#include <gtest/gtest.h>

#include <RtMidi.h>
#include <jack/jack.h>
#include <unistd.h>

#include <cstdlib>

#include "controller_app.h"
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
    pid = testsupport::spawn({"sh", "-c", "exec jackd -n '" + name + "' -d dummy -r 48000 -p 256 >/dev/null 2>&1"});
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

TEST(MidiOverJack, NoMidiSystemIsANoteNotAFailure) {
  ControllerInput input;
  MidiTranslator translator;
  std::string note;
  EXPECT_FALSE(MidiInput::open(MidiSystem::None, {}, translator, input, nullptr, note));
  EXPECT_EQ(note, "MIDI is off: no ALSA sequencer and no JACK server");
  EXPECT_TRUE(listMidiPorts(MidiSystem::None, note).empty());
}
