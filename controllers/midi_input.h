#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

class ControllerInput;
class ControllerLog;
class MidiTranslator;
class RtMidiIn;

// Which MIDI system the ports are on: the ALSA sequencer where the machine has
// one, else a running JACK server; none when neither is there.
enum class MidiSystem { None, Alsa, Jack };
MidiSystem findMidiSystem();

// The names of the MIDI input ports there are, for --midi-list; note tells
// why there are none when there is no MIDI system.
std::vector<std::string> listMidiPorts(MidiSystem system, std::string& note);

// MIDI input on RtMidi: the ports whose names contain the filter (every port
// for an empty one) and, if asked, a virtual input port "Velmora" that other
// programs can connect to. Every message goes to the log, then through the
// translator into the controller input. Ports that appear later are opened
// by a thread that lists them once a second, never by the tick.
//
// Keys a port pressed are let go when the port goes away. On JACK a port
// that goes and comes back under its name between two polls is opened anew,
// and when the server goes away the input waits for it and comes back with
// it, saying both on the notice line.
//
// Thread: messages arrive on the MIDI system's threads; the port list is kept
// by the polling thread; openPorts may be read from any thread.
class MidiInput {
 public:
  struct Options {
    std::string filter;         // a part of the port names; empty: every port
    bool virtualPort = true;    // open "Velmora" as well
    int pollMs = 1000;          // how often the port list is read
    // Where a line about the MIDI system goes (the polling thread calls it);
    // standard error when unset.
    std::function<void(const std::string&)> notice;
    // Where the clock's real-time bytes (clock, start, continue, stop) go,
    // on the MIDI system's thread; none: they are not taken in.
    std::function<void(uint8_t status)> realtime;
  };

  // Null, with the reason as one line in note, when the system cannot be used.
  static std::unique_ptr<MidiInput> open(MidiSystem system, const Options& options, MidiTranslator& translator,
                                         ControllerInput& input, ControllerLog* log, std::string& note);
  ~MidiInput();
  MidiInput(const MidiInput&) = delete;
  MidiInput& operator=(const MidiInput&) = delete;

  // The names of the ports open now, not counting the virtual one.
  std::vector<std::string> openPorts() const;
  // Reads the port list once: opens the new matching ports and lets go of
  // those that went away. The polling thread calls it.
  void pollPorts();

  struct Port;
  // One message as a port hands it over (the RtMidi callback's body).
  void received(Port& port, std::span<const uint8_t> bytes);

  struct Made {
    explicit Made() = default;
  };
  MidiInput(Made, MidiSystem system, Options options, MidiTranslator& translator, ControllerInput& input,
            ControllerLog* log);

 private:
  void pollLoop();
  bool connect(std::string& note);
  void disconnect();
  // Closes the port, then lets go of the keys it held.
  void drop(std::unique_ptr<Port> port);
  void releaseKeys(std::vector<int> scans);
  void say(const std::string& line);
  void wake();
  bool stillConnected(const Port& port) const;
  static void onServerShutdown(void* self);

  MidiSystem system_;
  Options options_;
  MidiTranslator& translator_;
  ControllerInput& input_;
  ControllerLog* log_;
  std::unique_ptr<RtMidiIn> lister_;
  std::unique_ptr<Port> virtual_;
  mutable std::mutex portsLock_;
  std::vector<std::unique_ptr<Port>> ports_;
  // JACK: a client of our own that hears of the server's end and of ports
  // going away.
  void* watcher_ = nullptr;
  std::atomic<bool> serverLost_{false};
  std::vector<int> unreleased_;  // releases the source had no room for (poller only)
  std::mutex stopLock_;
  std::condition_variable stopSignal_;
  bool stopping_ = false;
  bool pollNow_ = false;
  std::thread poller_;
};
