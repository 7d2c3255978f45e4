/*
 * Tests the JSON view of the show's state: stateJson combines a ClipMatrix with the panel's
 * values, and jsonString quotes raw bytes. Clips are put straight into the matrix's slots, keys
 * are pressed with keyDown, and the result is read back with Qt's own parser, so the text must be
 * valid JSON as well as hold the right values. Paths may be any bytes, so those that are not UTF-8
 * need a second, exact form.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "headless/state_json.h"
#include "matrix/clip_matrix.h"

namespace {

// A parse error is recorded and an empty object returned, so the caller's checks fail too instead
// of stopping here.
QJsonObject parse(const std::string& json) {
  QJsonParseError err;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &err);
  EXPECT_EQ(err.error, QJsonParseError::NoError) << json;
  return doc.object();
}

// The matrix takes ownership of the new slot, and whatever held that bank and scan code before is
// destroyed.
void placeClip(ClipMatrix& m, int bank, int scan, const std::string& path) {
  auto slot = std::make_unique<ClipSlot>();
  slot->loaded = true;
  slot->path = path;  // applyState finds no kind set, so nothing opens
  m.slots[static_cast<size_t>(bank)][static_cast<size_t>(scan)] = std::move(slot);
}

}  // namespace

TEST(StateJson, ShowsMatrixChannelsAndSlots) {
  ClipMatrix m;
  m.registerFixedKeys();
  placeClip(m, 0, 2, "/show/clips/a.avi");
  placeClip(m, 4, 16, "/show/b/映像 1.mov");
  m.keyDown(2);
  m.keyDown(29);
  m.keyDown(57);
  m.keyDown(15);
  PanelStateView panel;
  panel.layerCount = 1;
  panel.loopSwitch = {false, true, false};
  panel.rowLabel = {"", "clips/", ""};
  const QJsonObject o = parse(stateJson(m, panel));
  EXPECT_EQ(o["bank"].toInt(), 0);
  EXPECT_EQ(o["blendMode"].toInt(), 1280);
  EXPECT_EQ(o["mixLevel"].toInt(), 15);
  EXPECT_EQ(o["effects"].toArray(), (QJsonArray{29, 57}));
  EXPECT_EQ(o["layerCount"].toInt(), 1);
  const QJsonArray channels = o["channels"].toArray();
  ASSERT_EQ(channels.size(), 3);
  EXPECT_EQ(channels[0].toObject()["scan"].toInt(), 2);
  EXPECT_EQ(channels[0].toObject()["bank"].toInt(), 0);
  EXPECT_EQ(channels[0].toObject()["playState"].toInt(), 1);
  EXPECT_EQ(channels[0].toObject()["path"].toString(), "/show/clips/a.avi");
  // The array keeps its three places: a channel with no clip is null, so an index still names its
  // channel.
  EXPECT_TRUE(channels[1].isNull() && channels[2].isNull());
  // Switches are written as the numbers 0 and 1; JSON true and false would not compare equal.
  EXPECT_EQ(o["loopSwitch"].toArray(), (QJsonArray{0, 1, 0}));
  EXPECT_EQ(o["rowLabel"].toArray(), (QJsonArray{"", "clips/", ""}));
  EXPECT_EQ(o["showMonitors"].toInt(), 1);
  const QJsonArray slots = o["slots"].toArray();
  ASSERT_EQ(slots.size(), 2);  // modifier and control slots are not clip slots
  // Slots are listed by bank, so the clip in bank 4 follows the one in bank 0.
  EXPECT_EQ(slots[1].toObject()["bank"].toInt(), 4);
  EXPECT_EQ(slots[1].toObject()["scan"].toInt(), 16);
  EXPECT_EQ(slots[1].toObject()["path"].toString(), QString::fromUtf8("/show/b/映像 1.mov"));
  EXPECT_FALSE(slots[1].toObject()["thumbnail"].toBool());
}

// A path that is not valid UTF-8 also shows its exact bytes.
TEST(StateJson, PathsThatAreNotUtf8ShowTheirBytes) {
  ClipMatrix m;
  m.registerFixedKeys();
  // The lone byte e9 is not valid UTF-8, while c3 a9 in the next path is. Only the first gets a
  // pathHex, both in its slot and in the channel that plays it.
  placeClip(m, 0, 2, "/show/caf\xe9.avi");
  placeClip(m, 0, 3, "/show/caf\xc3\xa9.avi");
  m.keyDown(2);
  const QJsonObject o = parse(stateJson(m, PanelStateView{}));
  const QJsonArray slots = o["slots"].toArray();
  ASSERT_EQ(slots.size(), 2);
  EXPECT_EQ(slots[0].toObject()["pathHex"].toString(), "2f73686f772f636166e92e617669");
  EXPECT_FALSE(slots[1].toObject().contains("pathHex"));
  EXPECT_EQ(o["channels"].toArray()[0].toObject()["pathHex"].toString(), "2f73686f772f636166e92e617669");
}

TEST(StateJson, StringsStayValidJsonWhateverTheBytes) {
  struct Case { std::string bytes; std::string json; };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nbreak\x01", "\"line\\nbreak\\u0001\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff\xfe", "\"bad\\u00ff\\u00fe\""},
      {"cut\xe6\x98", "\"cut\\u00e6\\u0098\""},
      {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},  // a surrogate is no valid UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(jsonString(c.bytes), c.json);
}
