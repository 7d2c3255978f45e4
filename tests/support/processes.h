#pragma once
// Running the real program and its helpers from end-to-end tests: child
// processes, shell commands, waiting for a condition, and an X server of the
// test's own.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// Starts argv[0] (looked up on PATH) with the test's environment; -1 on failure.
pid_t spawn(const std::vector<std::string>& argv);
// The exit code (128 + signal for a killed process) once it ended within the limit.
std::optional<int> waitFor(pid_t pid, std::chrono::milliseconds limit);
// SIGTERM, then SIGKILL if it does not end within three seconds.
void stop(pid_t pid);
// The output of a shell command, trimmed; none when the command failed.
std::optional<std::string> run(const std::string& command);
// The text as one shell word, in single quotes.
std::string quoted(const std::string& s);
// Adds the suppression file to LeakSanitizer's options, once, for this process
// and what it starts: a program built with the sanitizer then fails on its own
// leaks only, not on those of the system libraries under it.
void suppressThirdPartyLeaks(const char* suppressionsFile);
// Polls the condition until it holds or the limit passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Xvfb on the first free display from firstDisplay on; stopped with the object.
struct XServer {
  pid_t pid = -1;
  int display = -1;
  // One X screen per size given ("800x600x24"), numbered from 0.
  bool start(int firstDisplay, const std::vector<std::string>& screens = {"800x600x24"});
  // Points this process (and what it starts) at the server, on Qt's X11 platform.
  void useForQt() const;
  ~XServer() { stop(pid); }
};

}  // namespace testsupport
