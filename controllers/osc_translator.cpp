/*
 * Turns one OSC address with its numbers into controller actions, appended to out for the caller
 * to deliver. The name after the prefix picks a branch, which checks the arguments before it
 * appends anything or changes state, so a refused message has no effect. heldBlend_ is the only
 * state used from call to call: it remembers which blend key earlier messages left down.
 */
#include "controllers/osc_translator.h"

#include <cmath>

#include "matrix/key_layout.h"

namespace {

// The tempo's range; a number outside it is refused, not held at its end.
constexpr double kMinOscBpm = 20.0;
constexpr double kMaxOscBpm = 999.0;

bool isEffectKey(int scan) {
  return scan == dik::LControl || scan == dik::RControl || scan == dik::Space || scan == dik::Back;
}

// The key that sets a blend mode: 0 for the mode that holds none, -1 for a
// number that is no mode.
int blendKeyOf(int mode) {
  switch (mode) {
    case 0:
    case static_cast<int>(BlendMode::SelfWeighted): return 0;
    case static_cast<int>(BlendMode::CrossFade): return dik::Return;
    case static_cast<int>(BlendMode::Difference): return dik::Tab;
    case static_cast<int>(BlendMode::Alternate): return dik::LShift;
    default: return -1;
  }
}

}  // namespace

OscTranslator::Result OscTranslator::translate(std::string_view address, std::span<const int> args,
                                               std::vector<ControllerAction>& out, std::span<const double> exact) {
  constexpr std::string_view prefix = "/velmora/";
  if (!address.starts_with(prefix)) return Result::Unknown;
  const std::string_view name = address.substr(prefix.size());
  auto argsAre = [&](size_t n) { return args.size() == n; };

  if (name == "key" || name == "effect") {
    // The count is tested first, so args[0] is not read from an empty list.
    if (!argsAre(2) || args[0] < 1 || args[0] > 255) return Result::BadArguments;
    if (name == "effect" && !isEffectKey(args[0])) return Result::BadArguments;
    out.push_back(ControllerAction::key(args[0], args[1] != 0));
    return Result::Done;
  }
  if (name == "index") {
    if (!argsAre(2) || args[0] < 0 || args[0] >= kPerformanceKeys) return Result::BadArguments;
    out.push_back(ControllerAction::key(scanOfKeyIndex(static_cast<unsigned>(args[0])), args[1] != 0));
    return Result::Done;
  }
  if (name == "bank") {
    if (!argsAre(1) || args[0] < 0 || args[0] >= kBanks) return Result::BadArguments;
    out.push_back(ControllerAction::bank(args[0]));
    return Result::Done;
  }
  if (name == "mix") {
    if (!argsAre(1) || args[0] < 0 || args[0] > kMixLevelMax) return Result::BadArguments;
    out.push_back(ControllerAction::mix(args[0]));
    return Result::Done;
  }
  if (name == "blend") {
    const int key = argsAre(1) ? blendKeyOf(args[0]) : -1;
    if (key < 0) return Result::BadArguments;
    // A repeated mode is accepted without pressing its key again. With no key held, cross-fade,
    // then difference, then 0 gives Return down; Return up and Tab down; Tab up.
    if (key == heldBlend_) return Result::Done;
    // The old key goes up before the new one goes down: a release sets the
    // self-weighted mode, so the other order would lose the new mode.
    if (heldBlend_ != 0) out.push_back(ControllerAction::key(heldBlend_, false));
    if (key != 0) out.push_back(ControllerAction::key(key, true));
    heldBlend_ = key;
    return Result::Done;
  }
  if (name == "panic") {
    if (args.size() > 1) return Result::BadArguments;
    // No argument or a non-zero one triggers the panic; 0, as a button may send on release, is
    // accepted and does nothing.
    if (args.empty() || args[0] != 0) out.push_back(ControllerAction::panic());
    return Result::Done;
  }
  if (name == "blackout") {
    // Stricter than a key's state, where any non-zero number is a press: here only 0 and 1 pass.
    if (!argsAre(1) || (args[0] != 0 && args[0] != 1)) return Result::BadArguments;
    out.push_back(ControllerAction::blackout(args[0] == 1));
    return Result::Done;
  }
  if (name == "master") {
    if (!argsAre(1) || args[0] < 0 || args[0] > kMasterLevelFull) return Result::BadArguments;
    out.push_back(ControllerAction::master(args[0]));
    return Result::Done;
  }
  if (name == "tap") {
    if (!args.empty()) return Result::BadArguments;
    out.push_back(ControllerAction::tap());
    return Result::Done;
  }
  if (name == "bpm") {
    if (!argsAre(1)) return Result::BadArguments;
    // exact keeps the fraction that args lost to rounding; without exactly one exact value the
    // rounded one serves.
    const double bpm = exact.size() == 1 ? exact[0] : args[0];
    // Written as a negated range so that NaN, which fails both comparisons, is refused.
    if (!(bpm >= kMinOscBpm && bpm <= kMaxOscBpm)) return Result::BadArguments;
    // Passed on as whole thousandths: 128.5 becomes 128500, and the largest, 999000, fits an int.
    out.push_back(ControllerAction::bpm(static_cast<int>(std::lround(bpm * 1000.0))));
    return Result::Done;
  }
  if (name == "clear") {
    if (!argsAre(1)) return Result::BadArguments;
    if (args[0] != 0) out.push_back(ControllerAction::clear());
    return Result::Done;
  }
  return Result::Unknown;
}
