#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ClipMatrix;

// What a controller surface is told so that it can light its pads: the bank
// changing (/velmora/bank bank), then a channel's clip starting or stopping
// (/velmora/playing channel scan bank: the key and bank of the clip, scan 0
// and the stopped clip's bank when the channel went quiet).
struct FeedbackMessage {
  std::string address;
  std::vector<int> args;
  bool operator==(const FeedbackMessage&) const = default;
};

// Compares the matrix with what it was at the last look; the changes since,
// the bank, then the channels in order. The first look compares with the start:
// every channel quiet, bank 0.
class PlayWatch {
 public:
  std::vector<FeedbackMessage> changes(const ClipMatrix& matrix);

 private:
  std::array<uint32_t, 3> tags_{};
  std::array<bool, 3> playing_{};
  int bank_ = 0;
};

// The feedback over UDP (--osc-feedback HOST:PORT), sent with liblo on the
// tick's thread after each tick; a send is one datagram and does not wait.
class OscFeedback {
 public:
  // HOST is resolved once, here. Null with the reason in error for a target
  // that is not HOST:PORT or cannot be resolved.
  static std::unique_ptr<OscFeedback> open(const std::string& hostPort, std::string& error);
  ~OscFeedback();
  OscFeedback(const OscFeedback&) = delete;
  OscFeedback& operator=(const OscFeedback&) = delete;

  // Sends what changed since the last call.
  void observe(const ClipMatrix& matrix);
  // Sends /velmora/beat N when the whole beat N differs from the last sent.
  // Design note: N counts beats from the tempo's beat 0 (held within the
  // int range), so a surface shows the beat of the bar as N mod 4.
  void beat(int64_t wholeBeat);
  void send(const FeedbackMessage& message);

  struct Made {
    explicit Made() = default;
  };
  OscFeedback(Made, void* address);

 private:
  void* address_;  // lo_address
  PlayWatch watch_;
  int64_t lastBeat_ = INT64_MIN;
};
