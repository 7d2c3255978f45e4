#include "app/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

int pipeEnds[2] = {-1, -1};
bool requested = false;

extern "C" void onStopSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  // A full pipe already holds a request; nothing more is needed.
  [[maybe_unused]] const ssize_t ignored = write(pipeEnds[1], &byte, 1);
  errno = saved;
}

}  // namespace

bool installStopSignals() {
  if (pipeEnds[0] >= 0) return true;
  if (pipe2(pipeEnds, O_NONBLOCK | O_CLOEXEC) != 0) {
    pipeEnds[0] = pipeEnds[1] = -1;
    return false;
  }
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND: the next signal is not caught, so a run whose shutdown
  // hangs can still be ended.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  return true;
}

void ignoreWriteSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

int stopSignalFd() { return pipeEnds[0]; }

bool stopRequested() {
  if (pipeEnds[0] < 0) return requested;
  unsigned char bytes[16];
  while (read(pipeEnds[0], bytes, sizeof bytes) > 0) requested = true;
  return requested;
}
