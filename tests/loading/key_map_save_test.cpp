// Saving key maps and reading them back, sets moved to another folder, and
// folders loaded into banks other than 0.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <tuple>

#include "loading_fixture.h"
#include "matrix/key_map_file.h"
#include "matrix/key_map_writer.h"
#include "matrix/moved_clip.h"

namespace {

namespace fs = std::filesystem;

// Every clip slot on a performance key: (bank, scan) -> path.
std::map<std::pair<int, int>, std::string> clipsOf(const ClipMatrix& m) {
  std::map<std::pair<int, int>, std::string> out;
  for (int bank = 0; bank < kBanks; ++bank)
    for (unsigned i = 0; i < kPerformanceKeys; ++i)
      if (const ClipSlot* s = m.slotAt(bank, scanOfKeyIndex(i))) out[{bank, scanOfKeyIndex(i)}] = s->path;
  return out;
}

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A path of exactly n bytes to a clip file, made of nested folders.
std::string clipOfLength(const TempDir& dir, size_t n) {
  std::string path = dir.path;
  while (path.size() + 1 + 60 + 1 < n) path += "/" + std::string(60, 'd');
  const size_t nameLength = n - path.size() - 1;
  fs::create_directories(path);
  path += "/" + std::string(nameLength - 4, 'n') + ".avi";
  std::ofstream(path, std::ios::binary) << "clip";
  EXPECT_EQ(path.size(), n);
  return path;
}

}  // namespace

// Clips in all twelve banks, on rows 0 .. 3, with Japanese and spaced names
// and the longest path that fits, saved and read into a fresh matrix: the
// same keys hold the same files. The fixed keys stay out of the file.
TEST(KeyMapSave, RoundTripOverAllTwelveBanks) {
  LoadingFixture saved;
  const std::string fits = clipOfLength(saved.dir, 255);
  const std::vector<std::string> names = {"夜の街.avi", "with space.mov", "a.avi", "リズム 2.mp4"};
  for (const std::string& n : names) saved.dir.clip(n);
  for (int bank = 0; bank < kBanks; ++bank) {
    saved.matrix.currentBank = bank;
    // Keys 0, 9, 15, 29, 30 and 39: both ends of every row.
    const unsigned keys[] = {0, 9, 15, 29, 30, 39};
    for (size_t k = 0; k < std::size(keys); ++k)
      ASSERT_TRUE(saved.matrix.assignClip(scanOfKeyIndex(keys[k]), saved.dir.at(names[(k + bank) % names.size()])));
  }
  saved.matrix.currentBank = 7;
  ASSERT_TRUE(saved.matrix.assignClip(scanOfKeyIndex(20), fits));
  saved.matrix.currentBank = 0;

  const std::string file = saved.dir.at("set.kmp");
  const KeyMapSave result = saveKeyMap(saved.matrix, file);
  ASSERT_TRUE(result.written) << result.error;
  EXPECT_TRUE(result.leftOut.empty());
  EXPECT_EQ(fileBytes(file), keyMapBytes(saved.matrix));
  // The permissions of any new file, not those of a private temporary one.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  LoadingFixture opened;
  opened.matrix.currentBank = 5;
  ASSERT_TRUE(opened.loader.loadKeyMap(file));
  EXPECT_EQ(clipsOf(opened.matrix), clipsOf(saved.matrix));
  EXPECT_EQ(clipsOf(opened.matrix).size(), 12u * 6u + 1u);
  EXPECT_EQ(opened.matrix.currentBank, 0);
}

// The bytes themselves: magic, then per bank a zero reserved byte and the
// count, and records of key index, four zero bytes, the length with the zero
// byte and the path. An empty matrix gives the 34-byte file.
TEST(KeyMapSave, BytesInTheReadersFormat) {
  LoadingFixture f;
  EXPECT_EQ(keyMapBytes(f.matrix).size(), 34u);
  const std::string a = f.dir.clip("a.avi");
  f.matrix.currentBank = 2;
  ASSERT_TRUE(f.matrix.assignClip(scanOfKeyIndex(31), a));
  ASSERT_TRUE(f.matrix.assignClip(scanOfKeyIndex(4), a));
  std::vector<uint8_t> expected(KeyMapFile::kMagic, KeyMapFile::kMagic + 10);
  for (int bank = 0; bank < kBanks; ++bank) {
    expected.push_back(0);
    expected.push_back(bank == 2 ? 2 : 0);
    if (bank != 2) continue;
    for (uint8_t index : {uint8_t{4}, uint8_t{31}}) {
      expected.push_back(index);
      expected.insert(expected.end(), 4, 0);
      const uint32_t length = static_cast<uint32_t>(a.size() + 1);
      for (int k = 0; k < 4; ++k) expected.push_back(static_cast<uint8_t>(length >> (8 * k)));
      expected.insert(expected.end(), a.begin(), a.end());
      expected.push_back(0);
    }
  }
  EXPECT_EQ(keyMapBytes(f.matrix), expected);
}

// A path of 256 bytes does not fit the field: it is left out and named, the
// rest is saved, and the file still reads in step.
TEST(KeyMapSave, ATooLongPathIsLeftOutAndNamed) {
  LoadingFixture f;
  const std::string tooLong = clipOfLength(f.dir, 256);
  const std::string b = f.dir.clip("b.avi");
  f.matrix.currentBank = 1;
  ASSERT_TRUE(f.matrix.assignClip(scanOfKeyIndex(3), tooLong));
  ASSERT_TRUE(f.matrix.assignClip(scanOfKeyIndex(5), b));
  f.matrix.currentBank = 0;
  const KeyMapSave result = saveKeyMap(f.matrix, f.dir.at("set.kmp"));
  ASSERT_TRUE(result.written) << result.error;
  EXPECT_EQ(result.leftOut, std::vector<std::string>{tooLong});

  LoadingFixture opened;
  ASSERT_TRUE(opened.loader.loadKeyMap(f.dir.at("set.kmp")));
  EXPECT_EQ(clipsOf(opened.matrix), (std::map<std::pair<int, int>, std::string>{{{1, scanOfKeyIndex(5)}, b}}));
}

// A save that cannot be made leaves what was there and says why; no
// temporary file stays behind.
TEST(KeyMapSave, AFailedSaveLosesNothing) {
  LoadingFixture f;
  ASSERT_TRUE(f.matrix.assignClip(2, f.dir.clip("a.avi")));

  const KeyMapSave missing = saveKeyMap(f.matrix, f.dir.at("no such folder/set.kmp"));
  EXPECT_FALSE(missing.written);
  EXPECT_NE(missing.error.find("No such file or directory"), std::string::npos) << missing.error;

  // The target is a folder: the rename fails and the folder is untouched.
  f.dir.folder("taken.kmp");
  f.dir.write("taken.kmp/inside", "kept");
  const KeyMapSave taken = saveKeyMap(f.matrix, f.dir.at("taken.kmp"));
  EXPECT_FALSE(taken.written);
  EXPECT_NE(taken.error.find("taken.kmp"), std::string::npos) << taken.error;
  EXPECT_TRUE(fs::exists(f.dir.at("taken.kmp/inside")));

  // A folder the program may not write into (where the permission bits bind:
  // not for root, who writes anywhere; /proc refuses everyone).
  const std::string locked = f.dir.folder("locked");
  ::chmod(locked.c_str(), 0555);
  const std::string unwritable = ::geteuid() == 0 ? "/proc/velmora-set.kmp" : locked + "/set.kmp";
  const KeyMapSave refused = saveKeyMap(f.matrix, unwritable);
  ::chmod(locked.c_str(), 0755);
  EXPECT_FALSE(refused.written);
  EXPECT_FALSE(refused.error.empty());
  EXPECT_FALSE(fs::exists(unwritable));

  // An old set at the path stays whole until the new one replaces it.
  const std::string old = f.dir.write("old.kmp", "old contents");
  ASSERT_TRUE(saveKeyMap(f.matrix, old).written);
  EXPECT_EQ(fileBytes(old), keyMapBytes(f.matrix));
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(f.dir.path)) entries += e.path().filename().string()[0] == '.';
  EXPECT_EQ(entries, 0u) << "a temporary file was left behind";
}

// A set carried to another folder with its clips: a record whose path is gone
// is found by the longest tail of its path under the key-map file's folder,
// then by its name one folder down, where two candidates refuse it; a path
// that exists wins over a file of the same name beside the set.
TEST(KeyMapSave, AMovedSetFindsItsClips) {
  LoadingFixture f;
  const std::string here = f.dir.clip("here.avi");
  f.dir.folder("set/b-sub");
  f.dir.folder("set/a-sub/deeper");
  const std::string besides = f.dir.clip("set/beside.avi");
  const std::string inA = f.dir.clip("set/a-sub/twice.avi");
  f.dir.clip("set/b-sub/twice.avi");
  const std::string inB = f.dir.clip("set/b-sub/only-b.avi");
  f.dir.clip("set/a-sub/deeper/too-deep.avi");
  f.dir.clip("set/here.avi");
  f.dir.folder("set/bank0");
  f.dir.folder("set/bank3/inner");
  const std::string bank0 = f.dir.clip("set/bank0/clip1.avi");
  const std::string bank3 = f.dir.clip("set/bank3/clip1.avi");
  const std::string inner = f.dir.clip("set/bank3/inner/clip1.avi");
  const std::string folder = f.dir.at("set");

  struct Case {
    std::string recorded, expected;
  } cases[] = {
      {"/gone/old/beside.avi", besides},
      {"/gone/old/twice.avi", "/gone/old/twice.avi"},  // in two subfolders: refused
      {"/gone/old/a-sub/twice.avi", inA},              // its tail tells them apart
      {"/gone/only-b.avi", inB},
      {"/old/show/bank0/clip1.avi", bank0},
      {"/old/show/bank3/clip1.avi", bank3},
      {"/old/show/bank3/inner/clip1.avi", inner},  // the longest tail wins
      {"/old/show/bank7/clip1.avi", "/old/show/bank7/clip1.avi"},  // a tie one level down
      {"/old/../bank3/clip1.avi", bank3},
      {"clip1.avi", "clip1.avi"},
      {here, here},                  // exists: used as it stands
      {"/gone/too-deep.avi", "/gone/too-deep.avi"},
      {"/gone/nowhere.avi", "/gone/nowhere.avi"},
      {"/gone/sub/", "/gone/sub/"},
      {"/gone/a-sub", "/gone/a-sub"},  // a folder is no clip
  };
  for (const Case& c : cases) EXPECT_EQ(locateClip(c.recorded, folder), c.expected) << c.recorded;
}

// Through the reader: a set saved with its clips, its folder then moved and
// one clip put in a subfolder, opens with every clip on its key; a record
// found nowhere is refused as before, with the open-error box for an AVI name.
TEST(KeyMapSave, AMovedSetOpensThroughTheReader) {
  LoadingFixture saved;
  saved.dir.folder("old");
  const std::string a = saved.dir.clip("old/a.avi");
  const std::string night = saved.dir.clip("old/夜 の 街.avi");
  const std::string gone = saved.dir.clip("old/gone.avi");
  ASSERT_TRUE(saved.matrix.assignClip(scanOfKeyIndex(0), a));
  saved.matrix.currentBank = 4;
  ASSERT_TRUE(saved.matrix.assignClip(scanOfKeyIndex(12), night));
  ASSERT_TRUE(saved.matrix.assignClip(scanOfKeyIndex(13), gone));
  saved.matrix.currentBank = 0;
  ASSERT_TRUE(saveKeyMap(saved.matrix, saved.dir.at("old/set.kmp")).written);

  fs::rename(saved.dir.at("old"), saved.dir.at("new"));
  fs::create_directories(saved.dir.at("new/clips"));
  fs::rename(saved.dir.at("new/夜 の 街.avi"), saved.dir.at("new/clips/夜 の 街.avi"));
  fs::remove(saved.dir.at("new/gone.avi"));

  LoadingFixture opened;
  ASSERT_TRUE(opened.loader.loadKeyMap(saved.dir.at("new/set.kmp")));
  EXPECT_EQ(clipsOf(opened.matrix), (std::map<std::pair<int, int>, std::string>{
                                        {{0, scanOfKeyIndex(0)}, saved.dir.at("new/a.avi")},
                                        {{4, scanOfKeyIndex(12)}, saved.dir.at("new/clips/夜 の 街.avi")}}));
  // The file check saw the recorded path of the clip found nowhere.
  EXPECT_EQ(opened.matrix.opened.back(), gone);

  // The real file check on that record: one open-error box naming it.
  NullHighlights highlights;
  FakeLoaderHost host;
  FakeSlotHost slotHost;
  ClipMatrix real(&highlights, &slotHost, &host);
  real.registerFixedKeys();
  ClipLoader loader(real, host);
  ASSERT_TRUE(loader.loadKeyMap(saved.dir.at("new/set.kmp")));
  EXPECT_NE(std::find(slotHost.warnings.begin(), slotHost.warnings.end(), openErrorText(gone)),
            slotHost.warnings.end());
  EXPECT_EQ(real.slotAt(4, scanOfKeyIndex(13)), nullptr);
}

// A folder for bank 3 fills and labels bank 3's row as the folder loader
// fills the bank on screen, thumbnails included, and leaves bank 0, its label
// and the current bank as they were.
TEST(BankFolders, AFolderFillsTheRowOfItsBank) {
  LoadingFixture f;
  f.dir.folder("drums");
  for (const char* n : {"b.avi", "a.avi", "c.txt"}) f.dir.clip(std::string("drums/") + n);
  f.dir.text("drums/d.avi");
  ASSERT_TRUE(f.matrix.assignClip(2, f.dir.clip("kept.avi")));
  f.host.labels[1] = "base/";
  f.matrix.currentBank = 6;

  f.loader.loadFolderInBank(f.dir.at("drums"), 1, 3);
  EXPECT_EQ(f.rowNames(3, 1), (std::vector<std::string>{"a.avi", "b.avi", "c.txt", "", "", "", "", "", "", ""}));
  EXPECT_EQ(f.rowNames(0, 1), std::vector<std::string>(10, ""));
  EXPECT_EQ(f.pathAt(0, 2), f.dir.at("kept.avi"));
  EXPECT_EQ(f.host.labels[1], "base/");
  EXPECT_EQ(f.host.bankLabels[3][1], "drums/");
  EXPECT_EQ(f.matrix.currentBank, 6);
  EXPECT_TRUE(f.matrix.slotAt(3, scanOfKeyIndex(10))->thumbnail);

  // Loaded again, the bank's row is replaced, not added to.
  f.dir.folder("faces");
  f.dir.clip("faces/z.avi");
  f.loader.loadFolderInBank(f.dir.at("faces"), 1, 3);
  EXPECT_EQ(f.rowNames(3, 1), (std::vector<std::string>{"z.avi", "", "", "", "", "", "", "", "", ""}));
  // Bank 0 is the folder loader itself, label included.
  f.loader.loadFolderInBank(f.dir.at("faces"), 1, 0);
  EXPECT_EQ(f.rowNames(0, 1)[0], "z.avi");
  EXPECT_EQ(f.host.labels[1], "faces/");
}

namespace {

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// A process id that was in use and is no longer.
pid_t goneProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

}  // namespace

// A set saved over an existing file keeps that file's permissions; a read-only
// one is refused and stays whole.
TEST(KeyMapSave, ASaveOverAFileKeepsItsPermissionsAndRefusesAReadOnlyOne) {
  LoadingFixture f;
  ASSERT_TRUE(f.matrix.assignClip(2, f.dir.clip("a.avi")));
  for (const mode_t mode : {0600, 0640, 0604, 0755}) {
    const std::string old = f.dir.write("set-" + std::to_string(mode) + ".kmp", "old");
    ASSERT_EQ(::chmod(old.c_str(), mode), 0);
    const KeyMapSave saved = saveKeyMap(f.matrix, old);
    ASSERT_TRUE(saved.written) << saved.error;
    EXPECT_EQ(modeOf(old), mode);
    EXPECT_EQ(fileBytes(old), keyMapBytes(f.matrix));
  }
  const std::string readOnly = f.dir.write("read-only.kmp", "kept");
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  const KeyMapSave refused = saveKeyMap(f.matrix, readOnly);
  EXPECT_FALSE(refused.written);
  EXPECT_EQ(refused.error, readOnly + ": the file is read-only; it was left as it is");
  EXPECT_EQ(fileBytes(readOnly), (std::vector<uint8_t>{'k', 'e', 'p', 't'}));
  EXPECT_EQ(modeOf(readOnly), 0444u);
  for (const auto& e : fs::directory_iterator(f.dir.path))
    EXPECT_NE(e.path().filename().string()[0], '.') << "a temporary file was left behind: " << e.path();
}

// The temporaries a killed save left beside its target go with the next save
// there; those of a process still running, other targets' and look-alikes stay.
TEST(KeyMapSave, TemporariesAKilledSaveLeftAreRemovedByTheNext) {
  LoadingFixture f;
  ASSERT_TRUE(f.matrix.assignClip(2, f.dir.clip("a.avi")));
  const std::string gone = std::to_string(goneProcess());
  const std::string running = std::to_string(::getppid());
  const struct {
    std::string name;
    bool stays;
  } files[] = {
      {".set.kmp." + gone + ".0", false},   {".set.kmp." + gone + ".7", false},
      {".set.kmp." + running + ".0", true}, {".other.kmp." + gone + ".0", true},
      {".set.kmp." + gone + ".x", true},    {".set.kmp." + gone, true},
  };
  for (const auto& file : files) f.dir.write(file.name, "partial");
  ASSERT_TRUE(saveKeyMap(f.matrix, f.dir.at("set.kmp")).written);
  for (const auto& file : files) EXPECT_EQ(fs::exists(f.dir.at(file.name)), file.stays) << file.name;
}

// A set whose bank folders repeat file names, saved, carried to another
// folder and opened over a set already on the keys: each bank gets its own
// clip, every key the file does not fill is emptied (a playing clip plays on
// until let go), every row label goes, and a dropped key map adds instead.
TEST(KeyMapOpen, AMovedSetWithRepeatedNamesReplacesTheSet) {
  LoadingFixture saved;
  saved.dir.folder("show/bank0");
  saved.dir.folder("show/bank3");
  ASSERT_TRUE(saved.matrix.assignClip(scanOfKeyIndex(0), saved.dir.clip("show/bank0/clip1.avi")));
  saved.matrix.currentBank = 3;
  ASSERT_TRUE(saved.matrix.assignClip(scanOfKeyIndex(0), saved.dir.clip("show/bank3/clip1.avi")));
  saved.matrix.currentBank = 0;
  ASSERT_TRUE(saveKeyMap(saved.matrix, saved.dir.at("show/show.kmp")).written);
  fs::rename(saved.dir.at("show"), saved.dir.at("moved"));
  const std::string kmp = saved.dir.at("moved/show.kmp");
  const std::map<std::pair<int, int>, std::string> theSet{
      {{0, scanOfKeyIndex(0)}, saved.dir.at("moved/bank0/clip1.avi")},
      {{3, scanOfKeyIndex(0)}, saved.dir.at("moved/bank3/clip1.avi")}};

  LoadingFixture f;
  ASSERT_TRUE(f.matrix.assignClip(scanOfKeyIndex(5), f.dir.clip("old.avi")));
  f.matrix.currentBank = 7;
  ASSERT_TRUE(f.matrix.assignClip(scanOfKeyIndex(33), f.dir.clip("row3.avi")));
  ASSERT_TRUE(f.matrix.assignClip(scanOfKeyIndex(11), f.dir.clip("playing.avi")));
  ClipSlot* playing = f.matrix.slotAt(7, scanOfKeyIndex(11));
  f.matrix.keyDown(scanOfKeyIndex(11));
  ASSERT_EQ(f.matrix.channelClip[1], playing);
  f.host.setRowLabel(7, 2, "drums/");

  // Not a key map: nothing is replaced.
  f.dir.text("wrong.kmp");
  ASSERT_TRUE(f.loader.loadKeyMap(f.dir.at("wrong.kmp"), true));
  EXPECT_EQ(clipsOf(f.matrix).size(), 3u);
  EXPECT_EQ(f.host.bankLabels[7][2], "drums/");

  ASSERT_TRUE(f.loader.loadKeyMap(kmp, true));
  EXPECT_EQ(clipsOf(f.matrix), theSet);
  EXPECT_EQ(f.matrix.channelClip[1], playing);
  EXPECT_EQ(playing->playState, PlayState::Playing);
  EXPECT_EQ(f.matrix.retiredCount(), 1u);
  for (const auto& bank : f.host.bankLabels) EXPECT_EQ(bank, (std::array<std::string, 3>{}));
  // Let go, the old clip is gone.
  f.matrix.currentBank = 7;
  f.matrix.keyUp(scanOfKeyIndex(11));
  EXPECT_EQ(f.matrix.channelClip[1], nullptr);
  EXPECT_EQ(f.matrix.retiredCount(), 0u);

  // Dropped, the same file adds to what is there.
  f.matrix.currentBank = 0;
  ASSERT_TRUE(f.matrix.assignClip(scanOfKeyIndex(5), f.dir.at("old.avi")));
  ASSERT_TRUE(f.loader.dropFiles({kmp}));
  EXPECT_EQ(clipsOf(f.matrix).size(), 3u);
  EXPECT_EQ(f.pathAt(0, scanOfKeyIndex(5)), f.dir.at("old.avi"));
}
