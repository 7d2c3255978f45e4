// The real program with controllers: midi and osc lines in headless scripts,
// the MIDI map file and its errors, and a window run (on the offscreen
// platform) played over OSC with feedback, recorded, and replayed headless.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <lo/lo.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "media_writer.h"
#include "processes.h"
#include "scratch_folder.h"
#include "loopback_socket.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testsupport;

namespace {

struct Scratch : ScratchFolder {
  explicit Scratch(const std::string& name) : ScratchFolder("controllers", name) {}
};

// Thirty frames of one colour. A failed ASSERT here marks the test as failed but returns from this
// helper only, so the calling test goes on.
void writeSolidAvi(const std::string& path, uint8_t r, uint8_t g, uint8_t b) {
  media_writer::RawAviSpec spec;
  spec.frames = 30;
  std::string error;
  ASSERT_TRUE(media_writer::writeRawAvi(
      path, spec,
      [=](int, const media_writer::Picture& p) {
        for (int y = 0; y < p.height; ++y)
          for (int x = 0; x < p.width; ++x) p.set(x, y, r, g, b);
      },
      &error))
      << error;
}

using testsupport::quoted;

// No display and no MIDI system of anyone else's: a JACK server name nobody uses.
std::string programEnvironment() {
  // Goes in front of a command line, so the settings hold for that one program and not for the
  // test process. The process id in the server name keeps parallel runs apart, and the trailing
  // space lets the binary follow directly.
  return "env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR QT_QPA_PLATFORM=offscreen "
         "JACK_DEFAULT_SERVER=velmora-none-" + std::to_string(::getpid()) + " LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS " ";
}

struct Outcome {
  // Stays at -1 until a run has filled it in, a value no finished program gives.
  int exitCode = -1;
  std::string err;
};

Outcome runVelmora(const Scratch& s, const std::string& args) {
  // Runs inside the scratch folder, so the relative names in the arguments and in the scripts are
  // found there, and error text is kept in a file for the checks.
  const std::string command = "cd " + quoted(s.dir.string()) + " && " + programEnvironment() + quoted(VELMORA_BINARY) +
                              " " + args + " 2>" + quoted(s.at("stderr.txt")) + " >/dev/null";
  const int status = std::system(command.c_str());
  // system() gives a wait status and not the exit code: on Linux a status of 512 stands for exit
  // code 2. A shell that did not end normally is reported as 128.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, s.read("stderr.txt")};
}

QJsonObject readJson(const Scratch& s, const std::string& name) {
  // Text that is not JSON gives an empty object, whose fields read as 0 or as empty arrays instead
  // of stopping the test.
  return QJsonDocument::fromJson(QByteArray::fromStdString(s.read(name))).object();
}

int scanOn(const QJsonObject& state, int channel) {
  const QJsonValue c = state["channels"].toArray()[channel];
  // A channel with no clip is null in the state and becomes 0 here, so 0 means nothing is playing.
  return c.isNull() ? 0 : c.toObject()["scan"].toInt();
}

struct UdpReceiver : LoopbackSocket {
  UdpReceiver() : LoopbackSocket(std::chrono::milliseconds(100)) {}
  // Address and int arguments of the next message, as "address a b".
  std::optional<std::string> receive() const {
    uint8_t buffer[512];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    // The message is allocated by liblo and has to be freed below; bytes that are no OSC message
    // give null and count as nothing received.
    lo_message m = lo_message_deserialise(buffer, static_cast<size_t>(n), nullptr);
    if (!m) return std::nullopt;
    // An OSC message begins with its address as a zero-terminated string, so the start of the
    // buffer can be read as the address itself.
    std::string text = reinterpret_cast<const char*>(buffer);
    // All arguments are taken as 32-bit integers, which suits the feedback checked here, for
    // example "/velmora/playing 0 2 0".
    for (int i = 0; i < lo_message_get_argc(m); ++i) {
      int32_t value = 0;  // copied out: liblo's arguments need not be aligned for lo_arg
      std::memcpy(&value, lo_message_get_argv(m)[i], sizeof value);
      text += " " + std::to_string(value);
    }
    lo_message_free(m);
    return text;
  }
  // Waits for a message; the others before it are passed over.
  bool waitFor(const std::string& wanted, std::chrono::milliseconds limit = 10s) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
      if (receive() == wanted) return true;
    return false;
  }
};

int freeUdpPort() {
  // The socket object ends with the function, which leaves its port number for the program to
  // bind.
  UdpReceiver r;
  return r.port;
}

}  // namespace

TEST(ControllersProgram, MidiAndOscLinesPlayAHeadlessScript) {
  Scratch s("script");
  fs::create_directories(s.at("a"));
  fs::create_directories(s.at("b"));
  writeSolidAvi(s.at("a/a.avi"), 200, 0, 0);
  writeSolidAvi(s.at("b/b.avi"), 0, 0, 200);
  // Used by the second run only; the first one plays with the default map.
  s.write("map.txt", "# pads\nnote 60 channel 10 Q\nprogram 0 bank 0\ncc 7 mix\n");
  s.write("play.events",
          "{\"t\":0,\"midi\":[144,36,100]}\n"            // key 1 by the default map
          "{\"t\":0,\"osc\":[\"/velmora/blend\",256]}\n"
          "{\"t\":0,\"osc\":[\"/velmora/index\",10,1]}\n"  // Q
          "{\"t\":0,\"osc\":[\"/velmora/nothing\",1]}\n"   // ignored
          "{\"t\":0,\"midi\":[176,1,127]}\n"
          "{\"t\":20,\"state\":\"one.json\"}\n"
          "{\"t\":30,\"midi\":[128,36,0]}\n"
          "{\"t\":30,\"osc\":[\"/velmora/blend\",0]}\n"
          "{\"t\":30,\"midi\":[192,4]}\n"  // after the release, in the old bank
          "{\"t\":40,\"state\":\"two.json\"}\n");
  Outcome o = runVelmora(s, "--headless --events play.events --folder-a a --folder-b b");
  ASSERT_EQ(o.exitCode, 0) << o.err;
  const QJsonObject one = readJson(s, "one.json");
  EXPECT_EQ(scanOn(one, 0), 2);
  // Index 10 sent over OSC arrives as scan 16, the same key the map file calls Q.
  EXPECT_EQ(scanOn(one, 1), 16);
  EXPECT_EQ(one["blendMode"].toInt(), 256);
  // Controller value 127 comes out as mix level 31.
  EXPECT_EQ(one["mixLevel"].toInt(), 31);
  const QJsonObject two = readJson(s, "two.json");
  // The note off came before the program change and so still met the bank it was pressed in. Q was
  // not released and plays on, although the bank is now 4.
  EXPECT_EQ(scanOn(two, 0), 0);
  EXPECT_EQ(scanOn(two, 1), 16);
  // Blend 0 reads back as 768, while the 256 above was kept as sent.
  EXPECT_EQ(two["blendMode"].toInt(), 768);
  EXPECT_EQ(two["bank"].toInt(), 4);

  // The map file replaces the default map.
  s.write("mapped.events",
          "{\"t\":0,\"midi\":[144,36,100]}\n"
          "{\"t\":0,\"midi\":[153,60,100]}\n"
          "{\"t\":0,\"midi\":[176,7,0]}\n"
          "{\"t\":0,\"midi\":[192,4]}\n"
          "{\"t\":20,\"state\":\"mapped.json\"}\n");
  // Status 153 is a note on for channel 10, the channel the map gives for note 60. Controller 7
  // replaces controller 1 for the mix, and program 0 is the only one mapped.
  o = runVelmora(s, "--headless --events mapped.events --midi-map map.txt --folder-a a --folder-b b");
  ASSERT_EQ(o.exitCode, 0) << o.err;
  const QJsonObject mapped = readJson(s, "mapped.json");
  EXPECT_EQ(scanOn(mapped, 0), 0) << "note 36 is not in this map";
  EXPECT_EQ(scanOn(mapped, 1), 16);
  EXPECT_EQ(mapped["mixLevel"].toInt(), 0);
  EXPECT_EQ(mapped["bank"].toInt(), 0) << "program 4 is not in this map";
}

TEST(ControllersProgram, BadMapsBadLinesAndBadPortsEndWithCodeTwo) {
  Scratch s("errors");
  s.write("ok.events", "{\"t\":0,\"paint\":true}\n");
  s.write("bad.map", "note 36 1\n\ncc 1 mixer\n");
  Outcome o = runVelmora(s, "--headless --events ok.events --midi-map bad.map");
  EXPECT_EQ(o.exitCode, 2);
  EXPECT_EQ(o.err, "velmora: bad.map:3: unknown key: mixer\n");
  // The window run reads the map as well and ends with the same message and code.
  o = runVelmora(s, "--midi-map bad.map --midi");
  EXPECT_EQ(o.exitCode, 2);
  EXPECT_EQ(o.err, "velmora: bad.map:3: unknown key: mixer\n");
  // A map without MIDI has nothing to map.
  o = runVelmora(s, "--midi-map bad.map");
  EXPECT_EQ(o.exitCode, 2);
  // Checks only that the error output starts with this line, as rfind from position 0 finds
  // nothing further on. Other text may follow it.
  EXPECT_EQ(o.err.rfind("velmora: --midi-map needs --midi: without a MIDI port it has nothing to map\n", 0), 0u) << o.err;

  // 36 is below 128 and so cannot be a MIDI status byte, which makes the line an error of the
  // script.
  s.write("bad.events", "{\"t\":0,\"midi\":[36,100]}\n");
  o = runVelmora(s, "--headless --events bad.events");
  EXPECT_EQ(o.exitCode, 2);
  EXPECT_NE(o.err.find("bad.events:1: \"midi\" must be"), std::string::npos) << o.err;
  // A wrong argument type ends a scripted run, whereas the same kind of message sent to a running
  // program is passed over, as the live test below shows.
  s.write("bad.events", "{\"t\":0,\"osc\":[\"/velmora/key\",\"two\",1]}\n");
  o = runVelmora(s, "--headless --events bad.events");
  EXPECT_EQ(o.exitCode, 2);
  EXPECT_NE(o.err.find("bad.events:1: \"osc\" must be"), std::string::npos) << o.err;

  // Holds its port for the whole run, so the bind has to fail.
  UdpReceiver taken;
  o = runVelmora(s, "--osc " + std::to_string(taken.port));
  EXPECT_EQ(o.exitCode, 2);
  EXPECT_EQ(o.err, "velmora: OSC port 127.0.0.1:" + std::to_string(taken.port) +
                       " cannot be bound: Address already in use\n");

  // Having no MIDI is an answer and not an error here, hence code 0. The line holds on a machine
  // with no ALSA sequencer; the JACK side is taken care of by the made-up server name.
  o = runVelmora(s, "--midi-list");
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.err, "velmora: MIDI is off: no ALSA sequencer and no JACK server\n");
}

TEST(ControllersProgram, AWindowRunPlayedOverOscIsRecordedAndReplayedExactly) {
  Scratch s("live");
  fs::create_directories(s.at("a"));
  fs::create_directories(s.at("b"));
  writeSolidAvi(s.at("a/a.avi"), 200, 0, 0);
  writeSolidAvi(s.at("b/b.avi"), 0, 0, 200);
  UdpReceiver surface;
  const int port = freeUdpPort();
  // With exec the shell turns into the program, so the process id from spawn is the program's own
  // and the stop reaches it and not a shell in front of it.
  const std::string command = "cd " + quoted(s.dir.string()) + " && exec " + programEnvironment() +
                              quoted(VELMORA_BINARY) + " --record live.events --midi --osc " + std::to_string(port) +
                              " --osc-feedback 127.0.0.1:" + std::to_string(surface.port) +
                              " --folder-a a --folder-b b 2>" + quoted(s.at("stderr.txt"));
  const pid_t program = spawn({"sh", "-c", command});
  ASSERT_GT(program, 0);
  // Ends the program when an ASSERT leaves the test early, so that none is left running with the
  // port in use.
  struct Stopper {
    pid_t pid;
    ~Stopper() { stop(pid); }
  } stopper{program};

  lo_address to = lo_address_new("127.0.0.1", std::to_string(port).c_str());
  struct Freer {
    lo_address a;
    ~Freer() { lo_address_free(a); }
  } freer{to};
  // The program is ready once a bank sent to it comes back as feedback.
  ASSERT_TRUE(eventually(
      [&] {
        // Sent anew on each try, because a UDP packet that arrives before the program has bound
        // its port is lost.
        lo_send(to, "/velmora/bank", "i", 1);
        return surface.waitFor("/velmora/bank 1", 300ms);
      },
      20s))
      << s.read("stderr.txt");
  // Back to bank 0 before any key is sent, and waited for, since the keys have to meet the clips
  // of that bank.
  lo_send(to, "/velmora/bank", "i", 0);
  ASSERT_TRUE(surface.waitFor("/velmora/bank 0"));
  lo_send(to, "/velmora/key", "ii", 2, 1);
  // Channel 0 now plays scan 2. Waiting for this makes sure the press took effect before the later
  // messages go out; the same wait shows 0 as the scan after the release.
  ASSERT_TRUE(surface.waitFor("/velmora/playing 0 2 0"));
  lo_send(to, "/velmora/blend", "i", 1280);
  lo_send(to, "/velmora/mix", "i", 4);
  lo_send(to, "/velmora/key", "ii", 16, 1);
  // The wait also passes over whatever feedback the blend and the mix have caused before it.
  ASSERT_TRUE(surface.waitFor("/velmora/playing 1 16 0"));
  lo_send(to, "/velmora/effect", "ii", 57, 1);
  lo_send(to, "/velmora/key", "s", "not a number");  // not recorded: it did nothing
  lo_send(to, "/velmora/key", "ii", 2, 0);
  ASSERT_TRUE(surface.waitFor("/velmora/playing 0 0 0"));
  lo_send(to, "/velmora/master", "i", 100);
  lo_send(to, "/velmora/blackout", "i", 1);
  lo_send(to, "/velmora/bank", "i", 6);
  ASSERT_TRUE(surface.waitFor("/velmora/bank 6"));
  std::this_thread::sleep_for(100ms);
  // Stopped here and not left to the guard, as the recording and the error output are read next
  // and must be finished.
  stop(program);
  // The guard lets go of the process id, which belongs to a program that has already ended.
  stopper.pid = -1;

  // A missing MIDI system is one line, and the run went on.
  std::string ours;
  std::istringstream err(s.read("stderr.txt"));
  for (std::string l; std::getline(err, l);)
    if (l.starts_with("velmora")) ours += l + "\n";
  EXPECT_EQ(ours, "velmora: MIDI is off: no ALSA sequencer and no JACK server\n");

  const std::string recorded = s.read("live.events");
  EXPECT_EQ(recorded.find("not a number"), std::string::npos);
  EXPECT_NE(recorded.find("\"osc\":[\"/velmora/effect\",57,1]"), std::string::npos) << recorded;
  std::istringstream in(recorded);
  std::string line, last;
  // The last line that is not empty carries the time of the last recorded event.
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  const qint64 end = QJsonDocument::fromJson(QByteArray::fromStdString(last)).object()["t"].toInteger();
  // The state is asked for 10 after the last event, so with a last time of 5200 it is written at
  // 5210, when everything recorded has been played.
  s.write("replay.events", recorded + "{\"t\":" + std::to_string(end + 10) + ",\"state\":\"end.json\"}\n");
  // No folders are given this time: the clips and the row labels checked below have to come from
  // the recording itself.
  const Outcome o = runVelmora(s, "--headless --events replay.events");
  ASSERT_EQ(o.exitCode, 0) << o.err;
  // Prints the recording with any failure below.
  SCOPED_TRACE(recorded);
  const QJsonObject state = readJson(s, "end.json");
  EXPECT_EQ(scanOn(state, 0), 0);
  // Scan 16 was not released before the end, so it still plays although the bank moved on to 6;
  // scan 2 was released and left its channel empty.
  EXPECT_EQ(scanOn(state, 1), 16);
  EXPECT_EQ(state["blendMode"].toInt(), 1280);
  EXPECT_EQ(state["mixLevel"].toInt(), 4);
  EXPECT_EQ(state["effects"].toArray(), (QJsonArray{57}));
  EXPECT_EQ(state["bank"].toInt(), 6);
  EXPECT_EQ(state["masterLevel"].toInt(), 100);
  EXPECT_EQ(state["blackout"].toInt(), 1);
  EXPECT_EQ(state["rowLabels"].toArray()[0].toArray(), (QJsonArray{"a/", "b/", ""}));
}

// Settings that stay: a window run with the output window full screen,
// filled and smoothed, and OSC on, ended by a stop signal, leaves them in
// $XDG_CONFIG_HOME/velmora; the next run without those options has OSC on
// the same port with the same feedback and writes the same output settings
// back. --no-settings reads none and leaves no file.
TEST(ControllersProgram, SettingsComeBackInTheNextRunAndNoSettingsLeavesNoFile) {
  Scratch s("settings");
  UdpReceiver surface;
  const int port = freeUdpPort();
  const std::string config = s.at("config");
  // Starts the program, waits until a bank comes back as feedback, returns to bank 0 and stops it.
  // The answer is returned and not asserted inside, so the program is stopped and the address
  // freed also when it never became ready.
  auto runUntilReady = [&](const std::string& args, const std::string& configHome) {
    // Two env commands in a row, each of which replaces itself with the next, so the process id
    // stays that of the program.
    const std::string command = "cd " + quoted(s.dir.string()) + " && exec env XDG_CONFIG_HOME=" + quoted(configHome) +
                                " " + programEnvironment() + quoted(VELMORA_BINARY) + " " + args + " 2>" +
                                quoted(s.at("stderr.txt"));
    const pid_t program = spawn({"sh", "-c", command});
    lo_address to = lo_address_new("127.0.0.1", std::to_string(port).c_str());
    // Readiness needs both OSC on this port and feedback to this receiver. That makes it the proof
    // for the second run, which gets neither as an option.
    const bool ready = eventually(
        [&] {
          lo_send(to, "/velmora/bank", "i", 3);
          return surface.waitFor("/velmora/bank 3", 300ms);
        },
        20s);
    lo_send(to, "/velmora/bank", "i", 0);
    lo_address_free(to);
    stop(program);
    return ready;
  };
  ASSERT_TRUE(runUntilReady("--output-screen 0 --output-fit fill --output-filter smooth --osc " + std::to_string(port) +
                                " --osc-feedback 127.0.0.1:" + std::to_string(surface.port),
                            config))
      << s.read("stderr.txt");
  // Read after the program has stopped, when the settings have been written.
  const std::string first = s.read("config/velmora/velmora.conf");
  ASSERT_FALSE(first.empty()) << s.read("stderr.txt");
  EXPECT_NE(first.find("fit=fill"), std::string::npos) << first;
  EXPECT_NE(first.find("filter=smooth"), std::string::npos) << first;
  EXPECT_NE(first.find("open=true"), std::string::npos) << first;
  EXPECT_NE(first.find("fullscreen=true"), std::string::npos) << first;

  fs::remove(s.at("config/velmora/velmora.conf"));
  // The stream is a temporary and closes at the end of this statement, so the text is in the file
  // before the next program starts.
  std::ofstream(s.at("config/velmora/velmora.conf")) << first;
  ASSERT_TRUE(runUntilReady("", config)) << "OSC and its feedback came back\n" << s.read("stderr.txt");
  // The text has to match exactly, so reading the settings and writing them back may neither lose
  // nor change a value.
  EXPECT_EQ(s.read("config/velmora/velmora.conf"), first);

  // Without settings: OSC is not on, and nothing is written.
  const std::string none = s.at("none");
  const std::string command = "cd " + quoted(s.dir.string()) + " && exec env XDG_CONFIG_HOME=" + quoted(none) + " " +
                              programEnvironment() + quoted(VELMORA_BINARY) + " --no-settings --osc " +
                              std::to_string(port) + " 2>" + quoted(s.at("stderr.txt"));
  const pid_t program = spawn({"sh", "-c", command});
  // No feedback address is given in this run, so there is no answer to wait for and a fixed second
  // takes its place.
  std::this_thread::sleep_for(1s);
  stop(program);
  // The folder itself must be missing, which is stricter than finding no settings file in it.
  EXPECT_FALSE(fs::exists(none)) << "a settings folder was made";
}
