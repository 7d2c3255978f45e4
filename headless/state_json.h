#pragma once
#include <array>
#include <optional>
#include <string>

#include "matrix/key_layout.h"

class ClipMatrix;

// What the state dump shows besides the matrix: the panel's switches and
// labels and the last tick's layer count.
// The tempo at the dump's tick: its BPM, the beat position and its source.
struct TempoView {
  double bpm = 120;
  double beat = 0;
  std::string source = "start";
};

struct PanelStateView {
  int layerCount = 0;
  std::array<bool, 3> loopSwitch{};
  // The labels of the bank on screen, and those of every bank.
  std::array<std::string, 3> rowLabel{};
  std::array<std::array<std::string, 3>, kBanks> rowLabels{};
  bool showMonitors = true;
  int canvasWidth = 320;  // the run's canvas
  int canvasHeight = 240;
  std::optional<TempoView> tempo;
};

// The state as one JSON object: bank, blend mode, mix level, the effect list's
// scan codes, the layer count, each channel's key tag, play state and path (or
// null), the loop switches, row labels, monitor switch, the canvas size, and every clip slot of
// every bank in bank then scan order.
std::string stateJson(const ClipMatrix& matrix, const PanelStateView& panel);

// A JSON string literal of bytes. Valid UTF-8 passes through; a byte that is
// not part of a valid sequence is written as \u00XX of its value, so a path in
// another encoding stays readable and the dump stays valid JSON.
std::string jsonString(const std::string& bytes);
