/*
 * Ties the run's tempo line to an Ableton Link session. Reads and changes alike capture the
 * session state, turn a run time into Link's clock with linkTimeOf() and work on that copy; a
 * change takes effect only when the copy is committed.
 */
#include "tempo/link_session.h"

#include <ableton/Link.hpp>

struct LinkSession::Impl {
  explicit Impl(double bpm) : link(bpm) {}
  // The Link clock's time of a time on the run's clock.
  std::chrono::microseconds linkTimeOf(int64_t runUs, int64_t nowUs) const {
    // Link's clock is read during the call, so nowUs must be fresh. A runUs 20000 below nowUs
    // gives Link's time 20 ms ago.
    return link.clock().micros() - std::chrono::microseconds(nowUs - runUs);
  }
  ableton::Link link;
};

LinkSession::LinkSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LinkSession::~LinkSession() { impl_->link.enable(false); }

std::unique_ptr<LinkSession> LinkSession::join(const TempoLine& line, int64_t nowUs,
                                               std::function<void()> changed) {
  auto impl = std::make_unique<Impl>(line.bpm);
  ableton::Link& link = impl->link;
  // Set before the session is enabled, so the first peers are reported too. Both callbacks hold
  // their own copy of changed.
  if (changed) {
    link.setTempoCallback([changed](double) { changed(); });
    link.setNumPeersCallback([changed](std::size_t) { changed(); });
  }
  auto state = link.captureAppSessionState();
  const auto at = impl->linkTimeOf(nowUs, nowUs);
  // Alone, the session's beats are the run's; a session joined keeps its
  // own timeline and this only asks for our phase, which it does not grant.
  state.requestBeatAtTime(line.beatAt(static_cast<double>(nowUs) / 1000.0), at, kQuantum);
  // Committed before enabling, so the session starts out with the run's beat.
  link.commitAppSessionState(state);
  link.enable(true);
  return std::make_unique<LinkSession>(std::move(impl));
}

TempoLine LinkSession::sample(uint32_t anchorMs, int64_t nowUs) const {
  const auto state = impl_->link.captureAppSessionState();
  // Widened before multiplying, as anchorMs * 1000 would overflow 32 bits after about 71 minutes.
  const auto at = impl_->linkTimeOf(int64_t{anchorMs} * 1000, nowUs);
  return TempoLine{anchorMs, state.beatAtTime(at, kQuantum), state.tempo()};
}

void LinkSession::setTempo(double bpm, int64_t nowUs) {
  auto state = impl_->link.captureAppSessionState();
  state.setTempo(clampBpm(bpm), impl_->linkTimeOf(nowUs, nowUs));
  impl_->link.commitAppSessionState(state);
}

void LinkSession::setLine(const TempoLine& line, int64_t nowUs) {
  auto state = impl_->link.captureAppSessionState();
  const auto at = impl_->linkTimeOf(nowUs, nowUs);
  // The tempo goes in before the beat is requested, and one commit publishes both, so peers do not
  // see the new tempo with the old phase request.
  state.setTempo(clampBpm(line.bpm), at);
  state.requestBeatAtTime(line.beatAt(static_cast<double>(nowUs) / 1000.0), at, kQuantum);
  impl_->link.commitAppSessionState(state);
}

size_t LinkSession::peers() const { return impl_->link.numPeers(); }
