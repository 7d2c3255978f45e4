#include "headless/script_event.h"

#include "app/absolute_path.h"
#include "app/stop_signals.h"
#include "headless/path_text.h"
#include "tempo/tempo_model.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <sstream>

namespace {

// What the reader refuses with a line number: anything that is not exactly one
// known kind with well-formed values.
struct LineError {
  std::string what;
};

bool isWholeNumber(const QJsonValue& v, double lo, double hi) {
  if (!v.isDouble()) return false;
  const double d = v.toDouble();
  return d >= lo && d <= hi && d == static_cast<double>(static_cast<int64_t>(d));
}

int intOf(const QJsonObject& o, const char* key, double lo, double hi) {
  const QJsonValue v = o.value(key);
  if (!isWholeNumber(v, lo, hi))
    throw LineError{std::string("\"") + key + "\" must be a whole number from " +
                    std::to_string(static_cast<long long>(lo)) + " to " +
                    std::to_string(static_cast<long long>(hi))};
  return static_cast<int>(v.toDouble());
}

std::string stringOf(const QJsonValue& v, const char* key) {
  if (!v.isString() || v.toString().isEmpty())
    throw LineError{std::string("\"") + key + "\" must be a non-empty text"};
  return v.toString().toStdString();
}

// A path: a text, or {"hex": "..."} with the path's bytes in hexadecimal for
// a path that is not valid UTF-8 (any path may be written so).
std::string pathOf(const QJsonValue& v, const char* key) {
  if (v.isObject()) {
    const QJsonObject h = v.toObject();
    const std::optional<std::string> bytes =
        h.size() == 1 && h.value("hex").isString() ? bytesOfHex(h.value("hex").toString().toStdString()) : std::nullopt;
    if (!bytes || bytes->empty() || bytes->find('\0') != std::string::npos)
      throw LineError{std::string("\"") + key + "\" must be a non-empty text or {\"hex\": its bytes in hexadecimal}"};
    return *bytes;
  }
  return stringOf(v, key);
}

std::string exactNumber(double d) {
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return ec == std::errc() ? std::string(buf, end) : "0";
}

QJsonValue pathValue(const std::string& path) {
  if (isValidUtf8(path)) return QString::fromStdString(path);
  return QJsonObject{{"hex", QString::fromStdString(hexOf(path))}};
}

ScriptEvent parseLine(const QJsonObject& o) {
  static const char* const kinds[] = {"key", "fkey", "click", "drop", "folder", "menu",
                                      "paint", "shot", "preview", "canvas", "state", "midi", "osc", "keymap", "tempo"};
  ScriptEvent e;
  if (!o.contains("t")) throw LineError{"missing \"t\""};
  e.t = static_cast<uint32_t>(intOf(o, "t", 0, 2147483647.0));

  int found = 0;
  for (const char* k : kinds) found += o.contains(k);
  if (found != 1) throw LineError{"a line holds exactly one of key, fkey, click, drop, folder, menu, paint, shot, preview, canvas, state, midi, osc, keymap, tempo"};
  const size_t allowed = o.contains("key") ? 3u : 2u;
  if (static_cast<size_t>(o.size()) != allowed) throw LineError{"unexpected fields"};

  if (o.contains("key")) {
    e.kind = ScriptEvent::Kind::Key;
    e.scan = intOf(o, "key", 1, 255);
    if (!o.value("down").isBool()) throw LineError{"\"down\" must be true or false"};
    e.down = o.value("down").toBool();
  } else if (o.contains("fkey")) {
    e.kind = ScriptEvent::Kind::FKey;
    e.fkey = intOf(o, "fkey", 1, 12);
  } else if (o.contains("click")) {
    e.kind = ScriptEvent::Kind::Click;
    const QJsonArray a = o.value("click").toArray();
    if (!o.value("click").isArray() || a.size() != 2 || !isWholeNumber(a[0], -32768, 32767) ||
        !isWholeNumber(a[1], -32768, 32767))
      throw LineError{"\"click\" must be [x, y]"};
    e.x = static_cast<int>(a[0].toDouble());
    e.y = static_cast<int>(a[1].toDouble());
  } else if (o.contains("drop")) {
    e.kind = ScriptEvent::Kind::Drop;
    if (!o.value("drop").isArray()) throw LineError{"\"drop\" must be a list of paths"};
    for (const QJsonValue& v : o.value("drop").toArray()) e.paths.push_back(absolutePathOf(pathOf(v, "drop")));
  } else if (o.contains("keymap")) {
    e.kind = ScriptEvent::Kind::KeyMap;
    e.paths.push_back(absolutePathOf(pathOf(o.value("keymap"), "keymap")));
  } else if (o.contains("folder")) {
    e.kind = ScriptEvent::Kind::Folder;
    const QJsonObject f = o.value("folder").toObject();
    if (!o.value("folder").isObject() || f.size() != 2 || !f.contains("path"))
      throw LineError{"\"folder\" must be {\"row\": 0..2, \"path\": text or null}"};
    e.row = intOf(f, "row", 0, 2);
    if (!f.value("path").isNull()) e.folder = absolutePathOf(pathOf(f.value("path"), "path"));
  } else if (o.contains("menu")) {
    e.kind = ScriptEvent::Kind::Menu;
    e.menu = intOf(o, "menu", 0, 65535);
  } else if (o.contains("midi")) {
    e.kind = ScriptEvent::Kind::Midi;
    const QJsonArray a = o.value("midi").toArray();
    // One channel message: a status byte and up to two data bytes.
    bool good = o.value("midi").isArray() && a.size() >= 1 && a.size() <= 3 && isWholeNumber(a[0], 128, 255);
    for (qsizetype i = 1; good && i < a.size(); ++i) good = isWholeNumber(a[i], 0, 127);
    if (!good) throw LineError{"\"midi\" must be [status 128..255, data 0..127 ...], one to three bytes"};
    for (const QJsonValue& v : a) e.numbers.push_back(static_cast<int>(v.toDouble()));
  } else if (o.contains("osc")) {
    e.kind = ScriptEvent::Kind::Osc;
    const QJsonArray a = o.value("osc").toArray();
    bool good = o.value("osc").isArray() && !a.isEmpty() && a[0].isString() && a[0].toString().startsWith('/');
    for (qsizetype i = 1; good && i < a.size(); ++i) good = isWholeNumber(a[i], -2147483648.0, 2147483647.0);
    if (!good) throw LineError{"\"osc\" must be [\"/address\", whole numbers ...]"};
    e.address = a[0].toString().toStdString();
    for (qsizetype i = 1; i < a.size(); ++i) e.numbers.push_back(static_cast<int>(a[i].toDouble()));
  } else if (o.contains("tempo")) {
    e.kind = ScriptEvent::Kind::Tempo;
    const QJsonObject t = o.value("tempo").toObject();
    const QJsonValue bpm = t.value("bpm"), beat = t.value("beat"), source = t.value("source");
    const bool good = o.value("tempo").isObject() && bpm.isDouble() && bpm.toDouble() >= kMinBpm &&
                      bpm.toDouble() <= kMaxBpm && beat.isDouble() && std::isfinite(beat.toDouble()) &&
                      std::abs(beat.toDouble()) < 1e12 && t.size() == (t.contains("source") ? 3 : 2) &&
                      (!t.contains("source") ||
                       (source.isString() && tempoSourceNamed(source.toString().toStdString())));
    if (!good)
      throw LineError{"\"tempo\" must be {\"bpm\": 20..999, \"beat\": a number, \"source\": start, bpm, tap, midi, link or osc}"};
    e.bpm = bpm.toDouble();
    e.beat = beat.toDouble();
    e.source = source.toString().toStdString();
  } else if (o.contains("paint")) {
    e.kind = ScriptEvent::Kind::Paint;
    if (o.value("paint") != QJsonValue(true)) throw LineError{"\"paint\" must be true"};
  } else {
    const char* key = o.contains("shot")      ? "shot"
                      : o.contains("preview") ? "preview"
                      : o.contains("canvas")  ? "canvas"
                                              : "state";
    e.kind = o.contains("shot")      ? ScriptEvent::Kind::Shot
             : o.contains("preview") ? ScriptEvent::Kind::Preview
             : o.contains("canvas")  ? ScriptEvent::Kind::Canvas
                                     : ScriptEvent::Kind::State;
    e.output = pathOf(o.value(key), key);
  }
  return e;
}

}  // namespace

EventsFile parseEvents(const std::string& text, const std::string& name) {
  EventsFile file;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  uint32_t lastT = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &perr);
    try {
      if (perr.error != QJsonParseError::NoError || !doc.isObject())
        throw LineError{"not a JSON object" +
                        (perr.error != QJsonParseError::NoError ? ": " + perr.errorString().toStdString() : "")};
      ScriptEvent e = parseLine(doc.object());
      if (e.t < lastT) throw LineError{"\"t\" goes back in time"};
      lastT = e.t;
      file.events.push_back(std::move(e));
    } catch (const LineError& err) {
      file.events.clear();
      file.error = name + ":" + std::to_string(number) + ": " + err.what;
      return file;
    }
  }
  return file;
}

namespace {

// Waits until the pipe can be read (or has no writer any more); false when a
// stop signal came first.
bool awaitPipe(int fd) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopSignalFd(), POLLIN, 0}};
    const int n = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;  // the read that follows says what is wrong
    if (fds[1].fd >= 0 && (fds[1].revents & POLLIN)) return false;
    if (fds[0].revents) return true;
  }
}

}  // namespace

EventsFile readEventsFile(const std::string& path) {
  EventsFile f;
  auto fail = [&](int line, const std::string& what) {
    f.events.clear();
    f.error = path + ":" + std::to_string(line) + ": " + what;
    return f;
  };
  // Design note: an events file is read whole before the run, so it is
  // bounded: kMaxEventsBytes in all and kMaxEventsLine a line, with a clear
  // error past either (a device such as /dev/zero otherwise reads until the
  // memory runs out). Pipes and FIFOs are read as files are, but opened
  // without waiting for a writer, and while one is awaited a stop signal ends
  // the wait (and the run, as a file that cannot be read).
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(0, "cannot be read");
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(0, "cannot be read");
  }
  const bool pipe = S_ISFIFO(st.st_mode);
  std::string text;
  size_t lineStart = 0;
  int lines = 1;
  char buf[65536];
  for (;;) {
    // A FIFO no writer has opened yet would read as ended: it is read once
    // there is something to read or its writer has closed it.
    if (pipe && !awaitPipe(fd)) {
      ::close(fd);
      return fail(0, "a stop signal came while it was awaited");
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || (errno == EAGAIN && pipe))) continue;
    if (n < 0) {
      ::close(fd);
      return fail(0, "cannot be read");
    }
    if (n == 0) break;
    const size_t from = text.size();
    text.append(buf, static_cast<size_t>(n));
    for (size_t i = from; i < text.size(); ++i) {
      if (text[i] != '\n') continue;
      lineStart = i + 1;
      ++lines;
    }
    if (text.size() - lineStart > kMaxEventsLine) {
      ::close(fd);
      return fail(lines, "a line longer than 1 MB");
    }
    if (text.size() > kMaxEventsBytes) {
      ::close(fd);
      return fail(0, "longer than 64 MB");
    }
  }
  ::close(fd);
  return parseEvents(text, path);
}

std::string formatEvent(const ScriptEvent& e) {
  QJsonObject o;
  // Design note: the recorder writes each path as a text when it is valid
  // UTF-8 and as {"hex": ...} otherwise, so that a replay names the very
  // bytes recorded.
  auto text = [](const std::string& s) { return pathValue(s); };
  switch (e.kind) {
    case ScriptEvent::Kind::Key:
      // Written by hand, so that the key comes before its direction.
      return "{\"t\":" + std::to_string(e.t) + ",\"key\":" + std::to_string(e.scan) +
             ",\"down\":" + (e.down ? "true" : "false") + "}";
    case ScriptEvent::Kind::FKey: o["fkey"] = e.fkey; break;
    case ScriptEvent::Kind::Click: o["click"] = QJsonArray{e.x, e.y}; break;
    case ScriptEvent::Kind::Drop: {
      QJsonArray a;
      for (const std::string& p : e.paths) a.append(text(p));
      o["drop"] = a;
      break;
    }
    case ScriptEvent::Kind::KeyMap: o["keymap"] = text(e.paths.empty() ? std::string() : e.paths.front()); break;
    case ScriptEvent::Kind::Folder:
      o["folder"] = QJsonObject{{"row", e.row}, {"path", e.folder ? text(*e.folder) : QJsonValue()}};
      break;
    case ScriptEvent::Kind::Menu: o["menu"] = e.menu; break;
    case ScriptEvent::Kind::Paint: o["paint"] = true; break;
    case ScriptEvent::Kind::Shot: o["shot"] = text(e.output); break;
    case ScriptEvent::Kind::Preview: o["preview"] = text(e.output); break;
    case ScriptEvent::Kind::Canvas: o["canvas"] = text(e.output); break;
    case ScriptEvent::Kind::State: o["state"] = text(e.output); break;
    case ScriptEvent::Kind::Midi: {
      QJsonArray a;
      for (int b : e.numbers) a.append(b);
      o["midi"] = a;
      break;
    }
    case ScriptEvent::Kind::Osc: {
      QJsonArray a{text(e.address)};
      for (int n : e.numbers) a.append(n);
      o["osc"] = a;
      break;
    }
    case ScriptEvent::Kind::Tempo: {
      // Written by hand in the shortest form that reads back as the same
      // double, so that a replay computes the very beats recorded.
      std::string line = "{\"t\":" + std::to_string(e.t) + ",\"tempo\":{\"bpm\":" + exactNumber(e.bpm) +
                         ",\"beat\":" + exactNumber(e.beat);
      if (!e.source.empty()) line += ",\"source\":\"" + e.source + "\"";
      return line + "}}";
    }
  }
  // "t" leads, as in the files people write; the rest in the JSON writer's order.
  const std::string rest = QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
  return "{\"t\":" + std::to_string(e.t) + "," + rest.substr(1);
}
