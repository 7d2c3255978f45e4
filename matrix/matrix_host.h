#pragma once

// What the key rules need of the panel around the matrix: a key's highlight
// drawn or erased in its panel cell (the panel marks itself for repaint).
class MatrixHost {
 public:
  virtual ~MatrixHost() = default;
  virtual void highlightKey(unsigned keyIndex, bool on) = 0;
};
