#include "controllers/osc_feedback.h"

#include <netdb.h>
#include <sys/socket.h>

#include <lo/lo.h>
#include <algorithm>
#include <climits>

#include "matrix/clip_matrix.h"

std::vector<FeedbackMessage> PlayWatch::changes(const ClipMatrix& matrix) {
  std::vector<FeedbackMessage> out;
  // The bank first, so that a surface shows the bank before it lights the
  // pads of that bank's keys.
  if (matrix.currentBank != bank_) {
    bank_ = matrix.currentBank;
    out.push_back({"/velmora/bank", {bank_}});
  }
  for (int c = 0; c < kChannels; ++c) {
    const ClipSlot* slot = matrix.channelClip[static_cast<size_t>(c)];
    const bool playing = slot != nullptr;
    const uint32_t tag = playing ? slot->keyTag : 0;
    if (playing == playing_[static_cast<size_t>(c)] && tag == tags_[static_cast<size_t>(c)]) continue;
    // A quiet channel names the bank of the clip that stopped, so the pad
    // that goes dark is known.
    const uint32_t bankTag = playing ? tag : tags_[static_cast<size_t>(c)];
    playing_[static_cast<size_t>(c)] = playing;
    tags_[static_cast<size_t>(c)] = tag;
    out.push_back({"/velmora/playing", {c, playing ? scanOfTag(tag) : 0, bankOfTag(bankTag)}});
  }
  return out;
}

std::unique_ptr<OscFeedback> OscFeedback::open(const std::string& hostPort, std::string& error) {
  const size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == hostPort.size()) {
    error = "--osc-feedback takes HOST:PORT, not " + hostPort;
    return nullptr;
  }
  const std::string host = hostPort.substr(0, colon);
  const std::string port = hostPort.substr(colon + 1);
  // Resolved here rather than at the first send, which runs on the tick.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
    error = "--osc-feedback " + hostPort + ": cannot be resolved";
    return nullptr;
  }
  char numericHost[NI_MAXHOST];
  char numericPort[NI_MAXSERV];
  const int named = getnameinfo(found->ai_addr, found->ai_addrlen, numericHost, sizeof numericHost, numericPort,
                                sizeof numericPort, NI_NUMERICHOST | NI_NUMERICSERV);
  freeaddrinfo(found);
  lo_address address = named == 0 ? lo_address_new(numericHost, numericPort) : nullptr;
  if (!address) {
    error = "--osc-feedback " + hostPort + ": cannot be resolved";
    return nullptr;
  }
  return std::make_unique<OscFeedback>(Made{}, address);
}

OscFeedback::OscFeedback(Made, void* address) : address_(address) {}

OscFeedback::~OscFeedback() { lo_address_free(static_cast<lo_address>(address_)); }

void OscFeedback::observe(const ClipMatrix& matrix) {
  for (const FeedbackMessage& m : watch_.changes(matrix)) send(m);
}

void OscFeedback::beat(int64_t wholeBeat) {
  if (wholeBeat == lastBeat_) return;
  lastBeat_ = wholeBeat;
  const int64_t shown = std::clamp<int64_t>(wholeBeat, INT32_MIN, INT32_MAX);
  send({"/velmora/beat", {static_cast<int>(shown)}});
}

void OscFeedback::send(const FeedbackMessage& message) {
  lo_message m = lo_message_new();
  if (!m) return;
  for (int a : message.args) lo_message_add_int32(m, a);
  // A surface that is not listening costs nothing: the datagram is lost.
  lo_send_message(static_cast<lo_address>(address_), message.address.c_str(), m);
  lo_message_free(m);
}
