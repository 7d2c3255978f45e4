/*
 * Keeps a performer's choices between runs as an INI file in a per-user folder found from the
 * environment. Reading and writing share the same key strings, so a key renamed on one side alone
 * loses its value. Callers pass the folder in; with an empty one, reading gives the defaults and
 * writing reports failure.
 */
#include "window/saved_settings.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

QString text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string bytes(const QString& s) { return s.toUtf8().toStdString(); }

}  // namespace

std::string settingsFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A variable set to an empty string counts as unset, so the search goes on to HOME.
  if (config && *config) return std::string(config) + "/velmora";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.config/velmora";
  return {};
}

std::string settingsFile(const std::string& folder) { return folder + "/velmora.conf"; }
std::string savedMidiMapFile(const std::string& folder) { return folder + "/velmora.midimap"; }

// Design note: the file is read and written by path in the INI format, so it
// lies where the folder says whatever Qt's own idea of the config location,
// and a test that sets XDG_CONFIG_HOME keeps it away from the user's.
SavedSettings readSettings(const std::string& folder) {
  SavedSettings s;
  if (folder.empty() || !std::filesystem::exists(settingsFile(folder))) return s;
  QSettings q(text(settingsFile(folder)), QSettings::IniFormat);
  s.outputOpen = q.value("output/open", false).toBool();
  s.outputFullScreen = q.value("output/fullscreen", false).toBool();
  s.outputScreen = bytes(q.value("output/screen").toString());
  s.fit = outputFitNamed(bytes(q.value("output/fit").toString()));
  s.filter = outputFilterNamed(bytes(q.value("output/filter").toString()));
  // Asking contains() first keeps a stored empty string apart from a missing key, which leaves the
  // field unset.
  if (q.contains("midi/port")) s.midiPort = bytes(q.value("midi/port").toString());
  bool ok = false;
  const int port = q.value("osc/port").toInt(&ok);
  // A missing key, "abc", 0 or 70000 all leave oscPort unset.
  if (ok && port >= 1 && port <= 65535) s.oscPort = port;
  if (q.contains("osc/feedback")) s.oscFeedback = bytes(q.value("osc/feedback").toString());
  for (const QString& p : q.value("keymaps/recent").toStringList())
    if (!p.isEmpty() && s.recentKeyMaps.size() < kRecentKeyMaps) s.recentKeyMaps.push_back(bytes(p));
  return s;
}

bool writeSettings(const std::string& folder, const SavedSettings& s) {
  if (folder.empty()) return false;
  std::error_code ec;
  // With ec this does not throw on a file system error; a folder that can't be written shows up in
  // q.status() below.
  std::filesystem::create_directories(folder, ec);
  QSettings q(text(settingsFile(folder)), QSettings::IniFormat);
  // Without this, an optional that is now unset would keep its old value in the file.
  q.clear();
  q.setValue("output/open", s.outputOpen);
  q.setValue("output/fullscreen", s.outputFullScreen);
  q.setValue("output/screen", text(s.outputScreen));
  if (s.fit) q.setValue("output/fit", QString::fromLatin1(nameOf(*s.fit)));
  if (s.filter) q.setValue("output/filter", QString::fromLatin1(nameOf(*s.filter)));
  if (s.midiPort) q.setValue("midi/port", text(*s.midiPort));
  if (s.oscPort) q.setValue("osc/port", *s.oscPort);
  if (s.oscFeedback) q.setValue("osc/feedback", text(*s.oscFeedback));
  QStringList recent;
  for (const std::string& p : s.recentKeyMaps) recent << text(p);
  q.setValue("keymaps/recent", recent);
  // Writes now, so that status() covers the file access too.
  q.sync();
  return q.status() == QSettings::NoError;
}

void rememberKeyMap(std::vector<std::string>& recent, const std::string& path) {
  // Erasing first moves a known path instead of doubling it: a, b, c with b gives b, a, c. The
  // path must not refer to an element of recent, as the erase shifts them.
  std::erase(recent, path);
  recent.insert(recent.begin(), path);
  if (recent.size() > kRecentKeyMaps) recent.resize(kRecentKeyMaps);
}
