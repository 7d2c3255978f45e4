#pragma once
#include "matrix/key_event.h"

// Looks at each key change the matrix reads before the key rules see it, and
// may take it: a change taken is not applied by the read (the gate applies
// it later itself, or it was no key of the rules').
class KeyGate {
 public:
  virtual ~KeyGate() = default;
  virtual bool takes(const KeyEvent& change) = 0;
};
