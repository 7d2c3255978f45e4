// The press and release rules: clip keys put their clip on their row's
// channel, effect keys hold their effect, blend keys set the blend mode, the
// arrows reverse or speed up the playing clips and move the mix level, and a
// key whose slot loops latches.
#include <algorithm>

#include "matrix/clip_matrix.h"
#include "matrix/matrix_host.h"

namespace {

bool isEffect(int32_t value) { return (value & 0xFF) != 0; }
bool isBlend(int32_t value) { return (value & 0xFF00) != 0; }

}  // namespace

int ClipMatrix::keyDown(int scan) {
  if (scan == 0) return 0;
  held_.set(static_cast<size_t>(scan & 255));
  letGo_.reset(static_cast<size_t>(scan & 255));
  if (scan == kPanicKey) {
    panic();
    return 1;
  }
  if (scan == kBlackoutKey) {
    blackout = !blackout;
    return 1;
  }
  ClipSlot* k = slotAt(currentBank, scan);
  if (!k) return 1;
  if (k->loops && k->latched) {
    stopKey(scan);
  } else {
    startKey(scan);
  }
  return 1;
}

int ClipMatrix::keyUp(int scan) {
  if (scan == 0) return 0;
  held_.reset(static_cast<size_t>(scan & 255));
  if (letGo_.test(static_cast<size_t>(scan & 255))) {
    letGo_.reset(static_cast<size_t>(scan & 255));
    return 1;
  }
  ClipSlot* k = slotAt(currentBank, scan);
  if (!k) {
    // A key emptied while its clip played (a set opened over it) still lets
    // that clip go when released.
    const int row = rowOfScan(scan);
    if (row >= 0 && row < kChannels) {
      const ClipSlot* o = channelClip[static_cast<size_t>(row)];
      if (o && !o->loops && o->keyTag == keyTagOf(currentBank, scan)) takeOffChannel(row);
    }
    return 1;
  }
  if (k->loops) {
    k->latched = !k->latched;
  } else {
    stopKey(scan);
  }
  return 1;
}

int ClipMatrix::startKey(int scan) {
  ClipSlot* k = slotAt(currentBank, scan);
  if (!k) return 1;

  // Row 3 has no channel: its clip keys do nothing when pressed.
  const int row = rowOfScan(scan);
  if (k->loaded && row >= 0 && row < kChannels) {
    takeOffChannel(row);
    channelClip[static_cast<size_t>(row)] = k;
    k->playState = PlayState::Playing;
    k->applyState();
    k->keyTag = keyTagOf(currentBank, scan);
    highlight(keyIndexOfScan(scan), true);
  }

  int32_t value = 0;
  if (k->isModifier && k->getModifier(value)) {
    if (isEffect(value)) {
      // A full list takes no more: the press of a 33rd effect key adds nothing,
      // so the count stays within 0..32 and the other entries stay intact.
      if (effectCount < kEffectSlots) {
        effectKeys[static_cast<size_t>(effectCount)] = static_cast<uint8_t>(scan);
        k->effectPosition = effectCount;
        ++effectCount;
      }
    } else if (isBlend(value)) {
      blendMode = value;
    }
  }

  if (k->isControl) {
    switch (scan) {
      case dik::Left:
      case dik::Right: {
        const PlayState to = scan == dik::Left ? PlayState::Reverse : PlayState::Fast;
        for (ClipSlot* c : channelClip) {
          if (c && c->playState == PlayState::Playing) {
            c->playState = to;
            c->applyState();
          }
        }
        break;
      }
      case dik::Up:
        mixLevel = static_cast<uint8_t>(std::min<int>(mixLevel + 1, kMixLevelMax));
        break;
      case dik::Down:
        if (mixLevel > 0) --mixLevel;
        break;
      default:
        break;
    }
  }
  return 1;
}

int ClipMatrix::stopKey(int scan) {
  ClipSlot* k = slotAt(currentBank, scan);
  if (!k) return 1;

  const int row = rowOfScan(scan);
  if (k->loaded && row >= 0 && row < kChannels) {
    ClipSlot* o = channelClip[static_cast<size_t>(row)];
    // Only the press that put the clip there may take it off: same bank, same key.
    if (o && bankOfTag(o->keyTag) == currentBank && scanOfTag(o->keyTag) == scan) {
      o->playState = PlayState::Stopped;
      o->applyState();
      o->keyTag = 0;
      channelClip[static_cast<size_t>(row)] = nullptr;
      highlight(keyIndexOfScan(scan), false);
      releaseIfRetired(o);
    }
  }

  int32_t value = 0;
  if (k->isModifier && k->getModifier(value)) {
    if (isEffect(value)) {
      removeEffect(scan, *k);
    } else if (isBlend(value)) {
      blendMode = static_cast<int32_t>(BlendMode::SelfWeighted);
    }
  }

  if (k->isControl && (scan == dik::Left || scan == dik::Right)) {
    const PlayState from = scan == dik::Left ? PlayState::Reverse : PlayState::Fast;
    for (ClipSlot* c : channelClip) {
      if (c && c->playState == from) {
        c->playState = PlayState::Playing;
        c->applyState();
      }
    }
  }
  return 1;
}

void ClipMatrix::panic() {
  for (int channel = 0; channel < kChannels; ++channel) takeOffChannel(channel);
  effectCount = 0;
  effectKeys = {};
  blendMode = static_cast<int32_t>(BlendMode::SelfWeighted);
  for (auto& bank : slots)
    for (auto& slot : bank)
      if (slot) slot->latched = false;
  // The panic key's own release is let go too.
  letGo_ |= held_;
  held_.reset();
}

// A release removes the entry that holds the released key's own scan code, not
// whatever entry the current bank's slot remembers: a key pressed in one bank
// and released in another must not empty another key's entry and leave its own
// effect stuck on. The slot's position is tried first, then the most recent
// entry of that scan code; a release whose press was never seen finds no entry
// and changes nothing. The entries after it move down one place, in press order.
void ClipMatrix::removeEffect(int scan, ClipSlot& slot) {
  int p = -1;
  if (slot.effectPosition >= 0 && slot.effectPosition < effectCount &&
      effectKeys[static_cast<size_t>(slot.effectPosition)] == scan) {
    p = slot.effectPosition;
  } else {
    for (int i = effectCount - 1; i >= 0; --i) {
      if (effectKeys[static_cast<size_t>(i)] == scan) {
        p = i;
        break;
      }
    }
  }
  if (p < 0) return;

  for (int i = p; i + 1 < effectCount; ++i) {
    const uint8_t next = effectKeys[static_cast<size_t>(i + 1)];
    effectKeys[static_cast<size_t>(i)] = next;
    if (ClipSlot* moved = slotAt(currentBank, next)) moved->effectPosition = i;
  }
  effectKeys[static_cast<size_t>(effectCount - 1)] = 0;
  --effectCount;
}
