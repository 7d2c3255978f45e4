#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "tempo/tempo_line.h"

// A Link session joined for the run (--link): its tempo and beat phase over a
// quantum of 4, read as a tempo line on the run's clock, and the tempo set
// into it. Link announces itself by multicast on every network interface that
// is up, so it is joined only when asked for.
//
// Times: the run's clock in microseconds. Link keeps its own clock, which is
// read beside the run's each time, so the two need not share an origin.
//
// Thread: Link runs threads of its own; these are called on the tick's.
class LinkSession {
 public:
  // Joins with the run's tempo in force at nowUs; alone, the session takes
  // it, beats and all; with peers, their tempo and phase win.
  // changed, when given, is called on Link's thread when the session's
  // tempo or its peers change.
  static std::unique_ptr<LinkSession> join(const TempoLine& line, int64_t nowUs,
                                           std::function<void()> changed = {});
  ~LinkSession();
  LinkSession(const LinkSession&) = delete;
  LinkSession& operator=(const LinkSession&) = delete;

  // The session as a tempo line anchored at anchorMs, read at nowUs.
  TempoLine sample(uint32_t anchorMs, int64_t nowUs) const;
  // A new tempo for the whole session, from nowUs on.
  void setTempo(double bpm, int64_t nowUs);
  // The tempo of line for the whole session, and its phase asked for: alone,
  // the session takes the phase too; with peers, theirs stays.
  void setLine(const TempoLine& line, int64_t nowUs);
  size_t peers() const;

  struct Impl;
  explicit LinkSession(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};
