#include "app/tempo_control.h"

#include <cmath>

#include "app/command_line.h"
#include "matrix/clip_matrix.h"
#include "tempo/link_session.h"

namespace {

// A Link sample that moves the beat by less than this (in milliseconds of
// its tempo) or the BPM by less than a ten-thousandth is the line in force
// read again, not a change.
constexpr double kLinkPhaseMs = 0.1;
constexpr double kLinkBpm = 1e-4;

bool isChannelKey(int scan) {
  const int row = rowOfScan(scan);
  return row >= 0 && row < kChannels;
}

}  // namespace

TempoOptions tempoOptionsOf(const CommandLine& line) {
  return TempoOptions{line.bpm, line.quantize, line.link, line.syncClips};
}

TempoControl::TempoControl(ClipMatrix& matrix) : matrix_(matrix) {
  bytes_.reserve(MidiClockInbox::kCapacity);
  due_.reserve(KeyQuantizer::kMaxHeld);
}

TempoControl::~TempoControl() = default;

void TempoControl::start(const TempoOptions& options, int64_t nowUs) {
  quantize_ = options.quantize;
  syncClips_ = options.syncClips;
  if (options.bpm) publish(TempoLine{0, 0.0, *options.bpm}, TempoSource::Bpm);
  if (options.link) {
    // Link's thread marks the change for the next tick and wakes the loop,
    // which ticks only for what is due.
    link_ = LinkSession::join(tempo_.line(), nowUs, [this] {
      linkChanged_.store(true, std::memory_order_relaxed);
      if (wake_) wake_();
    });
    nowUs_ = nowUs;
    // Design note: Link gives a peer that joins a running session that
    // session's tempo; --bpm asks for its own, so it is set into the session
    // once the first peer is seen, unless another source set one before.
    bpmForSession_ = options.bpm.has_value();
  }
}

void TempoControl::publish(const TempoLine& line, TempoSource source) {
  tempo_.set(line, source);
  quantizer_.retarget(quantize_, beatNow());
  if (log_) log_->tempoChanged(tempo_.line(), source);
  // The session hears of a tempo set here; its own comes back as Link's.
  if (link_ && source != TempoSource::Link) {
    link_->setLine(tempo_.line(), nowUs_);
    bpmForSession_ = false;
  }
}

void TempoControl::beforeKeys(uint32_t nowMs, int64_t nowUs) {
  nowMs_ = nowMs;
  nowUs_ = nowUs;
  if (inbox_) {
    bytes_.clear();
    inbox_->take(bytes_);
    for (const MidiClockInbox::Byte& b : bytes_) receiveMidi(b.status, b.atUs);
  }
  clock_.checkLost(nowUs);
  if (link_ && bpmForSession_ && link_->peers() > 0) {
    bpmForSession_ = false;
    link_->setTempo(tempo_.bpm(), nowUs);
  }
  linkChanged_.store(false, std::memory_order_relaxed);
  if (link_ && !scripted_) {
    const TempoLine session = link_->sample(nowMs, nowUs);
    const TempoLine& mine = tempo_.line();
    const double phaseMs = std::abs(session.beatAt(nowMs) - mine.beatAt(nowMs)) * 60000.0 / session.bpm;
    if (std::abs(session.bpm - mine.bpm) > kLinkBpm || phaseMs > kLinkPhaseMs) publish(session, TempoSource::Link);
  }
  applyDue();
}

void TempoControl::applyDue() {
  due_.clear();
  if (flushHeld_) {
    quantizer_.takeAll(due_);
    flushHeld_ = false;
  } else {
    quantizer_.takeDue(beatNow(), due_);
  }
  // Design note: a held change takes effect in the bank selected when its
  // boundary comes, as a change read then would.
  for (const HeldKey& h : due_) {
    if (h.down) matrix_.keyDown(h.scan);
    else matrix_.keyUp(h.scan);
  }
}

bool TempoControl::takes(const KeyEvent& change) {
  if (change.scan == kTapScan) {
    if (change.down) tap(nowMs_);
    return true;
  }
  if (quantize_ == QuantizeMode::Off || !isChannelKey(change.scan)) return false;
  return quantizer_.hold(change.scan, change.down, quantize_, beatNow());
}

void TempoControl::tap(uint32_t nowMs) {
  if (scripted_) return;
  if (const auto line = taps_.tap(nowMs, tempo_.line())) publish(*line, TempoSource::Tap);
}

void TempoControl::setBpm(double bpm, uint32_t nowMs, TempoSource source) {
  if (scripted_) return;
  publish(tempo_.line().withBpm(nowMs, bpm), source);
}

void TempoControl::setLine(const TempoLine& line, TempoSource source) { publish(line, source); }

void TempoControl::receiveMidi(uint8_t status, int64_t atUs) {
  const auto line = clock_.receive(status, atUs, tempo_.line());
  if (line && !scripted_) publish(*line, TempoSource::Midi);
}

void TempoControl::setQuantize(QuantizeMode mode) {
  if (mode == QuantizeMode::Off && quantizer_.held() > 0) flushHeld_ = true;
  quantize_ = mode;
}

int64_t TempoControl::wholeBeatNow() const { return static_cast<int64_t>(std::floor(beatNow() + 1e-7)); }

uint32_t TempoControl::nextDueMs(bool everyBeat) const {
  if (flushHeld_ || linkChanged_.load(std::memory_order_relaxed) || (inbox_ && inbox_->wantsTake())) return nowMs_;
  uint32_t due = quantizer_.nextDueMs(tempo_.line());
  if (everyBeat) {
    const double next = std::ceil(tempo_.line().msOfBeat(static_cast<double>(wholeBeatNow() + 1)) - 1e-7);
    if (next >= 0 && next < static_cast<double>(due)) due = static_cast<uint32_t>(next);
  }
  return due;
}

bool TempoControl::inUse() const {
  return tempo_.source() != TempoSource::Start || quantize_ != QuantizeMode::Off || syncClips_ || link_;
}
