#pragma once
#include <span>
#include <string_view>
#include <vector>

#include "controllers/controller_action.h"

// The OSC addresses and what they do, every argument a whole number:
//   /velmora/key scan down      a key by scan code (down: 0 up, else down)
//   /velmora/index index down   one of the forty keys by index 0..39
//   /velmora/bank bank          select bank 0..11
//   /velmora/mix level          set the mix level 0..31
//   /velmora/blend mode         hold the blend key of 256, 1280 or 1536; 0 or
//                               768 (the mode with no blend key) lets it go
//   /velmora/effect scan down   an effect key (LCTRL, RCTRL, SPACE, BACKSPACE)
//   /velmora/clear n            clear every channel's keys (0 does nothing)
//   /velmora/panic [n]          the panic command (0 does nothing)
//   /velmora/blackout on        1 fades the picture to black, 0 back
//   /velmora/master level       the presented picture's level 0..255
//   /velmora/tap                a tap of tap tempo
//   /velmora/bpm bpm            the tempo, 20 .. 999 BPM (a fraction too,
//                               when the message's own number is given)
//
// Thread: one translator serves one source; it keeps the blend key it holds.
class OscTranslator {
 public:
  enum class Result { Done, Unknown, BadArguments };

  // Appends what the message does to out (a blend change may be two key
  // changes); nothing for an unknown address or arguments that do not fit.
  // exact: the arguments as the message had them, where they are known.
  Result translate(std::string_view address, std::span<const int> args, std::vector<ControllerAction>& out,
                   std::span<const double> exact = {});

  // The scan code of the blend key held by /velmora/blend, or 0.
  int heldBlendKey() const { return heldBlend_; }

 private:
  int heldBlend_ = 0;
};
