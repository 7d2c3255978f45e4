/*
 * Listens on a UDP socket and turns OSC datagrams into controller actions. open binds the socket
 * and starts a thread in serve, which hands each datagram to packet; bundle takes nested elements
 * apart recursively, and message decodes one, has the translator turn it into actions and delivers
 * them to the controller input. Each message adds to one of the atomic counters, which counts
 * reads from any thread. The scratch vectors and the translator are used without a lock, so packet
 * must not run on two threads at once.
 */
#include "controllers/osc_input.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <lo/lo.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "controllers/controller_input.h"

namespace {

// A UDP datagram holds at most this much.
constexpr size_t kMaxPacket = 65536;
// Bundles inside bundles deeper than this are taken for malformed.
constexpr int kMaxBundleDepth = 8;

// NaN becomes 0 and the range is clamped before the cast, because casting NaN or an out-of-range
// double to int is undefined. Halves round away from zero: 2.5 gives 3, -2.5 gives -3, and 1e12
// gives 2147483647.
int clampToInt(double d) {
  if (std::isnan(d)) return 0;
  d = std::round(d);
  d = std::clamp(d, static_cast<double>(std::numeric_limits<int>::min()),
                 static_cast<double>(std::numeric_limits<int>::max()));
  return static_cast<int>(d);
}

uint32_t bigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

// On false, out still holds the numbers before the refused argument; an empty list is true with
// out empty.
bool oscReals(const char* types, void* const* argv, int argc, std::vector<double>& out) {
  out.clear();
  // liblo's arguments sit in the message at 4-byte steps, so an 8-byte one
  // may be misaligned for its type: each is copied out, never read in place.
  auto read = [&](int i, auto value) {
    std::memcpy(&value, argv[i], sizeof value);
    return value;
  };
  for (int i = 0; i < argc; ++i) {
    switch (types[i]) {
      case LO_INT32: out.push_back(read(i, int32_t{})); break;
      case LO_INT64: out.push_back(static_cast<double>(read(i, int64_t{}))); break;
      case LO_FLOAT: out.push_back(read(i, float{})); break;
      case LO_DOUBLE: out.push_back(read(i, double{})); break;
      default: return false;
    }
  }
  return true;
}

void roundedNumbers(const std::vector<double>& reals, std::vector<int>& out) {
  out.clear();
  for (double d : reals) out.push_back(clampToInt(d));
}

bool oscNumbers(const char* types, void* const* argv, int argc, std::vector<int>& out) {
  std::vector<double> reals;
  out.clear();
  if (!oscReals(types, argv, argc, reals)) return false;
  roundedNumbers(reals, out);
  return true;
}

std::unique_ptr<OscInput> OscInput::open(int port, bool anyAddress, ControllerInput& input, ControllerLog* log,
                                         std::string& error) {
  const std::string where = std::string(anyAddress ? "0.0.0.0" : "127.0.0.1") + ":" + std::to_string(port);
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    error = "OSC port " + where + ": " + std::strerror(errno);
    return nullptr;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // Design note: without --osc-any only this machine's programs reach the
  // port; a performance is not opened to the network by default.
  addr.sin_addr.s_addr = htonl(anyAddress ? INADDR_ANY : INADDR_LOOPBACK);
  // The range test comes before bind because the cast to uint16_t above wraps: 65536 would become
  // 0 and bind to any free port.
  if (port < 0 || port > 65535 || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error = "OSC port " + where + " cannot be bound: " + (port < 0 || port > 65535 ? "no such port" : std::strerror(errno));
    ::close(s);
    return nullptr;
  }
  // With port 0 the kernel picks the port, so the bound one is read back for port().
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    error = "OSC port " + where + ": " + std::strerror(errno);
    ::close(s);
    return nullptr;
  }
  auto osc = std::make_unique<OscInput>(Made{}, s, wake, ntohs(addr.sin_port), input, log);
  // Started only once the object is fully built, since serve uses its members; the raw pointer
  // stays good because the destructor joins the thread.
  osc->server_ = std::thread([o = osc.get()] { o->serve(); });
  return osc;
}

OscInput::OscInput(Made, int socket, int wake, int port, ControllerInput& input, ControllerLog* log)
    : socket_(socket), wake_(wake), port_(port), input_(input), log_(log) {}

OscInput::~OscInput() {
  const uint64_t one = 1;
  // The write makes wake_ readable, which ends the poll in serve. The join must come before the
  // closes, or the thread could poll descriptors already closed or reused.
  [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
  if (server_.joinable()) server_.join();
  ::close(socket_);
  ::close(wake_);
}

OscInput::Counts OscInput::counts() const {
  Counts c;
  c.handled = handled_.load();
  c.malformed = malformed_.load();
  c.wrongTypes = wrongTypes_.load();
  c.badArguments = badArguments_.load();
  c.unknown = unknown_.load();
  return c;
}

void OscInput::serve() {
  std::vector<uint8_t> buffer(kMaxPacket);
  pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the socket so that steady traffic cannot delay the shutdown.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    // poll can report a datagram that the kernel then drops, for a bad checksum say; a blocking
    // recv would hang here, and the destructor's join with it.
    const ssize_t n = ::recv(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0) continue;
    packet(buffer.data(), static_cast<size_t>(n));
  }
}

void OscInput::packet(uint8_t* data, size_t size) {
  if (size >= 8 && std::memcmp(data, "#bundle", 8) == 0) bundle(data, size, 0);
  else message(data, size);
}

// Elements already handled stay handled when a later one is malformed, and a bad nested bundle
// does not stop the outer one.
void OscInput::bundle(uint8_t* data, size_t size, int depth) {
  // "#bundle\0", an 8-byte time tag, then elements of a 4-byte size and that
  // many bytes, each a message or a bundle.
  if (depth >= kMaxBundleDepth || size < 16) {
    malformed_.fetch_add(1);
    return;
  }
  size_t at = 16;
  while (at < size) {
    if (size - at < 4) {
      malformed_.fetch_add(1);
      return;
    }
    const uint32_t length = bigEndian32(data + at);
    at += 4;
    // at never passes size, so the subtraction cannot wrap. In a 28-byte bundle, at is 20 after
    // the first size; a length of 8 just fits, and at then reaches 28 and ends the loop.
    if (length > size - at || length % 4 != 0) {
      malformed_.fetch_add(1);
      return;
    }
    uint8_t* element = data + at;
    if (length >= 8 && std::memcmp(element, "#bundle", 8) == 0) bundle(element, length, depth + 1);
    else message(element, length);
    at += length;
  }
}

void OscInput::message(uint8_t* data, size_t size) {
  int result = 0;
  lo_message m = size > 0 ? lo_message_deserialise(data, size, &result) : nullptr;
  if (!m) {
    malformed_.fetch_add(1);
    return;
  }
  // A message that deserialised starts with its address, a whole string.
  const std::string address(reinterpret_cast<const char*>(data));
  const bool numbers = oscReals(lo_message_get_types(m), reinterpret_cast<void* const*>(lo_message_get_argv(m)),
                                lo_message_get_argc(m), exact_);
  if (numbers) roundedNumbers(exact_, args_);
  lo_message_free(m);
  if (!numbers) {
    wrongTypes_.fetch_add(1);
    return;
  }
  actions_.clear();
  switch (translator_.translate(address, args_, actions_, exact_)) {
    case OscTranslator::Result::Done: {
      handled_.fetch_add(1);
      // deliver stands before taken in the && so that every action is tried even after one returns
      // false.
      bool taken = true;
      for (const ControllerAction& a : actions_) taken = input_.deliver(a) && taken;
      // As for MIDI, only what reached the performance is recorded.
      if (log_ && taken) log_->oscMessage(address, args_);
      break;
    }
    case OscTranslator::Result::Unknown: unknown_.fetch_add(1); break;
    case OscTranslator::Result::BadArguments: badArguments_.fetch_add(1); break;
  }
}
