#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "matrix/label_of_path.h"
#include "loading_fixture.h"

namespace {

constexpr int Q = 16, W = 17, Key1 = 2, KeyA = 30;

std::string numbered(const char* stem, int i, const char* ext) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%02d%s", stem, i, ext);
  return buf;
}

}  // namespace

TEST(FolderLoading, FifteenFilesFillRowOneInNameOrderAndFiveAreNeverOpened) {
  LoadingFixture f;
  const std::string set = f.dir.folder("clips/set1");
  // Made out of order: the listing order of the file system must not matter.
  for (int i : {7, 3, 14, 0, 11, 5, 9, 1, 13, 2, 8, 12, 4, 10, 6}) f.dir.clip("clips/set1/" + numbered("c", i, ".avi"));
  f.host.chosen = set;

  EXPECT_TRUE(f.loader.openChannelFolder(1));

  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) expected.push_back(numbered("c", i, ".avi"));
  EXPECT_EQ(f.rowNames(0, 1), expected);
  EXPECT_EQ(f.openedNames(), expected);  // c10 .. c14 never opened
  for (int c = 0; c < 10; ++c) EXPECT_NE(f.matrix.slotAt(0, Q + c)->thumbnail, nullptr);
  EXPECT_EQ(f.host.labels[1], "set1/");
  // One tick per thumbnail, each inside its wait cursor.
  std::string tenThumbnails;
  for (int i = 0; i < 10; ++i) tenThumbnails += "WTA";
  EXPECT_EQ(f.host.events, tenThumbnails);
  EXPECT_EQ(f.clipCount(), 10);
}

// What lands on row 0, and what was opened, for folders of awkward contents.
TEST(FolderLoading, ContentsTable) {
  struct Entry {
    const char* name;
    char kind;  // 'c' clip, 't' text, 'd' folder, 'l' link to a folder, 'x' dangling link, 'f' FIFO
  };
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::vector<std::string> keys;    // row 0, from key 1 on; the rest empty
    std::vector<std::string> opened;  // in order
  };
  const std::vector<Case> cases = {
      {"a subfolder is skipped; a refused text leaves its key to the next file",
       {{"a.avi", 'c'}, {"b", 'd'}, {"c.txt", 't'}, {"d.mov", 'c'}},
       {"a.avi", "d.mov"}, {"a.avi", "c.txt", "d.mov"}},
      {"hidden files are included and sort by byte",
       {{"z.avi", 'c'}, {".hidden.avi", 'c'}, {"B.avi", 'c'}, {"a.avi", 'c'}, {"10.avi", 'c'}, {"9.avi", 'c'}},
       {".hidden.avi", "10.avi", "9.avi", "B.avi", "a.avi", "z.avi"},
       {".hidden.avi", "10.avi", "9.avi", "B.avi", "a.avi", "z.avi"}},
      {"names with spaces, Japanese and bytes that are not UTF-8",
       {{"my clip.avi", 'c'}, {"映像 二.mov", 'c'}, {"\xff\xfe\x80.avi", 'c'}, {"\xc3(.avi", 'c'}},
       {"my clip.avi", "\xc3(.avi", "映像 二.mov", "\xff\xfe\x80.avi"},
       {"my clip.avi", "\xc3(.avi", "映像 二.mov", "\xff\xfe\x80.avi"}},
      {"a link to a folder is skipped like the folder; a dangling link is offered and refused",
       {{"a.avi", 'c'}, {"b-dir", 'l'}, {"c-gone.avi", 'x'}, {"d.avi", 'c'}},
       {"a.avi", "d.avi"}, {"a.avi", "c-gone.avi", "d.avi"}},
      {"a FIFO is passed over without being opened (it would block)",
       {{"a.avi", 'c'}, {"b.fifo", 'f'}, {"c.avi", 'c'}},
       {"a.avi", "c.avi"}, {"a.avi", "c.avi"}},
      {"an empty folder fills nothing", {}, {}, {}},
  };
  for (const Case& c : cases) {
    LoadingFixture f;
    const std::string folder = f.dir.folder("in");
    f.dir.folder("elsewhere");
    for (const Entry& e : c.entries) {
      const std::string name = std::string("in/") + e.name;
      switch (e.kind) {
        case 'c': f.dir.clip(name); break;
        case 't': f.dir.text(name); break;
        case 'd': f.dir.folder(name); f.dir.clip(name + "/inner.avi"); break;
        case 'l': ASSERT_EQ(::symlink(f.dir.at("elsewhere").c_str(), f.dir.at(name).c_str()), 0); break;
        case 'x': ASSERT_EQ(::symlink(f.dir.at("missing").c_str(), f.dir.at(name).c_str()), 0); break;
        case 'f': ASSERT_EQ(::mkfifo(f.dir.at(name).c_str(), 0600), 0); break;
      }
    }
    f.dir.clip("elsewhere/far.avi");
    f.loader.loadFolder(folder, 0);
    std::vector<std::string> keys = c.keys;
    keys.resize(10);
    EXPECT_EQ(f.rowNames(0, 0), keys) << c.what;
    EXPECT_EQ(f.openedNames(), c.opened) << c.what;
    EXPECT_EQ(f.host.labels[0], "in/") << c.what;
  }
}

TEST(FolderLoading, ChosenAgainWhileAClipOfTheRowPlays) {
  LoadingFixture f;
  const std::string set = f.dir.folder("set");
  for (int i = 0; i < 12; ++i) f.dir.clip("set/" + numbered("c", i, ".avi"));
  f.host.chosen = set;
  f.loader.openChannelFolder(1);
  ClipSlot* w = f.matrix.slotAt(0, W);
  f.matrix.keyDown(W);
  ASSERT_EQ(f.matrix.channelClip[1], w);
  f.host.restoredRows.clear();
  f.matrix.opened.clear();

  EXPECT_TRUE(f.loader.openChannelFolder(1));

  // W's slot is the same, still on its channel and playing; the other nine keys
  // were refilled from the first nine files, so c01 is on two keys.
  EXPECT_EQ(f.matrix.slotAt(0, W), w);
  EXPECT_EQ(f.matrix.channelClip[1], w);
  EXPECT_EQ(w->playState, PlayState::Playing);
  EXPECT_EQ(w->keyTag, keyTagOf(0, W));
  EXPECT_EQ(f.rowNames(0, 1), (std::vector<std::string>{"c00.avi", "c01.avi", "c01.avi", "c02.avi", "c03.avi",
                                                        "c04.avi", "c05.avi", "c06.avi", "c07.avi", "c08.avi"}));
  EXPECT_EQ(f.matrix.opened.size(), 9u);
  EXPECT_EQ(f.host.restoredRows, std::vector<int>{1});
  // Its release still stops it.
  f.matrix.keyUp(W);
  EXPECT_EQ(f.matrix.channelClip[1], nullptr);
  EXPECT_EQ(w->playState, PlayState::Stopped);
}

TEST(FolderLoading, CancelledOrPathlessBrowserChangesNothing) {
  for (const std::optional<std::string>& choice : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    LoadingFixture f;
    f.dir.folder("set");
    f.dir.clip("set/a.avi");
    f.host.chosen = f.dir.at("set");
    f.loader.openChannelFolder(2);
    f.host.labels[2] = "kept/";
    f.host.chosen = choice;
    EXPECT_FALSE(f.loader.openChannelFolder(2));
    EXPECT_EQ(f.rowNames(0, 2)[0], "a.avi");
    EXPECT_EQ(f.host.labels[2], "kept/");
    EXPECT_EQ(f.matrix.opened.size(), 1u);
  }
}

// A folder that cannot be listed: the row is cleared and labelled all the
// same, keeps only what plays, and nothing is opened.
TEST(FolderLoading, FolderThatCannotBeListed) {
  struct Case {
    const char* what;
    std::string (*make)(const TempDir&);
    const char* label;
  };
  const Case cases[] = {
      {"vanished", [](const TempDir& d) { return d.at("gone"); }, "gone/"},
      {"a file, not a folder", [](const TempDir& d) { return d.clip("plain.avi"); }, "plain.avi/"},
      {"a path through a file", [](const TempDir& d) { d.clip("f"); return d.at("f/sub"); }, "sub/"},
  };
  for (const Case& c : cases) {
    LoadingFixture f;
    f.dir.folder("old");
    f.dir.clip("old/a.avi");
    f.dir.clip("old/b.avi");
    f.loader.loadFolder(f.dir.at("old"), 0);
    f.matrix.keyDown(Key1 + 1);  // b plays on channel 0
    f.matrix.opened.clear();
    f.loader.loadFolder(c.make(f.dir), 0);
    EXPECT_EQ(f.rowNames(0, 0), (std::vector<std::string>{"", "b.avi", "", "", "", "", "", "", "", ""})) << c.what;
    EXPECT_TRUE(f.matrix.opened.empty()) << c.what;
    EXPECT_EQ(f.host.labels[0], c.label) << c.what;
  }
}

TEST(FolderLoading, UnreadableFolderIsClearedAndLabelled) {
  if (::geteuid() == 0) GTEST_SKIP() << "running as root, which reads every folder: no unreadable folder can be made";
  LoadingFixture f;
  const std::string locked = f.dir.folder("locked");
  f.dir.clip("locked/a.avi");
  ::chmod(locked.c_str(), 0);
  f.loader.loadFolder(locked, 0);
  ::chmod(locked.c_str(), 0700);
  EXPECT_TRUE(f.matrix.opened.empty());
  EXPECT_EQ(f.host.labels[0], "locked/");
}

TEST(FolderLoading, FilesVanishingBetweenListingAndOpeningLeaveTheirKeysFree) {
  LoadingFixture f;
  const std::string set = f.dir.folder("set");
  for (const char* n : {"a.avi", "b.avi", "c.avi", "d.avi"}) f.dir.clip(std::string("set/") + n);
  f.matrix.onOpen = [&](const std::string& path) {
    if (path.ends_with("/a.avi")) {
      std::filesystem::remove(f.dir.at("set/b.avi"));
      std::filesystem::remove(f.dir.at("set/c.avi"));
    }
  };
  f.loader.loadFolder(set, 2);
  EXPECT_EQ(f.rowNames(0, 2), (std::vector<std::string>{"a.avi", "d.avi", "", "", "", "", "", "", "", ""}));
  EXPECT_EQ(f.openedNames(), (std::vector<std::string>{"a.avi", "b.avi", "c.avi", "d.avi"}));
}

TEST(FolderLoading, TenThousandFilesOpenOnlyTheFirstTenLoadable) {
  LoadingFixture f;
  const std::string big = f.dir.folder("big");
  for (int i = 0; i < 10000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "big/f%05d%s", i, i < 3 ? ".txt" : ".avi");
    if (i < 3) f.dir.text(name); else f.dir.clip(name);
  }
  f.loader.loadFolder(big, 0);
  // Three refused texts first, then the first ten clips; the other 9987 files
  // are offered to a full row and never opened.
  EXPECT_EQ(f.matrix.opened.size(), 13u);
  EXPECT_EQ(f.rowNames(0, 0)[0], "f00003.avi");
  EXPECT_EQ(f.rowNames(0, 0)[9], "f00012.avi");
}

// The root folder plays the drive root: "/name" paths and the label "/".
TEST(FolderLoading, RootAndTrailingSeparators) {
  EXPECT_EQ(pathInFolder("/", "vmlinuz"), "/vmlinuz");
  EXPECT_EQ(pathInFolder("/clips", "a.avi"), "/clips/a.avi");
  EXPECT_EQ(pathInFolder("/clips/", "a.avi"), "/clips/a.avi");

  LoadingFixture root;
  root.loader.loadFolder("/", 0);
  EXPECT_EQ(root.host.labels[0], "/");
  for (const std::string& p : root.matrix.opened) {
    EXPECT_EQ(p.rfind('/'), 0u) << p;
  }

  LoadingFixture f;
  f.dir.folder("set");
  f.dir.clip("set/a.avi");
  f.loader.loadFolder(f.dir.at("set") + "//", 1);
  EXPECT_EQ(f.host.labels[1], "set/");
  EXPECT_EQ(f.pathAt(0, Q), f.dir.at("set/a.avi"));
}

TEST(FolderLoading, LongPathsAreOfferedUncut) {
  LoadingFixture f;
  // Nested folders make a path far beyond 259 bytes; a name of 255 bytes is
  // the longest one file system entry allows.
  std::string rel = "deep";
  for (int i = 0; i < 6; ++i) rel += "/" + std::string(60, static_cast<char>('a' + i));
  f.dir.folder(rel);
  const std::string name = std::string(251, 'n') + ".avi";
  f.dir.clip(rel + "/" + name);
  f.loader.loadFolder(f.dir.at(rel), 0);
  ASSERT_EQ(f.matrix.opened.size(), 1u);
  EXPECT_GT(f.matrix.opened[0].size(), 600u);
  EXPECT_EQ(f.pathAt(0, Key1), f.dir.at(rel + "/" + name));
}

// Folders, drops and clearing act on the bank on screen; bank 0 keeps what it
// had, and the key pressed during the load plays in the bank on screen.
TEST(FolderLoading, LoadingDroppingAndClearingActOnTheBankOnScreen) {
  LoadingFixture f;
  f.matrix.createKeyboard(std::make_unique<KeyboardInput>());
  f.slotHost.tick = [&] { f.matrix.pollKeyboard(); };
  ASSERT_TRUE(f.matrix.assignClip(Key1, f.dir.clip("base.avi")));
  ASSERT_TRUE(f.matrix.assignClip(Q + 1, f.dir.clip("base-w.avi")));
  f.host.labels[1] = "base/";
  f.matrix.currentBank = 3;
  f.dir.folder("set");
  for (const char* n : {"a.avi", "b.avi", "c.avi"}) f.dir.clip(std::string("set/") + n);
  // Pressed before the first thumbnail's tick: the tick applies it in bank 3,
  // where Q has just been filled.
  f.matrix.keyboard->push({static_cast<uint8_t>(Q), true});
  f.loader.loadFolder(f.dir.at("set"), 1);
  EXPECT_EQ(f.matrix.currentBank, 3);
  EXPECT_EQ(f.rowNames(3, 1), (std::vector<std::string>{"a.avi", "b.avi", "c.avi", "", "", "", "", "", "", ""}));
  EXPECT_EQ(f.rowNames(0, 1)[1], "base-w.avi");
  // The label is bank 3's; bank 0's stays.
  EXPECT_EQ(f.host.bankLabels[3][1], "set/");
  EXPECT_EQ(f.host.labels[1], "base/");
  ASSERT_NE(f.matrix.channelClip[1], nullptr);
  EXPECT_EQ(f.matrix.channelClip[1], f.matrix.slotAt(3, Q));
  EXPECT_EQ(f.matrix.channelClip[1]->keyTag, keyTagOf(3, Q));

  f.dir.clip("drop.avi");
  f.loader.dropFiles({f.dir.at("drop.avi")});
  EXPECT_EQ(f.matrix.currentBank, 3);
  EXPECT_EQ(f.pathAt(3, Key1), f.dir.at("drop.avi"));
  EXPECT_EQ(f.pathAt(0, Key1), f.dir.at("base.avi"));

  // Clearing bank 3's rows keeps the clip playing there and all of bank 0.
  for (int row = 0; row < 3; ++row) f.matrix.clearRow(row, f.matrix.selectedBank());
  EXPECT_EQ(f.matrix.slotAt(3, Key1), nullptr);
  EXPECT_EQ(f.matrix.slotAt(3, W), nullptr);
  EXPECT_EQ(f.matrix.slotAt(3, Q), f.matrix.channelClip[1]);
  EXPECT_EQ(f.pathAt(0, Key1), f.dir.at("base.avi"));
  EXPECT_EQ(f.pathAt(0, Q + 1), f.dir.at("base-w.avi"));
}

TEST(Clearing, ClearAllWhileThreeChannelsPlay) {
  LoadingFixture f;
  for (int row = 0; row < 3; ++row) {
    const std::string folder = f.dir.folder("row" + std::to_string(row));
    for (int i = 0; i < 10; ++i) f.dir.clip("row" + std::to_string(row) + "/" + numbered("c", i, ".avi"));
    f.loader.loadFolder(folder, row);
  }
  f.matrix.currentBank = 5;
  f.matrix.assignClip(W, f.dir.at("row0/c00.avi"));
  f.matrix.currentBank = 0;
  f.host.labels = {"a/", "b/", "c/"};
  ClipSlot* playing[3] = {f.matrix.slotAt(0, Key1 + 4), f.matrix.slotAt(0, W), f.matrix.slotAt(0, KeyA + 9)};
  f.matrix.keyDown(Key1 + 4);
  f.matrix.keyDown(W);
  f.matrix.keyDown(KeyA + 9);
  f.host.restoredRows.clear();
  f.host.repaints = 0;

  for (int row = 0; row < 3; ++row) EXPECT_TRUE(f.matrix.clearRow(row, 0));

  EXPECT_EQ(f.host.restoredRows, (std::vector<int>{0, 1, 2}));
  EXPECT_GE(f.host.repaints, 1);
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_EQ(f.matrix.channelClip[static_cast<size_t>(ch)], playing[ch]);
    EXPECT_EQ(playing[ch]->playState, PlayState::Playing);
  }
  EXPECT_EQ(f.clipCount(), 3 + 1);  // the three that play, and bank 5's
  EXPECT_NE(f.matrix.slotAt(5, W), nullptr);
  EXPECT_EQ(f.host.labels, (std::array<std::string, 3>{"a/", "b/", "c/"}));
  // A second clear destroys nothing and repaints nothing.
  f.host.restoredRows.clear();
  EXPECT_FALSE(f.matrix.clearRow(1, 0));
  EXPECT_TRUE(f.host.restoredRows.empty());
  // The next folder refills the freed keys from the front.
  f.dir.folder("again");
  f.dir.clip("again/x.avi");
  f.dir.clip("again/y.avi");
  f.loader.loadFolder(f.dir.at("again"), 1);
  EXPECT_EQ(f.rowNames(0, 1), (std::vector<std::string>{"x.avi", "c01.avi", "y.avi", "", "", "", "", "", "", ""}));
}

TEST(LoopSwitch, TurnedOffWhileALatchedClipPlaysStopsItAtOnce) {
  LoadingFixture f;
  f.host.loops[0] = true;
  f.dir.folder("set");
  for (const char* n : {"a.avi", "b.avi"}) f.dir.clip(std::string("set/") + n);
  f.loader.loadFolder(f.dir.at("set"), 0);
  f.matrix.currentBank = 1;
  f.matrix.assignClip(Key1, f.dir.at("set/a.avi"));
  f.matrix.currentBank = 0;
  ClipSlot* a = f.matrix.slotAt(0, Key1);
  ASSERT_TRUE(a->loops);
  f.matrix.keyDown(Key1);
  f.matrix.keyUp(Key1);
  ASSERT_TRUE(a->latched);
  ASSERT_EQ(f.matrix.channelClip[0], a);
  f.highlights.calls.clear();

  f.host.loops[0] = false;
  EXPECT_TRUE(f.matrix.setRowLoop(0, false));

  EXPECT_EQ(f.matrix.channelClip[0], nullptr);
  EXPECT_EQ(a->playState, PlayState::Stopped);
  EXPECT_EQ(a->keyTag, 0u);
  EXPECT_EQ(f.highlights.calls, (std::vector<std::pair<unsigned, bool>>{{0, false}}));
  EXPECT_FALSE(a->loops);
  EXPECT_FALSE(a->latched);
  EXPECT_FALSE(f.matrix.slotAt(0, Key1 + 1)->loops);
  EXPECT_TRUE(f.matrix.slotAt(1, Key1)->loops);  // other banks keep what they were given
  // Now a plain key: press plays, release stops.
  f.matrix.keyDown(Key1);
  f.matrix.keyUp(Key1);
  EXPECT_EQ(f.matrix.channelClip[0], nullptr);
}

TEST(LoopSwitch, TurnedOnLetsThePlayingClipGoOnAndItsReleaseLatch) {
  LoadingFixture f;
  f.dir.folder("set");
  f.dir.clip("set/a.avi");
  f.loader.loadFolder(f.dir.at("set"), 2);
  ClipSlot* a = f.matrix.slotAt(0, KeyA);
  a->latched = true;  // a stale latch is cleared
  f.matrix.keyDown(KeyA);
  EXPECT_TRUE(f.matrix.setRowLoop(2, true));
  EXPECT_EQ(f.matrix.channelClip[2], a);
  EXPECT_TRUE(a->loops);
  EXPECT_FALSE(a->latched);
  f.matrix.keyUp(KeyA);
  EXPECT_EQ(f.matrix.channelClip[2], a);
  EXPECT_TRUE(a->latched);
  EXPECT_FALSE(f.matrix.setRowLoop(3, true));
  EXPECT_FALSE(f.matrix.setRowLoop(-1, false));
}

TEST(Assignment, LoopsFollowTheRowsSwitchWhenAssignedAndRowThreeNeverLatches) {
  LoadingFixture f;
  f.host.loops = {true, false, true};
  const std::string clip = f.dir.clip("a.avi");
  for (int scan : {Key1, Q, KeyA, 44}) ASSERT_TRUE(f.matrix.assignClip(scan, clip));
  EXPECT_TRUE(f.matrix.slotAt(0, Key1)->loops);
  EXPECT_FALSE(f.matrix.slotAt(0, Q)->loops);
  EXPECT_TRUE(f.matrix.slotAt(0, KeyA)->loops);
  EXPECT_FALSE(f.matrix.slotAt(0, 44)->loops);
  EXPECT_FALSE(f.matrix.assignClip(0, clip));
  EXPECT_EQ(f.matrix.slotAt(0, 0), nullptr);
}
