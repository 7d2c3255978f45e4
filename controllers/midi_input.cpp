#include "controllers/midi_input.h"

#include <jack/jack.h>
#include <unistd.h>

#include <RtMidi.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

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

constexpr const char* kInputPortName = "Velmora in";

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
  MidiInput* owner = nullptr;
  std::string name;
  std::unique_ptr<RtMidiIn> in;
  std::mutex heldLock;
  std::vector<int> held;  // scan codes this port pressed and has not let go
};

namespace {

void onMessage(double, std::vector<unsigned char>* message, void* user) {
  if (!message || !user) return;
  auto* port = static_cast<MidiInput::Port*>(user);
  port->owner->received(*port, *message);
}

}  // namespace

std::unique_ptr<MidiInput> MidiInput::open(MidiSystem system, const Options& options, MidiTranslator& translator,
                                           ControllerInput& input, ControllerLog* log, std::string& note) {
  if (system == MidiSystem::None) {
    note = "MIDI is off: no ALSA sequencer and no JACK server";
    return nullptr;
  }
  auto midi = std::make_unique<MidiInput>(Made{}, system, options, translator, input, log);
  if (!midi->connect(note)) return nullptr;
  midi->pollPorts();
  midi->poller_ = std::thread([m = midi.get()] { m->pollLoop(); });
  return midi;
}

bool MidiInput::connect(std::string& note) {
  lister_ = makeIn(system_, note);
  if (!lister_) return false;
  if (options_.virtualPort) {
    auto port = std::make_unique<Port>();
    port->owner = this;
    port->name = kVirtualPortName;
    port->in = makeIn(system_, note);
    if (!port->in) {
      lister_.reset();
      return false;
    }
    try {
      port->in->setCallback(onMessage, port.get());
      port->in->ignoreTypes(true, !options_.realtime, true);
      port->in->openVirtualPort(kVirtualPortName);
    } catch (const RtMidiError& e) {
      note = "MIDI is off: " + e.getMessage();
      lister_.reset();
      return false;
    }
    virtual_ = std::move(port);
  }
  if (system_ == MidiSystem::Jack) {
    serverLost_ = false;
    jack_status_t status{};
    auto* watcher = jack_client_open("Velmora watch", JackNoStartServer, &status);
    if (watcher) {
      jack_on_shutdown(watcher, onServerShutdown, this);
      if (jack_activate(watcher) != 0) {
        jack_client_close(watcher);
        watcher = nullptr;
      }
    }
    watcher_ = watcher;
  }
  return true;
}

void MidiInput::disconnect() {
  std::vector<std::unique_ptr<Port>> ports;
  {
    std::lock_guard guard(portsLock_);
    ports.swap(ports_);
  }
  for (auto& p : ports) drop(std::move(p));
  if (virtual_) drop(std::move(virtual_));
  lister_.reset();
  if (watcher_) jack_client_close(static_cast<jack_client_t*>(watcher_));
  watcher_ = nullptr;
}

void MidiInput::onServerShutdown(void* self) {
  // On JACK's own thread, which must not call into JACK: the poller does the rest.
  auto* midi = static_cast<MidiInput*>(self);
  midi->serverLost_ = true;
  midi->wake();
}

void MidiInput::wake() {
  {
    std::lock_guard guard(stopLock_);
    pollNow_ = true;
  }
  stopSignal_.notify_all();
}

void MidiInput::say(const std::string& line) {
  if (options_.notice) options_.notice(line);
  else std::fprintf(stderr, "velmora: %s\n", line.c_str());
}

void MidiInput::drop(std::unique_ptr<Port> port) {
  // Closing a port waits for its callbacks to end; the keys it held are then
  // final.
  port->in.reset();
  std::vector<int> held;
  {
    std::lock_guard guard(port->heldLock);
    held.swap(port->held);
  }
  releaseKeys(std::move(held));
}

void MidiInput::releaseKeys(std::vector<int> scans) {
  scans.insert(scans.begin(), unreleased_.begin(), unreleased_.end());
  unreleased_.clear();
  // A release the keyboard source has no room for is tried again at the next
  // poll; it is never taken as done.
  for (const int scan : scans)
    if (!input_.deliver(ControllerAction::key(scan, false))) unreleased_.push_back(scan);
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
  if (watcher_) jack_client_close(static_cast<jack_client_t*>(watcher_));
}

void MidiInput::pollLoop() {
  std::unique_lock lock(stopLock_);
  while (!stopping_) {
    stopSignal_.wait_for(lock, std::chrono::milliseconds(options_.pollMs), [this] { return stopping_ || pollNow_; });
    if (stopping_) break;
    pollNow_ = false;
    lock.unlock();
    pollPorts();
    lock.lock();
  }
}

// JACK: whether the port's source still feeds one of our input ports. A port
// that went away and came back under its name between two polls is a new
// port, connected to no one.
bool MidiInput::stillConnected(const Port& port) const {
  if (system_ != MidiSystem::Jack || !watcher_) return true;
  auto* client = static_cast<jack_client_t*>(watcher_);
  const jack_port_t* source = jack_port_by_name(client, port.name.c_str());
  if (!source) return false;
  const char** links = jack_port_get_all_connections(client, source);
  bool ours = false;
  for (const char** l = links; l && *l && !ours; ++l) {
    const std::string_view name(*l);
    ours = name.starts_with(kClientName) && name.ends_with(std::string(":") + kInputPortName);
  }
  if (links) jack_free(links);
  return ours;
}

void MidiInput::pollPorts() {
  if (system_ == MidiSystem::Jack) {
    if (serverLost_ && lister_) {
      disconnect();
      say("MIDI input is off: the JACK server went away; it comes back with the server");
    }
    if (!lister_) {
      if (!jackServerRunning()) {
        releaseKeys({});
        return;
      }
      std::string note;
      if (!connect(note)) return;
      say("MIDI input is back: the JACK server runs again");
    }
  }
  if (!lister_) return;
  releaseKeys({});
  const std::vector<std::string> names = portNames(*lister_);
  std::vector<std::unique_ptr<Port>> gone;
  {
    std::lock_guard guard(portsLock_);
    // Ports that went away are let go, so that one coming back is opened anew.
    for (auto& p : ports_)
      if (std::find(names.begin(), names.end(), p->name) == names.end() || !stillConnected(*p)) gone.push_back(std::move(p));
    std::erase(ports_, nullptr);
  }
  for (auto& p : gone) drop(std::move(p));
  std::lock_guard guard(portsLock_);
  for (const std::string& name : names) {
    if (!options_.filter.empty() && name.find(options_.filter) == std::string::npos) continue;
    // Our own ports are never inputs to ourselves.
    if (name.starts_with(std::string(kClientName) + ":")) continue;
    const bool open = std::any_of(ports_.begin(), ports_.end(), [&](const auto& p) { return p->name == name; });
    if (open) continue;
    std::string note;
    auto port = std::make_unique<Port>();
    port->owner = this;
    port->name = name;
    port->in = makeIn(system_, note);
    if (!port->in) continue;
    // The new client's own list, which may have changed since the lister's.
    const std::vector<std::string> own = portNames(*port->in);
    const auto at = std::find(own.begin(), own.end(), name);
    if (at == own.end()) continue;
    try {
      port->in->setCallback(onMessage, port.get());
      port->in->ignoreTypes(true, !options_.realtime, true);
      port->in->openPort(static_cast<unsigned>(at - own.begin()), kInputPortName);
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

void MidiInput::received(Port& port, std::span<const uint8_t> bytes) {
  // The clock's bytes are the tempo's, not the map's, and not recorded: the
  // tempo they lead to is.
  if (options_.realtime && bytes.size() == 1 && (bytes[0] == 0xF8 || (bytes[0] >= 0xFA && bytes[0] <= 0xFC))) {
    options_.realtime(bytes[0]);
    return;
  }
  bool taken = false;
  for (const ControllerAction& action : translator_.translateAll(bytes.data(), bytes.size())) {
    const bool took = input_.deliver(action);
    taken = took || taken;
    if (!took || action.kind != ControllerAction::Kind::Key) continue;
    std::lock_guard guard(port.heldLock);
    const auto at = std::find(port.held.begin(), port.held.end(), action.value);
    if (action.down && at == port.held.end()) port.held.push_back(action.value);
    if (!action.down && at != port.held.end()) port.held.erase(at);
  }
  // Only what reached the performance is recorded: a message that taught a
  // binding, did nothing, or found the source full is not replayed either.
  if (log_ && taken) log_->midiMessage(bytes);
}
