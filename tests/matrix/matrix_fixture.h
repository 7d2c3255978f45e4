#pragma once
#include <string>
#include <utility>
#include <vector>

#include "matrix/clip_matrix.h"
#include "matrix/matrix_host.h"

// Records the highlights the rules draw and erase.
struct HighlightLog : MatrixHost {
  std::vector<std::pair<unsigned, bool>> calls;
  void highlightKey(unsigned keyIndex, bool on) override { calls.emplace_back(keyIndex, on); }
};

// A clip slot without a file: the rules drive it, and it records the play
// states it was asked to apply.
struct WatchedSlot : ClipSlot {
  std::vector<PlayState> applied;
  void applyState() override { applied.push_back(playState); }
};

// A matrix with the fixed keys, as the start-up builds it.
struct MatrixFixture {
  HighlightLog highlights;
  ClipMatrix matrix{&highlights};

  MatrixFixture() { matrix.registerFixedKeys(); }

  WatchedSlot& placeClip(int bank, int scan, bool loops = false) {
    auto slot = std::make_unique<WatchedSlot>();
    slot->loaded = true;
    slot->isAvi = true;
    slot->loops = loops;
    WatchedSlot& ref = *slot;
    matrix.slots[static_cast<size_t>(bank)][static_cast<size_t>(scan)] = std::move(slot);
    return ref;
  }

  // Plays a script of key changes: "d16" presses scan 16, "u16" releases it,
  // "b5" selects bank 5.
  void play(const std::vector<std::string>& steps) {
    for (const std::string& s : steps) {
      const int n = std::stoi(s.substr(1));
      switch (s[0]) {
        case 'd': matrix.keyDown(n); break;
        case 'u': matrix.keyUp(n); break;
        case 'b': matrix.currentBank = n; break;
        default: throw std::invalid_argument(s);
      }
    }
  }

  std::vector<int> effectList() const {
    return std::vector<int>(matrix.effectKeys.begin(), matrix.effectKeys.begin() + matrix.effectCount);
  }
};
