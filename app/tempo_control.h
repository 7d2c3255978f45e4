#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "matrix/key_gate.h"
#include "tempo/key_quantizer.h"
#include "tempo/midi_clock.h"
#include "tempo/midi_clock_inbox.h"
#include "tempo/tap_tempo.h"
#include "tempo/tempo_model.h"

class ClipMatrix;
class LinkSession;
struct CommandLine;

// Where a recording hears of each tempo the run takes.
class TempoLog {
 public:
  virtual ~TempoLog() = default;
  virtual void tempoChanged(const TempoLine& line, TempoSource source) = 0;
};

// The tempo options of the command line.
struct TempoOptions {
  std::optional<double> bpm;  // --bpm N: beat 0 at the run's start
  QuantizeMode quantize = QuantizeMode::Off;
  bool link = false;
  bool syncClips = false;
};
TempoOptions tempoOptionsOf(const CommandLine& line);

// The tap key. Design note: the key left of "1" (the grave accent key, scan
// code 41) has no role in the design and sits at the top left of the main
// block on every layout, where one finger taps it in time while the other
// hand plays; it is no performance key, modifier or control, nor near the
// keys a performer holds for the blends and effects.
inline constexpr int kTapScan = 41;

// The run's tempo and what sets and reads it: the tap key and the taps of
// OSC, the MIDI clock, a Link session, and the clip keys put off to the next
// beat or bar while quantize is on. It stands between the keyboard source and
// the key rules as the matrix's key gate.
//
// Thread: the tick's (the MIDI clock comes through the inbox).
class TempoControl final : public KeyGate {
 public:
  explicit TempoControl(ClipMatrix& matrix);
  ~TempoControl() override;
  TempoControl(const TempoControl&) = delete;
  TempoControl& operator=(const TempoControl&) = delete;

  // The command line's options, at the run's start (nowUs on its clock).
  void start(const TempoOptions& options, int64_t nowUs);
  // At the top of each tick, before its keys are read: the clock bytes that
  // came, the Link session, a lost clock, then the held changes now due.
  void beforeKeys(uint32_t nowMs, int64_t nowUs);
  // KeyGate: the tap key, and the clip keys while quantize is on.
  bool takes(const KeyEvent& change) override;

  void tap(uint32_t nowMs);
  void setBpm(double bpm, uint32_t nowMs, TempoSource source);
  // A tempo line of a replayed recording.
  void setLine(const TempoLine& line, TempoSource source);
  // One clock byte at atUs, taken at once (a headless run's own).
  void receiveMidi(uint8_t status, int64_t atUs);
  void setInbox(MidiClockInbox* inbox) { inbox_ = inbox; }
  void setLog(TempoLog* log) { log_ = log; }
  // Called on Link's thread when the session's tempo or peers change, so
  // that a loop that sleeps ticks to follow; set before start.
  void setWakeHook(std::function<void()> wake) { wake_ = std::move(wake); }
  // While on, only setLine changes the tempo: a replay of a recording takes
  // the tempo from its tempo lines, which the recorded taps and clocks led
  // to, so that it quantizes as the performance did.
  void setScripted(bool on) { scripted_ = on; }

  // Quantize off lets every change waiting take effect on the next tick.
  void setQuantize(QuantizeMode mode);
  QuantizeMode quantize() const { return quantize_; }
  bool syncClips() const { return syncClips_; }

  const Tempo& tempo() const { return tempo_; }
  // The beat position at the last tick, and its whole beat.
  double beatNow() const { return tempo_.beatAt(nowMs_); }
  int64_t wholeBeatNow() const;
  // The tick at which a held change is due (with everyBeat, also the next
  // beat), or UINT32_MAX.
  uint32_t nextDueMs(bool everyBeat) const;
  // Whether the run uses its tempo at all: a source set it, or quantize,
  // fitted clips or Link are on. The title shows the tempo only then.
  bool inUse() const;
  LinkSession* link() const { return link_.get(); }

 private:
  void publish(const TempoLine& line, TempoSource source);
  void applyDue();

  ClipMatrix& matrix_;
  Tempo tempo_;
  TapTempo taps_;
  MidiClockFollower clock_;
  KeyQuantizer quantizer_;
  QuantizeMode quantize_ = QuantizeMode::Off;
  bool flushHeld_ = false;
  bool syncClips_ = false;
  bool scripted_ = false;
  bool bpmForSession_ = false;
  MidiClockInbox* inbox_ = nullptr;
  TempoLog* log_ = nullptr;
  std::function<void()> wake_;
  std::atomic<bool> linkChanged_{false};
  std::unique_ptr<LinkSession> link_;
  uint32_t nowMs_ = 0;
  int64_t nowUs_ = 0;
  std::vector<MidiClockInbox::Byte> bytes_;
  std::vector<HeldKey> due_;
};
