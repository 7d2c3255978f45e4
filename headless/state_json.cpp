/*
 * Builds the state dump by appending to one string, with keys in a fixed order and no line breaks
 * outside the escaped text. Paths, labels and the tempo source pass through jsonString, which
 * keeps quotes and stray bytes from breaking the syntax. Separators are written by hand, so a
 * field added here must bring its own comma.
 */
#include "headless/state_json.h"

#include <cstdio>

#include "headless/path_text.h"
#include "matrix/clip_matrix.h"

namespace {

std::string escaped(unsigned value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", value);
  return buf;
}

const char* flag(bool b) { return b ? "1" : "0"; }

// A path as "path", and when it is not valid UTF-8 its exact bytes as
// "pathHex" beside it.
std::string pathFields(const std::string& path) {
  std::string j = "\"path\":" + jsonString(path);
  if (!isValidUtf8(path)) j += ",\"pathHex\":\"" + hexOf(path) + "\"";
  return j;
}

}  // namespace

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t n = utf8SequenceLength(s, i);
    // Only one byte is consumed, so a valid sequence starting right after a stray byte is still
    // recognised.
    if (n == 0) {
      out += escaped(c);
      ++i;
    } else if (n > 1) {
      out.append(s, i, n);
      i += n;
    } else {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
          // JSON allows no raw control characters below 0x20 inside a string.
          if (c < 0x20) out += escaped(c);
          else out += static_cast<char>(c);
      }
      ++i;
    }
  }
  return out + "\"";
}

std::string stateJson(const ClipMatrix& m, const PanelStateView& panel) {
  std::string j = "{";
  j += "\"bank\":" + std::to_string(m.currentBank);
  j += ",\"blendMode\":" + std::to_string(m.blendMode);
  j += ",\"mixLevel\":" + std::to_string(m.mixLevel);
  j += ",\"blackout\":" + std::string(m.blackout ? "1" : "0");
  j += ",\"masterLevel\":" + std::to_string(m.masterLevel);
  j += ",\"effects\":[";
  for (int i = 0; i < m.effectCount; ++i) {
    if (i) j += ",";
    j += std::to_string(m.effectKeys[static_cast<size_t>(i)]);
  }
  j += "],\"layerCount\":" + std::to_string(panel.layerCount);
  j += ",\"channels\":[";
  for (int c = 0; c < kChannels; ++c) {
    if (c) j += ",";
    const ClipSlot* s = m.channelClip[static_cast<size_t>(c)];
    if (!s) {
      // The null holds the channel's place, so the array index stays the channel number.
      j += "null";
      continue;
    }
    // Bank and scan code come from the clip's own tag, not from the bank on screen.
    j += "{\"bank\":" + std::to_string(bankOfTag(s->keyTag)) + ",\"scan\":" + std::to_string(scanOfTag(s->keyTag)) +
         ",\"playState\":" + std::to_string(static_cast<int>(s->playState)) + "," + pathFields(s->path) + "}";
  }
  j += "],\"loopSwitch\":[";
  for (int r = 0; r < 3; ++r) {
    if (r) j += ",";
    j += flag(panel.loopSwitch[static_cast<size_t>(r)]);
  }
  j += "],\"rowLabel\":[";
  for (int r = 0; r < 3; ++r) {
    if (r) j += ",";
    j += jsonString(panel.rowLabel[static_cast<size_t>(r)]);
  }
  j += "],\"rowLabels\":[";
  for (size_t b = 0; b < panel.rowLabels.size(); ++b) {
    j += b ? ",[" : "[";
    for (size_t r = 0; r < 3; ++r) j += (r ? "," : "") + jsonString(panel.rowLabels[b][r]);
    j += "]";
  }
  j += "],\"showMonitors\":";
  j += flag(panel.showMonitors);
  j += ",\"canvas\":[" + std::to_string(panel.canvasWidth) + "," + std::to_string(panel.canvasHeight) + "]";
  if (panel.tempo) {
    char tempo[128];
    std::snprintf(tempo, sizeof tempo, ",\"tempo\":{\"bpm\":%.3f,\"beat\":%.3f,\"source\":", panel.tempo->bpm,
                  panel.tempo->beat);
    j += tempo + jsonString(panel.tempo->source) + "}";
  }
  j += ",\"slots\":[";
  // Keys without a loaded clip are skipped, so the loop indexes cannot tell whether a comma is
  // due.
  bool first = true;
  for (int b = 0; b < kBanks; ++b) {
    for (int scan = 0; scan < kScanCodes; ++scan) {
      const ClipSlot* s = m.slotAt(b, scan);
      if (!s || !s->loaded) continue;
      j += first ? "" : ",";
      first = false;
      // Here loops and latched are 1 or 0, while thumbnail is true or false.
      j += "{\"bank\":" + std::to_string(b) + ",\"scan\":" + std::to_string(scan) + "," + pathFields(s->path) +
           ",\"loops\":" + flag(s->loops) + ",\"latched\":" + flag(s->latched) +
           ",\"thumbnail\":" + (s->thumbnail ? "true" : "false") + "}";
    }
  }
  j += "]}";
  return j;
}
