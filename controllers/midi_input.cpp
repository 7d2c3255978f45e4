#include "controllers/midi_input.h"

#include <jack/jack.h>
#include <unistd.h>

#include <RtMidi.h>
#include <algorithm>
#include <cstdlib>

#include "controllers/controller_input.h"
#include "controllers/midi_translator.h"

namespace {

constexpr const char* kClientName = "Velmora";
constexpr const char* kVirtualPortName = "Velmora";

// Design note: the JACK library writes its complaints (no server, lost
// connection) to standard error itself; the program says once, in its own
// words, that MIDI is off, so those are kept quiet.
void quiet(const char*) {}

bool jackServerRunning() {
  jack_set_error_function(quiet);
  jack_set_info_function(quiet);
  jack_status_t status{};
  jack_client_t* probe = jack_client_open("Velmora probe", JackNoStartServer, &status);
  if (!probe) return false;
  jack_client_close(probe);
  return true;
}

RtMidi::Api apiOf(MidiSystem system) { return system == MidiSystem::Alsa ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK; }

// RtMidi tells of warnings through this instead of writing them out.
void ignoreRtMidiError(RtMidiError::Type, const std::string&, void*) {}

std::unique_ptr<RtMidiIn> makeIn(MidiSystem system, std::string& note) {
  try {
    auto in = std::make_unique<RtMidiIn>(apiOf(system), kClientName);
    in->setErrorCallback(ignoreRtMidiError);
    return in;
  } catch (const RtMidiError& e) {
    note = "MIDI is off: " + e.getMessage();
    return nullptr;
  }
}

std::vector<std::string> portNames(RtMidiIn& in) {
  std::vector<std::string> names;
  try {
    const unsigned n = in.getPortCount();
    for (unsigned i = 0; i < n; ++i) names.push_back(in.getPortName(i));
  } catch (const RtMidiError&) {
  }
  return names;
}

void onMessage(double, std::vector<unsigned char>* message, void* user) {
  if (message && user) static_cast<MidiInput*>(user)->received(*message);
}

}  // namespace

MidiSystem findMidiSystem() {
  // No sequencer device, no ALSA MIDI: trying would only have the ALSA
  // library write its own error line.
  if (::access("/dev/snd/seq", R_OK | W_OK) == 0) return MidiSystem::Alsa;
  // A server is never started for us: JACK MIDI is there when JACK already runs.
  ::setenv("JACK_NO_START_SERVER", "1", 0);
  if (jackServerRunning()) return MidiSystem::Jack;
  return MidiSystem::None;
}

std::vector<std::string> listMidiPorts(MidiSystem system, std::string& note) {
  if (system == MidiSystem::None) {
    note = "MIDI is off: no ALSA sequencer and no JACK server";
    return {};
  }
  auto in = makeIn(system, note);
  return in ? portNames(*in) : std::vector<std::string>{};
}

struct MidiInput::Port {
  std::string name;
  std::unique_ptr<RtMidiIn> in;
};

std::unique_ptr<MidiInput> MidiInput::open(MidiSystem system, const Options& options, MidiTranslator& translator,
                                           ControllerInput& input, ControllerLog* log, std::string& note) {
  if (system == MidiSystem::None) {
    note = "MIDI is off: no ALSA sequencer and no JACK server";
    return nullptr;
  }
  auto midi = std::make_unique<MidiInput>(Made{}, system, options, translator, input, log);
  midi->lister_ = makeIn(system, note);
  if (!midi->lister_) return nullptr;
  if (options.virtualPort) {
    midi->virtual_ = makeIn(system, note);
    if (!midi->virtual_) return nullptr;
    try {
      midi->virtual_->setCallback(onMessage, midi.get());
      midi->virtual_->ignoreTypes(true, true, true);
      midi->virtual_->openVirtualPort(kVirtualPortName);
    } catch (const RtMidiError& e) {
      note = "MIDI is off: " + e.getMessage();
      return nullptr;
    }
  }
  midi->pollPorts();
  midi->poller_ = std::thread([m = midi.get()] { m->pollLoop(); });
  return midi;
}

MidiInput::MidiInput(Made, MidiSystem system, Options options, MidiTranslator& translator, ControllerInput& input,
                     ControllerLog* log)
    : system_(system), options_(std::move(options)), translator_(translator), input_(input), log_(log) {}

MidiInput::~MidiInput() {
  {
    std::lock_guard guard(stopLock_);
    stopping_ = true;
  }
  stopSignal_.notify_all();
  if (poller_.joinable()) poller_.join();
  // Closing a port waits for its callbacks to end; after this none runs.
  std::lock_guard guard(portsLock_);
  ports_.clear();
  virtual_.reset();
  lister_.reset();
}

void MidiInput::pollLoop() {
  std::unique_lock lock(stopLock_);
  while (!stopping_) {
    stopSignal_.wait_for(lock, std::chrono::milliseconds(options_.pollMs), [this] { return stopping_; });
    if (stopping_) break;
    lock.unlock();
    pollPorts();
    lock.lock();
  }
}

void MidiInput::pollPorts() {
  if (!lister_) return;
  const std::vector<std::string> names = portNames(*lister_);
  std::lock_guard guard(portsLock_);
  // Ports that went away are let go, so that one coming back is opened anew.
  std::erase_if(ports_, [&](const std::unique_ptr<Port>& p) {
    return std::find(names.begin(), names.end(), p->name) == names.end();
  });
  for (const std::string& name : names) {
    if (!options_.filter.empty() && name.find(options_.filter) == std::string::npos) continue;
    // Our own ports are never inputs to ourselves.
    if (name.starts_with(std::string(kClientName) + ":")) continue;
    const bool open = std::any_of(ports_.begin(), ports_.end(), [&](const auto& p) { return p->name == name; });
    if (open) continue;
    std::string note;
    auto port = std::make_unique<Port>();
    port->name = name;
    port->in = makeIn(system_, note);
    if (!port->in) continue;
    // The new client's own list, which may have changed since the lister's.
    const std::vector<std::string> own = portNames(*port->in);
    const auto at = std::find(own.begin(), own.end(), name);
    if (at == own.end()) continue;
    try {
      port->in->setCallback(onMessage, this);
      port->in->ignoreTypes(true, true, true);
      port->in->openPort(static_cast<unsigned>(at - own.begin()), "Velmora in");
    } catch (const RtMidiError&) {
      // Gone between the listing and the opening: the next poll tries again.
      continue;
    }
    ports_.push_back(std::move(port));
  }
}

std::vector<std::string> MidiInput::openPorts() const {
  std::lock_guard guard(portsLock_);
  std::vector<std::string> names;
  for (const auto& p : ports_) names.push_back(p->name);
  return names;
}

void MidiInput::received(std::span<const uint8_t> bytes) {
  bool taken = false;
  for (const ControllerAction& action : translator_.translateAll(bytes.data(), bytes.size()))
    taken = input_.deliver(action) || taken;
  // Only what reached the performance is recorded: a message that taught a
  // binding, did nothing, or found the source full is not replayed either.
  if (log_ && taken) log_->midiMessage(bytes);
}
