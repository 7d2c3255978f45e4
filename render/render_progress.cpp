/*
 * Turns a count of encoded frames and a clock reading into a progress text and prints it at a
 * limited pace. An update draws when enough time has passed since the last drawing, and the
 * drawing itself notes that time; finishing skips the check. The speed is rendered show time over
 * wall time since construction, and the time left follows from it.
 */
#include "render/render_progress.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr auto kTerminalEvery = std::chrono::milliseconds(100);
constexpr auto kPlainEvery = std::chrono::seconds(5);
constexpr int kBarWidth = 20;

// Rounds to whole seconds first, so 59.6 gives 1:00 and 3725 gives 1:02:05; a negative time counts
// as 0.
std::string clockText(double seconds) {
  const long s = std::lround(std::max(0.0, seconds));
  char text[32];
  if (s >= 3600) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

}  // namespace

RenderProgress::RenderProgress(std::FILE* out, bool terminal, uint64_t total, double fps)
    : out_(out), terminal_(terminal), total_(total), fps_(fps > 0 ? fps : 60), started_(Clock::now()),
      lastDrawn_(started_) {}

// With 600 of 1800 frames at 60 fps after 5 s, 10 s of show are rendered: 33%, 2.0x, and 1200 / 60
// / 2 = 0:10 left.
std::string RenderProgress::figures(uint64_t done, Clock::time_point now) const {
  const double wall = std::chrono::duration<double>(now - started_).count();
  const double rendered = static_cast<double>(done) / fps_;
  const double speed = wall > 0 ? rendered / wall : 0;
  char text[160];
  if (total_ > 0) {
    const uint64_t shown = std::min(done, total_);
    const double left = speed > 0 ? static_cast<double>(total_ - shown) / fps_ / speed : 0;
    std::snprintf(text, sizeof text, "%3d%% %llu/%llu frames  %.1fx real time  %s left",
                  static_cast<int>(100 * shown / total_), static_cast<unsigned long long>(shown),
                  static_cast<unsigned long long>(total_), speed,
                  speed > 0 ? clockText(left).c_str() : "?:??");
  } else {
    std::snprintf(text, sizeof text, "%llu frames  %.1fx real time", static_cast<unsigned long long>(done), speed);
  }
  return text;
}

std::string RenderProgress::barLine(uint64_t done, Clock::time_point now) const {
  std::string bar(kBarWidth, ' ');
  if (total_ > 0) {
    // Rounds down: 1234 of 2940 frames fill 1234 * 20 / 2940 = 8 places.
    const uint64_t filled = std::min<uint64_t>(kBarWidth, std::min(done, total_) * kBarWidth / total_);
    std::fill(bar.begin(), bar.begin() + static_cast<ptrdiff_t>(filled), '#');
  }
  const std::string f = figures(done, now);
  // The percentage leads, then the bar, then the other figures.
  const size_t pct = total_ > 0 ? f.find('%') + 1 : 0;
  return "render " + f.substr(0, pct) + " [" + bar + "]" + f.substr(pct);
}

void RenderProgress::draw(uint64_t done, Clock::time_point now) {
  if (!out_) return;
  // The erase code after the text removes the tail of a longer line drawn before.
  if (terminal_) std::fprintf(out_, "\r%s\x1b[K", barLine(done, now).c_str());
  else std::fprintf(out_, "render: %s\n", figures(done, now).c_str());
  std::fflush(out_);
  lastDrawn_ = now;
  drawnOnce_ = true;
}

void RenderProgress::update(uint64_t done, Clock::time_point now) {
  const auto every = terminal_ ? std::chrono::duration_cast<Clock::duration>(kTerminalEvery)
                               : std::chrono::duration_cast<Clock::duration>(kPlainEvery);
  // A terminal gets its first line at once; plain output waits a full interval, as lastDrawn_
  // begins at the start time.
  if (now - lastDrawn_ >= every || (terminal_ && !drawnOnce_)) draw(done, now);
}

void RenderProgress::finish(uint64_t done, Clock::time_point now) {
  if (!out_) return;
  if (terminal_) {
    draw(done, now);
    std::fputc('\n', out_);
    std::fflush(out_);
  }
}
