/*
 * Checks what dropFiles() does with a list of paths: which files it opens, on which keys they land
 * and when it stops. The fixture's matrix records each path offered to it, so the tests can tell a
 * file that was refused from one that was never tried. Key maps are built byte by byte here,
 * because a .kmp file in first place takes a different route from clips.
 */
#include <gtest/gtest.h>

#include "loading_fixture.h"
#include "matrix/key_map_file.h"

namespace {

// Builds a key map in memory: ten magic bytes, then two bytes for each bank, 0 1 for the chosen
// one and 0 0 for the others. The single record follows its bank's two bytes directly.
std::vector<uint8_t> keyMapWithOneRecord(int bank, uint8_t index, const std::string& path) {
  std::vector<uint8_t> b(KeyMapFile::kMagic, KeyMapFile::kMagic + 10);
  for (int i = 0; i < kBanks; ++i) {
    b.push_back(0);
    b.push_back(i == bank ? 1 : 0);
    if (i != bank) continue;
    b.push_back(index);
    b.insert(b.end(), 4, 0);
    // The length includes the zero byte that is added after the path.
    const uint32_t len = static_cast<uint32_t>(path.size() + 1);
    // Lowest byte first: a length of 300 is written as 2C 01 00 00.
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(len >> (8 * k)));
    b.insert(b.end(), path.begin(), path.end());
    b.push_back(0);
  }
  return b;
}

}  // namespace

TEST(DropFiles, FiveHundredFiles) {
  struct Case {
    const char* what;
    int loadableFrom;  // files from this index on are clips, the ones before refused texts
    size_t opened;
    int firstOnKey1;
  };
  const Case cases[] = {
      {"all loadable: the first 30 fill rows 0..2, the rest are passed over unopened", 0, 30, 0},
      {"none loadable: the first 480 are tried, the last 20 never looked at", 1000, 480, -1},
      {"loadable from 460 on: 20 land, the ones past 480 are never looked at", 460, 480, 460},
  };
  for (const Case& c : cases) {
    LoadingFixture f;
    std::vector<std::string> paths;
    for (int i = 0; i < 500; ++i) {
      const std::string name = "d" + std::to_string(1000 + i) + ".avi";
      // Refused texts carry the .avi ending too, so it is the content and not the name that gets
      // them refused.
      paths.push_back(i >= c.loadableFrom ? f.dir.clip(name) : f.dir.text(name));
    }
    // True even in the case where not one file could be loaded.
    EXPECT_TRUE(f.loader.dropFiles(paths)) << c.what;
    EXPECT_EQ(f.matrix.opened.size(), c.opened) << c.what;
    for (size_t i = 0; i < f.matrix.opened.size(); ++i) EXPECT_EQ(f.matrix.opened[i], paths[i]) << c.what;
    if (c.firstOnKey1 >= 0) {
      // Key-index order: 1 .. 0, then Q .. P, then A .. ;.
      const int landed = std::min(30, 480 - c.firstOnKey1);
      for (int k = 0; k < 30; ++k) {
        const int scan = scanOfKeyIndex(static_cast<unsigned>(k));
        EXPECT_EQ(f.pathAt(0, scan), k < landed ? paths[static_cast<size_t>(c.firstOnKey1 + k)] : "") << c.what;
        if (k < landed) {
          EXPECT_NE(f.matrix.slotAt(0, scan)->thumbnail, nullptr);
        }
      }
    } else {
      EXPECT_EQ(f.clipCount(), 0) << c.what;
    }
  }
}

TEST(DropFiles, AKeyMapFirstEndsTheDropAndSecondIsAClip) {
  struct Case {
    const char* what;
    std::vector<std::string> drop;  // names in the fixture's folder
    bool result;
    std::vector<std::string> opened;
    bool keyMapLoaded;
  };
  const Case cases[] = {
      {"first: only the key map loads", {"a.kmp", "x.avi"}, true, {"y.avi"}, true},
      {"second: offered as a clip (and refused)", {"x.avi", "a.kmp"}, true, {"x.avi", "a.kmp"}, false},
      {"case matters: .KMP is a clip", {"A.KMP", "x.avi"}, true, {"A.KMP", "x.avi"}, false},
      {"a key map that cannot be opened ends the drop with nothing loaded", {"missing.kmp", "x.avi"}, false, {}, false},
      {"a FIFO named .kmp cannot be opened and does not block", {"pipe.kmp", "x.avi"}, false, {}, false},
      {"second after an item that is no local file: a clip", {"", "a.kmp", "x.avi"}, true, {"a.kmp", "x.avi"}, false},
  };
  for (const Case& c : cases) {
    LoadingFixture f;
    f.dir.clip("x.avi");
    const std::string y = f.dir.clip("y.avi");
    f.dir.writeBytes("a.kmp", keyMapWithOneRecord(2, 5, y));
    // Same bytes as a.kmp, so a different outcome can come only from the name's case.
    f.dir.writeBytes("A.KMP", keyMapWithOneRecord(2, 5, y));
    // Opening a FIFO for reading normally waits for a writer, so a careless open would hang the
    // test here.
    ASSERT_EQ(::mkfifo(f.dir.at("pipe.kmp").c_str(), 0600), 0);
    // Neither bank 0 nor the key map's bank 2, so that a change of bank shows.
    f.matrix.currentBank = 3;
    std::vector<std::string> drop;
    // An empty name stays empty and stands for a dropped item without a local path.
    for (const std::string& n : c.drop) drop.push_back(n.empty() ? n : f.dir.at(n));

    EXPECT_EQ(f.loader.dropFiles(drop), c.result) << c.what;

    std::vector<std::string> opened = c.opened;
    EXPECT_EQ(f.openedNames(), opened) << c.what;
    // Key index 5 is scan code 7, as key 1 has index 0 and scan code 2.
    EXPECT_EQ(f.pathAt(2, 7), c.keyMapLoaded ? y : "") << c.what;
    // A key map leaves bank 0; an unopenable one changes nothing, not even the bank.
    EXPECT_EQ(f.matrix.currentBank, c.keyMapLoaded ? 0 : 3) << c.what;
  }
}

TEST(DropFiles, DroppedFilesFillOnlyFreeKeysOfRowsZeroToTwo) {
  LoadingFixture f;
  f.dir.folder("row0");
  for (int i = 0; i < 10; ++i) f.dir.clip("row0/r" + std::to_string(i) + ".avi");
  // Fills all ten keys of row 0, so the first free key is Q, scan code 16.
  f.loader.loadFolder(f.dir.at("row0"), 0);
  f.matrix.clearRow(1, 0);  // nothing there
  f.matrix.opened.clear();
  const std::string a = f.dir.clip("a.avi"), b = f.dir.clip("b.avi");
  f.loader.dropFiles({a, b});
  EXPECT_EQ(f.pathAt(0, 16), a);  // Q: row 0 is full
  EXPECT_EQ(f.pathAt(0, 17), b);
  // An empty drop counts as handled.
  EXPECT_TRUE(f.loader.dropFiles({}));
}
