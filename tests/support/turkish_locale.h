#pragma once
// A Turkish locale for the tests of locale-independent text handling: there
// "i" upper-cases to a dotted capital that is no ASCII letter, so a case
// mapping that follows the locale shows.
#include <string>

namespace testsupport {

// The name of a Turkish UTF-8 locale that setlocale accepts, made with
// localedef into a folder of the test's own (through LOCPATH) when the system
// has none; empty, with the reason in why, when none can be had.
std::string turkishLocale(std::string& why);

// Runs the process in the locale until the object goes, then puts the
// previous one back.
class ScopedLocale {
 public:
  explicit ScopedLocale(const std::string& name);
  ~ScopedLocale();
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  std::string previous_;
};

}  // namespace testsupport
