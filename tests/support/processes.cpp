/*
 * Starts child processes and polls, against steady-clock deadlines, for their end or for a
 * condition. A pid from spawn goes to waitFor, which reaps the child once it has ended, and stop
 * goes from SIGTERM to SIGKILL through the same waitFor. XServer::start builds on these to find a
 * display that works, and useForQt exports its number, so it belongs after a successful start.
 */
#include "processes.h"

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport {

std::string quoted(const std::string& s) {
  std::string q = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped quote
  // and reopens it: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

void suppressThirdPartyLeaks(const char* suppressionsFile) {
  // The static's initializer runs once per process, so a later call with another file changes
  // nothing.
  static const bool done = [suppressionsFile] {
    std::string lsan = std::string("suppressions=") + suppressionsFile;
    if (const char* given = std::getenv("LSAN_OPTIONS")) lsan = std::string(given) + ":" + lsan;
    setenv("LSAN_OPTIONS", lsan.c_str(), 1);
    return true;
  }();
  (void)done;
}

using namespace std::chrono_literals;

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // posix_spawnp finds the end of the arguments by this null pointer.
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

std::optional<int> waitFor(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

void stop(pid_t pid) {
  // kill() takes -1 as every process it may signal and 0 as the caller's own group, so an XServer
  // that never started must not get that far.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!waitFor(pid, 3s)) {
    kill(pid, SIGKILL);
    waitFor(pid, 3s);
  }
}

std::optional<std::string> run(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  const int status = pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  if (status != 0) return std::nullopt;
  return out;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  // One last look, for a condition that came true during the final sleep.
  return condition();
}

void XServer::useForQt() const {
  setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
}

bool XServer::start(int firstDisplay, const std::vector<std::string>& screens) {
  if (!run("command -v Xvfb >/dev/null")) return false;
  for (int n = firstDisplay; n < firstDisplay + 40; ++n) {
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (std::filesystem::exists(lock) || std::filesystem::exists(socket)) continue;
    std::vector<std::string> argv{"Xvfb", ":" + std::to_string(n)};
    for (size_t i = 0; i < screens.size(); ++i) argv.insert(argv.end(), {"-screen", std::to_string(i), screens[i]});
    argv.insert(argv.end(), {"-nolisten", "tcp"});
    pid = spawn(argv);
    if (pid <= 0) return false;
    // The socket alone could belong to another server that took the number meanwhile, so our Xvfb
    // must also still be running 100 ms later.
    if (eventually([&] { return std::filesystem::exists(socket); }, 5s) && !waitFor(pid, 100ms)) {
      display = n;
      return true;
    }
    stop(pid);
    pid = -1;
  }
  return false;
}

}  // namespace testsupport
