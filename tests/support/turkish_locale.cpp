/*
 * Finds a Turkish locale by trying names with setlocale, and when none is accepted has localedef
 * build one in a per-user temporary folder that a later run can reuse. The probe and ScopedLocale
 * both change the locale of the whole process and put the earlier one back.
 */
#include "turkish_locale.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "processes.h"

namespace testsupport {

namespace {

bool accepted(const char* name) {
  // Copied into a string, because the next setlocale call may overwrite the text the returned
  // pointer refers to.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  const bool ok = std::setlocale(LC_ALL, name) != nullptr;
  std::setlocale(LC_ALL, before.c_str());
  return ok;
}

}  // namespace

std::string turkishLocale(std::string& why) {
  for (const char* name : {"tr_TR.UTF-8", "tr_TR.utf8"})
    if (accepted(name)) return name;
  // Not generated on this system: made for this process from the locale
  // sources (Debian's locales package), which needs no root.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("velmora-locales-" + std::to_string(::getuid()));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string made = (dir / "tr_TR.UTF-8").string();
  if (!std::filesystem::exists(made) &&
      !run("localedef -i tr_TR -f UTF-8 '" + made + "' >/dev/null 2>&1")) {
    why = "no tr_TR.UTF-8 locale, and localedef could not make one (is the locales package installed?)";
    return {};
  }
  // Must come before the second probe: glibc searches the folder LOCPATH names, and child
  // processes inherit the setting.
  setenv("LOCPATH", dir.c_str(), 1);
  if (accepted("tr_TR.UTF-8")) return "tr_TR.UTF-8";
  why = "a tr_TR.UTF-8 locale was made in " + dir.string() + " but setlocale does not accept it";
  return {};
}

ScopedLocale::ScopedLocale(const std::string& name) : previous_(std::setlocale(LC_ALL, nullptr)) {
  std::setlocale(LC_ALL, name.c_str());
}

ScopedLocale::~ScopedLocale() { std::setlocale(LC_ALL, previous_.c_str()); }

}  // namespace testsupport
