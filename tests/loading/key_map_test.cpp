/*
 * Builds key-map files in memory, whole and damaged, writes them to a temporary folder, loads them
 * through the fixture's loader and checks what then sits on the keys. The files come from a
 * chained byte builder that checks nothing, so a test can declare counts and lengths that the
 * following bytes do not honour. Many tests read the keys back as a set of bank, scan code and
 * file name, which shows stray clips as well as absent ones. Later tests replace slots and follow
 * when the old one is destroyed, which depends on whether a channel is still playing it.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <tuple>

#include "loading_fixture.h"
#include "matrix/key_map_file.h"

namespace {

// A key-map file built byte by byte.
struct Bytes {
  std::vector<uint8_t> b;
  // Copies exactly ten bytes, so m must point at no fewer than that. Files shorter than the magic
  // are made with raw instead.
  Bytes& magic(const char* m = KeyMapFile::kMagic) {
    b.insert(b.end(), m, m + 10);
    return *this;
  }
  // Writes only the two-byte section header; the caller appends the records, or fewer than count
  // to make a file that ends early. The reserved byte is nonzero by default, so a reader that
  // insisted on zero there would fail these tests.
  Bytes& bank(uint8_t count, uint8_t reserved = 0xAB) {
    b.push_back(reserved);
    b.push_back(count);
    return *this;
  }
  Bytes& u32(uint32_t v) {
    // Lowest byte first: 257 is written as 1, 1, 0, 0.
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
    return *this;
  }
  // A record whose length counts the path and its zero byte.
  Bytes& record(uint8_t index, const std::string& path) {
    // A path of 30 bytes gives length 31 and a record of 40 bytes: index, four filler bytes, four
    // length bytes, path and zero byte. The zero needs a string with an explicit size, because a
    // plain literal would convert to an empty string and add nothing.
    return head(index, static_cast<uint32_t>(path.size() + 1)).raw(path).raw(std::string(1, '\0'));
  }
  // The nine bytes before the path, with a length that need not match what follows, so that a test
  // can damage a single record.
  Bytes& head(uint8_t index, uint32_t length) {
    b.push_back(index);
    // Nonzero filler: records load only if the reader steps over these four bytes whatever they
    // hold.
    b.insert(b.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    return u32(length);
  }
  Bytes& raw(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // Twelve empty sections after the magic make 10 + 12 * 2 = 34 bytes.
  Bytes& emptyBanks(int n) {
    for (int i = 0; i < n; ++i) bank(0);
    return *this;
  }
};

using Placement = std::tuple<int, int, std::string>;  // bank, scan, file name

// Every performance key of every bank that holds a slot, with its file name.
std::set<Placement> placements(const LoadingFixture& f) {
  std::set<Placement> out;
  for (int bank = 0; bank < kBanks; ++bank) {
    for (unsigned i = 0; i < kPerformanceKeys; ++i) {
      // Scan codes leave a gap between rows: index 7 is scan 9, but index 10 is scan 16 and index
      // 30 is scan 44.
      const int scan = scanOfKeyIndex(i);
      if (const ClipSlot* s = f.matrix.slotAt(bank, scan))
        out.emplace(bank, scan, s->path.substr(s->path.find_last_of('/') + 1));
    }
  }
  return out;
}

// The slots of the fixed keys, which no key map may touch.
bool fixedKeysIntact(const LoadingFixture& f) {
  for (int bank = 0; bank < kBanks; ++bank) {
    int n = 0;
    for (int scan = 0; scan < kScanCodes; ++scan) {
      const ClipSlot* s = f.matrix.slotAt(bank, scan);
      if (s && (s->isModifier || s->isControl)) ++n;
    }
    // A clip put over a fixed key would bring the count of its bank down to 24.
    if (n != 25) return false;
  }
  // Neither the count above nor placements would show a clip at scan 0, so it is checked
  // separately.
  return !f.matrix.slotAt(0, 0);
}

}  // namespace

// What lands on which key of which bank, for the decided cases and the
// hostile ones. Each case starts from bank 3 with a.avi already on key 1 of
// bank 0 (scan 2) and on Q of bank 1.
TEST(KeyMap, RecordsTable) {
  struct Case {
    const char* what;
    // Takes the folder because records hold full paths, and each case gets a folder of its own.
    std::function<Bytes(const TempDir&)> file;
    // The complete state of the performance keys, so clips the file leaves alone must be listed
    // too.
    std::set<Placement> after;
  };
  const Placement kept0{0, 2, "a.avi"}, kept1{1, 16, "a.avi"};
  const std::vector<Case> cases = {
      {"34 bytes: magic and twelve empty sections load nothing",
       [](const TempDir&) { return Bytes().magic().emptyBanks(12); }, {kept0, kept1}},
      {"key index 0, 29 and, in bank 4, 10",
       [](const TempDir& d) {
         // The sections must add up to twelve: 1 + 3 + 1 + 7 here, which puts the second filled
         // one in bank 4.
         return Bytes().magic().bank(2).record(0, d.at("b.avi")).record(29, d.at("c.avi")).emptyBanks(3)
             .bank(1).record(10, d.at("b.avi")).emptyBanks(7);
       },
       {{0, 2, "b.avi"}, {0, 39, "c.avi"}, {4, 16, "b.avi"}, kept1}},
      {"the same key twice in bank 2: the second record wins",
       [](const TempDir& d) {
         return Bytes().magic().emptyBanks(2).bank(2).record(5, d.at("b.avi")).record(5, d.at("c.avi")).emptyBanks(9);
       },
       {kept0, kept1, {2, 7, "c.avi"}}},
      {"a refused file empties a key that held a clip",
       [](const TempDir& d) { return Bytes().magic().bank(1).record(0, d.at("missing.avi")).emptyBanks(11); },
       {kept1}},
      {"row 3 and banks 9..11 are filled too",
       [](const TempDir& d) { return Bytes().magic().emptyBanks(11).bank(2).record(30, d.at("b.avi")).record(39, d.at("c.avi")); },
       {kept0, kept1, {11, 44, "b.avi"}, {11, 53, "c.avi"}}},
      {"one character of the magic wrong",
       [](const TempDir& d) { return Bytes().magic("QZARTO_v02").bank(1).record(3, d.at("b.avi")).emptyBanks(11); },
       {kept0, kept1}},
      {"the magic in other letter case",
       [](const TempDir& d) { return Bytes().magic("qzarto_V01").bank(1).record(3, d.at("b.avi")).emptyBanks(11); },
       {kept0, kept1}},
      {"shorter than the magic", [](const TempDir&) { return Bytes().raw("QZART"); }, {kept0, kept1}},
      {"empty file", [](const TempDir&) { return Bytes(); }, {kept0, kept1}},
      {"key indexes 40 and 255 are read through and place nothing",
       [](const TempDir& d) {
         // The records after the two bad indexes, and the one in bank 1, land only if the bad ones
         // were consumed to their last byte.
         return Bytes().magic().bank(3).record(40, d.at("b.avi")).record(255, d.at("b.avi")).record(1, d.at("c.avi"))
             .bank(1).record(2, d.at("b.avi")).emptyBanks(10);
       },
       {kept0, {0, 3, "c.avi"}, kept1, {1, 4, "b.avi"}}},
      {"path length 0 ends the file, keeping what came before",
       [](const TempDir& d) {
         // The records after the zero length are well formed, yet neither they nor bank 1 load:
         // the reader does not look for a place to resume.
         return Bytes().magic().bank(3).record(1, d.at("b.avi")).head(2, 0).record(3, d.at("c.avi"))
             .bank(1).record(4, d.at("c.avi")).emptyBanks(10);
       },
       {kept0, {0, 3, "b.avi"}, kept1}},
      {"path length 257 ends the file",
       [](const TempDir& d) {
         // The path has its zero byte and more than 257 bytes follow the length, so only the limit
         // of 256 can refuse this record.
         return Bytes().magic().bank(2).record(1, d.at("b.avi")).head(2, 257).raw(d.at("c.avi")).raw(std::string(300, '\0'))
             .bank(1).record(4, d.at("c.avi")).emptyBanks(10);
       },
       {kept0, {0, 3, "b.avi"}, kept1}},
      {"path length 0xFFFFFFFF ends the file",
       [](const TempDir& d) {
         // Read as a signed number this length is -1, which a signed check for more than 256 would
         // let through.
         return Bytes().magic().bank(2).record(1, d.at("b.avi")).head(2, 0xFFFFFFFF).raw(d.at("c.avi")).raw(std::string(1, '\0'))
             .emptyBanks(11);
       },
       {kept0, {0, 3, "b.avi"}, kept1}},
      {"path bytes without a zero byte end the file",
       [](const TempDir& d) {
         const std::string p = d.at("c.avi");
         // The length stops at the last character of the path, so the byte after it is already the
         // index of the next record.
         return Bytes().magic().bank(3).record(1, d.at("b.avi")).head(2, static_cast<uint32_t>(p.size())).raw(p)
             .record(3, d.at("c.avi")).emptyBanks(11);
       },
       {kept0, {0, 3, "b.avi"}, kept1}},
      {"bytes after the zero byte are not part of the path",
       [](const TempDir& d) {
         const std::string p = d.at("b.avi") + std::string(1, '\0') + "junk";
         // The length covers the junk and the second zero byte. The path ends at the first zero,
         // but the reader has to step over the full length to stay in step.
         return Bytes().magic().bank(1).head(7, static_cast<uint32_t>(p.size() + 1)).raw(p).raw(std::string(1, '\0'))
             .emptyBanks(11);
       },
       {kept0, {0, 9, "b.avi"}, kept1}},
      {"a count of 255 with three records: the three load and the file ends",
       [](const TempDir& d) {
         // Banks 1 to 11 have no sections at all; records already placed are not taken back when
         // the file ends early.
         return Bytes().magic().bank(255).record(4, d.at("b.avi")).record(5, d.at("c.avi")).record(6, d.at("b.avi"));
       },
       {kept0, kept1, {0, 6, "b.avi"}, {0, 7, "c.avi"}, {0, 8, "b.avi"}}},
      {"anything after bank 11 is not read",
       [](const TempDir& d) { return Bytes().magic().emptyBanks(12).bank(1).record(0, d.at("b.avi")); },
       {kept0, kept1}},
  };
  for (const Case& c : cases) {
    LoadingFixture f;
    f.dir.clip("a.avi");
    f.dir.clip("b.avi");
    f.dir.clip("c.avi");
    f.matrix.assignClip(2, f.dir.at("a.avi"));
    f.matrix.currentBank = 1;
    f.matrix.assignClip(16, f.dir.at("a.avi"));
    // Starts away from bank 0, so the check below proves that the load itself went back there,
    // even for a file with a wrong magic.
    f.matrix.currentBank = 3;
    const std::string path = f.dir.writeBytes("map.kmp", c.file(f.dir).b);

    // True means the file could be opened and read, not that it was a key map: the wrong magic and
    // the empty file return true as well.
    EXPECT_TRUE(f.loader.loadKeyMap(path)) << c.what;

    EXPECT_EQ(placements(f), c.after) << c.what;
    EXPECT_EQ(f.matrix.currentBank, 0) << c.what;
    EXPECT_TRUE(fixedKeysIntact(f)) << c.what;
    // No clip is playing in these cases, so replaced slots have no reason to be kept.
    EXPECT_EQ(f.matrix.retiredCount(), 0u) << c.what;
    for (const auto& [bank, scan, name] : c.after)
      EXPECT_EQ(f.matrix.slotAt(bank, scan)->thumbnail, nullptr) << "key maps make no thumbnails";
  }
}

TEST(KeyMap, LongestPathFitsTheField) {
  LoadingFixture f;
  // A path of 255 bytes and its zero byte: length 256, the most a record holds.
  const std::string folder = f.dir.folder("p");
  // One byte goes to the slash: a folder path of 30 bytes leaves a name of 224, and 30 + 1 + 224 =
  // 255.
  const std::string name(255 - folder.size() - 1, 'x');
  const std::string clip = f.dir.clip("p/" + name);
  ASSERT_EQ(clip.size(), 255u);
  const std::string map = f.dir.writeBytes("m.kmp", Bytes().magic().bank(1).record(0, clip).emptyBanks(11).b);
  EXPECT_TRUE(f.loader.loadKeyMap(map));
  EXPECT_EQ(f.pathAt(0, 2), clip);
}

// Cut off after every byte: only the records read whole land, in the banks
// they were read in, and nothing past the cut is acted on.
TEST(KeyMap, CutOffAtEveryByte) {
  // Measured with a throwaway fixture to bound the loop. This relies on every fixture's folder
  // path having the same length, which the assertion in the loop checks.
  const size_t fullSize = [] {
    LoadingFixture f;
    return Bytes().magic().bank(2).record(0, f.dir.at("b.avi")).record(12, f.dir.at("c.avi"))
        .bank(1).record(21, f.dir.at("b.avi")).emptyBanks(10).b.size();
  }();
  for (size_t cut = 0; cut <= fullSize; ++cut) {
    LoadingFixture f;
    const std::string b = f.dir.clip("b.avi"), c = f.dir.clip("c.avi");
    Bytes full = Bytes().magic().bank(2).record(0, b);
    const size_t endOfFirst = full.b.size();
    full.record(12, c);
    const size_t endOfSecond = full.b.size();
    full.bank(1).record(21, b);
    const size_t endOfThird = full.b.size();
    full.emptyBanks(10);
    ASSERT_EQ(full.b.size(), fullSize);
    std::set<Placement> expected;
    // The end of a record includes its zero byte, so a cut one byte earlier must drop it. With
    // 30-byte paths the first record ends at 10 + 2 + 40 = 52: cut 51 places nothing, cut 52
    // places b.avi.
    if (cut >= endOfFirst) expected.emplace(0, 2, "b.avi");
    if (cut >= endOfSecond) expected.emplace(0, 18, "c.avi");
    if (cut >= endOfThird) expected.emplace(1, 31, "b.avi");
    full.b.resize(cut);
    f.matrix.currentBank = 5;
    EXPECT_TRUE(f.loader.loadKeyMap(f.dir.writeBytes("cut.kmp", full.b))) << cut;
    EXPECT_EQ(placements(f), expected) << "cut after " << cut << " bytes";
    EXPECT_EQ(f.matrix.currentBank, 0);
  }
}

TEST(KeyMap, RandomBytesAfterAGoodMagic) {
  // The fixed seed gives the same 200 files on every run, so a failing round can be repeated.
  std::mt19937 rng(20260117);
  for (int round = 0; round < 200; ++round) {
    LoadingFixture f;
    Bytes file = Bytes().magic();
    const size_t n = rng() % 4096;
    for (size_t i = 0; i < n; ++i) file.b.push_back(static_cast<uint8_t>(rng()));
    // Small counts and lengths now and then, so that records are read in step.
    if (n > 16) {
      // Offset 10 is the reserved byte of bank 0 and 11 its count; the first record starts at 12,
      // with its length in bytes 17 to 20. This leaves a count of 0 to 3 and a length of 0 to 63,
      // where most random lengths would end the file at once.
      file.b[11] = static_cast<uint8_t>(rng() % 4);
      file.b[17] = static_cast<uint8_t>(rng() % 64);
      file.b[18] = file.b[19] = file.b[20] = 0;
    }
    f.matrix.currentBank = 7;
    EXPECT_TRUE(f.loader.loadKeyMap(f.dir.writeBytes("r.kmp", file.b)));
    EXPECT_EQ(f.matrix.currentBank, 0);
    EXPECT_TRUE(fixedKeysIntact(f));
    // Random paths name no clip of ours: whatever was read, nothing landed.
    EXPECT_EQ(f.clipCount(), 0) << "round " << round;
  }
}

TEST(KeyMap, FileThatCannotBeOpenedChangesNothing) {
  struct Case {
    const char* what;
    std::string (*make)(const TempDir&);
  };
  const Case cases[] = {
      {"missing", [](const TempDir& d) { return d.at("none.kmp"); }},
      {"a folder", [](const TempDir& d) { return d.folder("dir.kmp"); }},
      {"a FIFO", [](const TempDir& d) {
         ::mkfifo(d.at("p.kmp").c_str(), 0600);
         // Nothing writes to this FIFO, so a plain blocking open for reading would hang the test
         // instead of failing it.
         return d.at("p.kmp");
       }},
  };
  for (const Case& c : cases) {
    LoadingFixture f;
    f.matrix.assignClip(2, f.dir.clip("a.avi"));
    f.matrix.currentBank = 4;
    EXPECT_FALSE(f.loader.loadKeyMap(c.make(f.dir))) << c.what;
    // Unlike a file that opens but holds no key map, one that cannot be opened leaves the current
    // bank alone.
    EXPECT_EQ(f.matrix.currentBank, 4) << c.what;
    EXPECT_EQ(placements(f), (std::set<Placement>{{0, 2, "a.avi"}})) << c.what;
  }
}

// A record that replaces a playing slot: the old slot goes on playing until
// its channel lets it go, and is destroyed then (a use after that would show
// under the sanitizers).
TEST(KeyMap, ReplacedPlayingSlotLivesUntilItsChannelLetsItGo) {
  struct Case {
    const char* what;
    std::function<void(LoadingFixture&)> letGo;
  };
  const std::vector<Case> cases = {
      {"its key's release (the new slot's stop finds the old tag)", [](LoadingFixture& f) { f.matrix.keyUp(16); }},
      {"another key of the row takes the channel", [](LoadingFixture& f) { f.matrix.keyDown(17); }},
      {"the row's loop switch goes off", [](LoadingFixture& f) { f.matrix.setRowLoop(1, false); }},
  };
  for (const Case& c : cases) {
    LoadingFixture f;
    f.matrix.assignClip(16, f.dir.clip("a.avi"));
    f.matrix.assignClip(17, f.dir.clip("w.avi"));
    ClipSlot* old = f.matrix.slotAt(0, 16);
    f.matrix.keyDown(16);
    // Scan 16 lies in row 1, whose clip plays on channel 1.
    ASSERT_EQ(f.matrix.channelClip[1], old);
    // Key index 10 is scan 16, so this record replaces the slot that is playing.
    const std::string map = f.dir.writeBytes("m.kmp", Bytes().magic().bank(1).record(10, f.dir.clip("b.avi")).emptyBanks(11).b);

    ASSERT_TRUE(f.loader.loadKeyMap(map));

    EXPECT_EQ(f.pathAt(0, 16), f.dir.at("b.avi")) << c.what;
    EXPECT_EQ(f.matrix.channelClip[1], old) << c.what;
    EXPECT_EQ(old->playState, PlayState::Playing) << c.what;
    EXPECT_EQ(old->path, f.dir.at("a.avi")) << c.what;
    // The matrix holds the replaced slot as retired, which keeps old valid for the checks above.
    EXPECT_EQ(f.matrix.retiredCount(), 1u) << c.what;

    c.letGo(f);
    // The slot is destroyed by now, so old is only compared, not followed. The channel need not be
    // empty: in the second case the clip of key 17 has taken it.
    EXPECT_NE(f.matrix.channelClip[1], old) << c.what;
    EXPECT_EQ(f.matrix.retiredCount(), 0u) << c.what;
  }
}

TEST(KeyMap, ReplacedSlotThatIsNotPlayingIsDestroyedAtOnce) {
  struct Tracked : ClipSlot {
    bool* gone;
    explicit Tracked(bool* g) : gone(g) {}
    // Reports the destruction through a flag outside the slot, since the slot itself cannot be
    // asked afterwards.
    ~Tracked() override { *gone = true; }
  };
  LoadingFixture f;
  bool gone = false;
  auto slot = std::make_unique<Tracked>(&gone);
  slot->loaded = true;
  // Placed directly rather than through assignClip, on the key and bank that the record below
  // fills: index 10 of bank 4.
  f.matrix.slots[4][16] = std::move(slot);
  const std::string map = f.dir.writeBytes(
      "m.kmp", Bytes().magic().emptyBanks(4).bank(1).record(10, f.dir.clip("b.avi")).emptyBanks(7).b);
  ASSERT_TRUE(f.loader.loadKeyMap(map));
  EXPECT_TRUE(gone);
  EXPECT_EQ(f.matrix.retiredCount(), 0u);
  EXPECT_EQ(f.pathAt(4, 16), f.dir.at("b.avi"));
}

TEST(KeyMap, LoopSwitchAtLoadTimeAndPlayingClipsOfOtherKeys) {
  LoadingFixture f;
  // Only row 0's switch is on, and it is set before the load, because a new slot takes its loop
  // state from its row at that moment.
  f.host.loops[0] = true;
  f.matrix.assignClip(17, f.dir.clip("w.avi"));
  ClipSlot* w = f.matrix.slotAt(0, 17);
  f.matrix.keyDown(17);
  // Bank 0 gets a clip on scan 16, beside the playing one on 17; after six empty sections, bank 7
  // gets one in row 0.
  const std::string map = f.dir.writeBytes(
      "m.kmp", Bytes().magic().bank(1).record(10, f.dir.clip("q.avi")).emptyBanks(6).bank(1).record(0, f.dir.clip("a.avi"))
                   .emptyBanks(4).b);
  ASSERT_TRUE(f.loader.loadKeyMap(map));
  // The clip of another key of the row goes on playing.
  EXPECT_EQ(f.matrix.channelClip[1], w);
  EXPECT_EQ(w->playState, PlayState::Playing);
  // Bank 7's clip on key 1 latches, and keeps latching once the switch is off:
  // only bank 0 follows the switch.
  ClipSlot* k = f.matrix.slotAt(7, 2);
  ASSERT_NE(k, nullptr);
  EXPECT_TRUE(k->loops);
  f.matrix.setRowLoop(0, false);
  EXPECT_TRUE(k->loops);
  EXPECT_FALSE(f.matrix.slotAt(0, 16)->loops);  // row 1's switch is off
}
