// A second Link peer for the tests: joins the session and, line by line on
// standard input, sets its tempo ("bpm 133"), tells it ("tempo" answers
// "tempo 133.000"), tells its peers ("peers" answers "peers 1") or tells its
// beat at a time of Link's clock ("beat MICROS" answers "beat B"). Every
// tempo change the session makes is told unasked as "changed BPM".
#include <ableton/Link.hpp>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

int main() {
  ableton::Link link(100.0);
  std::mutex out;
  auto say = [&](const std::string& line) {
    std::lock_guard guard(out);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  link.setTempoCallback([&](double bpm) { say("changed " + std::to_string(bpm)); });
  link.enable(true);
  say("ready");
  for (std::string line; std::getline(std::cin, line);) {
    if (line.rfind("bpm ", 0) == 0) {
      auto state = link.captureAppSessionState();
      state.setTempo(std::stod(line.substr(4)), link.clock().micros());
      link.commitAppSessionState(state);
      say("set");
    } else if (line == "tempo") {
      char text[64];
      std::snprintf(text, sizeof text, "tempo %.3f", link.captureAppSessionState().tempo());
      say(text);
    } else if (line == "peers") {
      say("peers " + std::to_string(link.numPeers()));
    } else if (line.rfind("beat ", 0) == 0) {
      const std::chrono::microseconds at(std::stoll(line.substr(5)));
      char text[64];
      std::snprintf(text, sizeof text, "beat %.9f", link.captureAppSessionState().beatAtTime(at, 4));
      say(text);
    } else if (line == "quit") {
      break;
    }
  }
  link.enable(false);
  return 0;
}
