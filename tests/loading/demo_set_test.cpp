/*
 * Checks the demo set from its plan down to the files on disk. The first tests take demoPlan() as
 * data and draw its looks into memory, comparing whole frames byte by byte. The later ones run
 * makeDemoSet() in a temporary folder through MadeSet, which keeps the outcome of the latest run,
 * then damage the result and run again in the same folder. What a second run makes, keeps or
 * removes therefore depends on the state the first one left, so the order of steps inside a test
 * matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <fstream>
#include <filesystem>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "demo/demo_set.h"
#include "demo/tiny_font.h"
#include "matrix/label_of_path.h"
#include "loading_fixture.h"

namespace {

// Returns the frame by value so that tests can compare pictures with == or keep them in a set. The
// buffer holds three bytes a pixel, 320 * 240 * 3 = 230400 by default.
std::vector<uint8_t> render(const DemoLook& look, int frame, int w = 320, int h = 240) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w * h * 3));
  drawDemoFrame(look, frame, w, h, rgb.data());
  return rgb;
}

// Sets an environment variable for one scope.
struct ScopedEnv {
  std::string name;
  // Empty when the variable was not set, which differs from set to an empty string; the destructor
  // needs that difference to restore the right state.
  std::optional<std::string> old;
  ScopedEnv(const char* n, const char* value) : name(n) {
    // Copied before the variable changes, because setenv and unsetenv may invalidate the pointer
    // that getenv returned.
    if (const char* o = std::getenv(n)) old = o;
    if (value) ::setenv(n, value, 1); else ::unsetenv(n);
  }
  ~ScopedEnv() {
    if (old) ::setenv(name.c_str(), old->c_str(), 1); else ::unsetenv(name.c_str());
  }
};

}  // namespace

TEST(DemoPlan, TenClipsPerRowInKeyOrderWithTheFormatsAsked) {
  const std::vector<DemoClip> plan = demoPlan();
  ASSERT_EQ(plan.size(), 30u);
  const char* keys[3] = {"1234567890", "QWERTYUIOP", "ASDFGHJKL;"};
  // Counts rows 1 and 2 alone; row 0 is held to Avi inside the loop.
  std::map<DemoFormat, int> formatsBC;
  for (int row = 0; row < 3; ++row) {
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) {
      // The plan is flat, ten clips to a row: row 2, i 9 is entry 29, the key ";".
      const DemoClip& c = plan[static_cast<size_t>(row * 10 + i)];
      EXPECT_EQ(c.row, row);
      EXPECT_EQ(c.look.caption, std::string(1, keys[row][i]));
      EXPECT_GE(c.seconds, 2.0);
      EXPECT_LE(c.seconds, 4.0);
      if (row == 0) {
        EXPECT_EQ(c.format, DemoFormat::Avi);
      } else {
        ++formatsBC[c.format];
      }
      if (c.format != DemoFormat::SoundOnly) {
        EXPECT_GT(c.frames, 0);
      }
      names.push_back(c.fileName);
    }
    // The folder loader takes names in byte order: that must be key order.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << row;
  }
  // operator[] adds a missing format with count 0, so a format the plan leaves out fails the
  // checks below as 0.
  EXPECT_EQ(formatsBC[DemoFormat::Avi], 0);
  EXPECT_GE(formatsBC[DemoFormat::Mp4], 1);
  EXPECT_GE(formatsBC[DemoFormat::Mov], 1);
  EXPECT_GE(formatsBC[DemoFormat::Mkv], 1);
  EXPECT_GE(formatsBC[DemoFormat::Gif], 1);
  EXPECT_EQ(formatsBC[DemoFormat::SoundOnly], 1);
}

TEST(DemoPlan, EveryClipLooksDistinctAndMoves) {
  // Equal frames collapse into one entry, so the final size counts the distinct pictures.
  std::set<std::vector<uint8_t>> firstFrames;
  for (const DemoClip& c : demoPlan()) {
    if (c.format == DemoFormat::SoundOnly) continue;
    const auto first = render(c.look, 0);
    firstFrames.insert(first);
    // Compares the middle frame with frame 0. A clip of a single frame would compare frame 0 with
    // itself and fail.
    EXPECT_NE(render(c.look, c.frames / 2), first) << c.fileName << " does not move";
    // The same look without its caption differs: the key's name is drawn in.
    DemoLook bare = c.look;
    bare.caption.clear();
    EXPECT_NE(render(bare, 0), first) << c.fileName;
  }
  // Thirty clips less the one SoundOnly clip, which was skipped above.
  EXPECT_EQ(firstFrames.size(), 29u);
}

TEST(DemoPicture, TextIsClippedAtEveryEdge) {
  // Small pictures and captions hanging over each edge: the sanitizers see any
  // write outside the picture.
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{-20, -20}, {-3, 5}, {5, -3}, {14, 10}, {30, 30}}) {
    // Every byte starts as 7, so any other value afterwards shows that the text reached the
    // picture.
    std::vector<uint8_t> rgb(16 * 12 * 3, 7);
    drawText("W;", x, y, 2, 16, 12, rgb.data());
    // Two characters, 6 columns each at scale 2, span 24 by 14 pixels. At (-20, -20) the right
    // edge is 4 but the bottom is -6, so nothing shows; at (14, 10) a corner of 2 by 2 pixels is
    // left and must still be drawn.
    const bool inside = x < 16 && y < 12 && x + 2 * 6 * 2 > 0 && y + 7 * 2 > 0;
    EXPECT_EQ(std::any_of(rgb.begin(), rgb.end(), [](uint8_t v) { return v != 7; }), inside) << x << "," << y;
  }
  // A picture of one pixel by one.
  EXPECT_EQ(render(DemoLook{3, 10, 1, 2, "Q"}, 5, 1, 1).size(), 3u);
}

TEST(DemoPicture, FontHasEveryKeyName) {
  const std::string names = "1234567890QWERTYUIOPASDFGHJKL;";
  // A set again: two keys sharing one shape would make it smaller than the list of names.
  std::set<std::vector<uint8_t>> shapes;
  for (char c : names) {
    const uint8_t* rows = glyphRows(c);
    std::vector<uint8_t> shape(rows, rows + kGlyphHeight);
    EXPECT_TRUE(std::any_of(shape.begin(), shape.end(), [](uint8_t r) { return r != 0; })) << c;
    // A row may use its low five bits and no others; 0x20 would fail here.
    for (uint8_t r : shape) EXPECT_EQ(r & ~0x1F, 0) << c;
    shapes.insert(shape);
  }
  EXPECT_EQ(shapes.size(), names.size());
  // A character without a glyph still yields kGlyphHeight readable rows, all blank, so callers
  // need no null check for it.
  const uint8_t* unknown = glyphRows('~');
  EXPECT_TRUE(std::all_of(unknown, unknown + kGlyphHeight, [](uint8_t r) { return r == 0; }));
}

TEST(DemoSet, CacheFolderFromTheEnvironment) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string expected;
  };
  // An empty or relative XDG_CACHE_HOME counts as unset and HOME takes over. When HOME is missing
  // or relative too, the answer is an empty string.
  const Case cases[] = {
      {"/var/cache/me", "/home/me", "/var/cache/me/velmora/demo"},
      {nullptr, "/home/me", "/home/me/.cache/velmora/demo"},
      {"", "/home/me", "/home/me/.cache/velmora/demo"},
      {"relative/cache", "/home/me", "/home/me/.cache/velmora/demo"},
      {nullptr, nullptr, ""},
      {nullptr, "relative", ""},
  };
  for (const Case& c : cases) {
    // Both variables are put back at the end of each round, so no case sees the values of the one
    // before.
    ScopedEnv xdg("XDG_CACHE_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(demoCacheFolder(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
}

TEST(DemoSet, FinishedFilesAreRecognisedBySignature) {
  TempDir d;
  struct Case {
    std::string bytes;
    DemoFormat format;
    bool valid;
  };
  // The lengths are given because the bytes contain zeros, at which a plain literal would end. The
  // "ftyp" literals are split off since the "f" would otherwise be read as another digit of the
  // hex escape.
  const Case cases[] = {
      {std::string("RIFF\x10\0\0\0AVI LIST", 16), DemoFormat::Avi, true},
      {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), DemoFormat::Avi, false},
      {std::string("\0\0\0\x20" "ftypisom", 12), DemoFormat::Mp4, true},
      {std::string("\0\0\0\x14" "ftypqt  ", 12), DemoFormat::Mov, true},
      {std::string("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\xF7\x81", 12), DemoFormat::Mkv, true},
      {std::string("GIF89a\x40\x01\xF0\0\0\0", 12), DemoFormat::Gif, true},
      {"GIF89", DemoFormat::Gif, false},
      {"", DemoFormat::Mp4, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = d.write("f" + std::to_string(n++), c.bytes);
    // n has already moved on here, so a failure on file f0 is reported as 1.
    EXPECT_EQ(demoFileLooksValid(path, c.format), c.valid) << n;
  }
  EXPECT_FALSE(demoFileLooksValid(d.at("missing"), DemoFormat::Avi));
}

namespace {

// The real plan with two frames a clip: the same files and formats, made in
// a fraction of the time.
std::vector<DemoClip> shortPlan() {
  std::vector<DemoClip> plan = demoPlan();
  for (DemoClip& c : plan) {
    // A clip planned with no frames stays at 0 instead of turning into one with pictures.
    if (c.frames > 0) c.frames = 2;
    c.seconds = 0.2;
  }
  return plan;
}

// One temporary cache folder plus the result of the latest run in it. Calling make() again works
// on the same folder, which is how the tests look at repairs and reuse.
struct MadeSet {
  TempDir dir;
  std::vector<std::string> made;
  std::optional<DemoFolders> folders;
  std::string error;
  void make(const std::vector<DemoClip>& plan = shortPlan()) {
    // Starts the list afresh, so that it names what this run made and nothing from earlier runs.
    made.clear();
    folders = makeDemoSet(dir.path + "/demo", plan,
                          [this](int done, int total, const std::string& name) {
                            // A call with done equal to total announces no further clip, so its
                            // name is not recorded.
                            if (done < total) made.push_back(name);
                          },
                          &error);
  }
  // Rows 0, 1 and 2 map to the folders A, B and C: file(0, "03-3.avi") ends in "/demo/A/03-3.avi".
  // Other rows are not valid here.
  std::string file(int row, const std::string& name) const {
    return dir.path + "/demo/" + "ABC"[row] + "/" + name;
  }
};

}  // namespace

TEST(DemoSet, MadeOnceThenOnlyWhatIsMissingOrBroken) {
  MadeSet s;
  s.make();
  ASSERT_TRUE(s.folders) << s.error;
  EXPECT_EQ(s.made.size(), 30u);
  // The full plan serves for this check because shortPlan() leaves rows, names and formats alone.
  for (const DemoClip& c : demoPlan()) EXPECT_TRUE(demoFileLooksValid(s.file(c.row, c.fileName), c.format)) << c.fileName;
  EXPECT_EQ(s.folders->rows[1], s.dir.path + "/demo/B");
  EXPECT_FALSE(std::filesystem::exists(s.dir.path + "/demo/.partial"));

  s.make();
  EXPECT_TRUE(s.folders);
  EXPECT_TRUE(s.made.empty());

  // A file cut to nothing, one overwritten with garbage, one removed, and a
  // stranger in a row folder: the cache did not make it, so it stays.
  std::filesystem::resize_file(s.file(0, "03-3.avi"), 0);
  s.dir.write("demo/B/02-w.mov", "garbage that is no movie");
  std::filesystem::remove(s.file(2, "09-l.m4a"));
  s.dir.write("demo/C/00-stranger.avi", "clip");
  s.make();
  // Exactly the three damaged files are made again, in plan order; the stranger is neither counted
  // nor touched.
  EXPECT_EQ(s.made, (std::vector<std::string>{"A/03-3.avi", "B/02-w.mov", "C/09-l.m4a"}));
  EXPECT_TRUE(std::filesystem::exists(s.file(2, "00-stranger.avi")));
  EXPECT_TRUE(demoFileLooksValid(s.file(1, "02-w.mov"), DemoFormat::Mov));

  // A set of another version is made afresh; of the older set's files, those
  // the cache made go, the stranger stays.
  s.dir.write("demo/VERSION", "velmora demo set 0\n");
  // Making a set with one other name and then going back to the usual plan turns 01-one.avi into a
  // file of an older set.
  std::vector<DemoClip> renamed = shortPlan();
  renamed[0].fileName = "01-one.avi";
  s.make(renamed);
  // All thirty are made although most files on disk were still valid: the version decides, not the
  // signatures.
  EXPECT_EQ(s.made.size(), 30u);
  s.dir.write("demo/VERSION", "velmora demo set 0\n");
  s.make();
  EXPECT_FALSE(std::filesystem::exists(s.file(0, "01-one.avi")));
  EXPECT_TRUE(std::filesystem::exists(s.file(2, "00-stranger.avi")));
}

// A file that cannot be opened reads as empty, which no expected text here equals.
std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DemoSet, NeverDeletesOrWritesThroughALink) {
  namespace fs = std::filesystem;
  MadeSet s;
  s.make();
  ASSERT_TRUE(s.folders) << s.error;
  // The user's own clips and notes, reachable through links in the cache.
  const std::string mine = s.dir.folder("mine");
  s.dir.write("mine/01-q.mp4", "my clip");
  s.dir.write("mine/stage.avi", "my other clip");
  s.dir.write("notes.txt", "precious");
  fs::remove_all(s.dir.at("demo/B"));
  fs::create_directory_symlink(mine, s.dir.at("demo/B"));
  // The real file has to go first, since a link cannot be created under a name that exists.
  fs::remove(s.dir.at("demo/VERSION"));
  fs::create_symlink(s.dir.at("notes.txt"), s.dir.at("demo/VERSION"));
  fs::remove(s.file(0, "03-3.avi"));
  fs::create_symlink(s.dir.at("mine/stage.avi"), s.file(0, "03-3.avi"));
  fs::create_symlink(mine, s.dir.at("demo/.partial"));

  s.make();
  ASSERT_TRUE(s.folders) << s.error;
  EXPECT_EQ(contentOf(s.dir.at("mine/01-q.mp4")), "my clip");
  EXPECT_EQ(contentOf(s.dir.at("mine/stage.avi")), "my other clip");
  EXPECT_EQ(contentOf(s.dir.at("notes.txt")), "precious");
  // Still the two files written above: nothing was added through the link to this folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(mine), fs::directory_iterator()), 2);
  // Each link was replaced by what the cache makes, not followed.
  EXPECT_FALSE(fs::is_symlink(s.dir.at("demo/B")));
  EXPECT_TRUE(fs::is_directory(s.dir.at("demo/B")));
  // symlink_status looks at the entry itself. A plain status would follow a surviving link to
  // notes.txt and report a regular file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(s.dir.at("demo/VERSION"))));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(s.file(0, "03-3.avi"))));
  EXPECT_TRUE(demoFileLooksValid(s.file(0, "03-3.avi"), DemoFormat::Avi));
  EXPECT_FALSE(fs::exists(fs::symlink_status(s.dir.at("demo/.partial"))));
  for (const DemoClip& c : shortPlan()) EXPECT_TRUE(demoFileLooksValid(s.file(c.row, c.fileName), c.format)) << c.fileName;
}

TEST(DemoSet, FailuresAreReportedNotHidden) {
  MadeSet s;
  s.dir.write("demo", "a file where the cache folder should be");
  s.make();
  EXPECT_FALSE(s.folders);
  EXPECT_NE(s.error.find("cannot make"), std::string::npos) << s.error;

  MadeSet bad;
  std::vector<DemoClip> plan = shortPlan();
  // Entry 4 is the fifth clip of row 0, 05-5.avi, so four clips are finished before the failure.
  plan[4].frames = 0;  // a video clip with no pictures cannot be written
  bad.make(plan);
  EXPECT_FALSE(bad.folders);
  EXPECT_NE(bad.error.find("05-5.avi"), std::string::npos) << bad.error;
  EXPECT_FALSE(std::filesystem::exists(bad.file(0, "05-5.avi")));
  EXPECT_TRUE(demoFileLooksValid(bad.file(0, "04-4.avi"), DemoFormat::Avi));  // kept for the next run

  // An empty folder name gives no result, and the call accepts an empty callback and a null error
  // pointer.
  EXPECT_FALSE(makeDemoSet("", shortPlan(), {}, nullptr));
}
