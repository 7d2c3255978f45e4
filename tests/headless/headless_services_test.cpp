/*
 * Checks that message boxes and folder browsing, in a run without windows, become lines of text on
 * a stream. Each test hands the class under test a stream in memory, makes calls and compares
 * everything written so far, so later expectations repeat the earlier lines.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "headless/headless_services.h"

namespace {

// A stream into memory, read back as text.
struct MemoryStream {
  char* data = nullptr;
  size_t size = 0;
  // Declared after data and size, whose addresses it takes: their initialisers must run first.
  std::FILE* file = open_memstream(&data, &size);
  ~MemoryStream() {
    // Closing comes before the free, since it still flushes into the buffer.
    if (file) std::fclose(file);
    std::free(data);
  }
  std::string text() {
    // data and size are only up to date after a flush.
    std::fflush(file);
    return std::string(data, size);
  }
};

}  // namespace

TEST(HeadlessServices, MessageLinesKeepOneLineEach) {
  struct Case {
    const char* caption;
    const char* text;
    const char* line;
  };
  const Case cases[] = {
      {"オープンエラー", "色数、サイズ、またはファイル名が違います。\n/show/a.avi",
       "message: オープンエラー: 色数、サイズ、またはファイル名が違います。\\n/show/a.avi"},
      {"Velmora", "one\r\ntwo\rthree\n", "message: Velmora: one\\ntwo\\nthree\\n"},
      {"", "", "message: : "},
      {"c", "a back\\slash stays", "message: c: a back\\slash stays"},
  };
  for (const Case& c : cases) EXPECT_EQ(messageLine(c.caption, c.text), c.line) << c.text;

  MemoryStream out;
  HeadlessMessages boxes(out.file);
  boxes.show(MessageIcon::Warning, "オープンエラー", "x\ny");
  boxes.show(MessageIcon::Error, "Velmora", "z");
  EXPECT_EQ(out.text(), "message: オープンエラー: x\\ny\nmessage: Velmora: z\n");
}

TEST(HeadlessServices, TheBrowserTakesTheScriptsAnswerForItsRowOnce) {
  MemoryStream out;
  HeadlessFolders folders(out.file);
  // Opened without an answer: reported and cancelled.
  EXPECT_EQ(folders.browseForFolder(2), std::nullopt);
  EXPECT_EQ(out.text(), "browse: 2\n");

  folders.answerNext(1, "/show/clips");
  EXPECT_EQ(folders.browseForFolder(0), std::nullopt);  // another row
  EXPECT_EQ(folders.browseForFolder(1), "/show/clips");
  EXPECT_EQ(folders.browseForFolder(1), std::nullopt);  // used up
  // The answered call prints nothing; "browse: 1" comes from the second call for row 1.
  EXPECT_EQ(out.text(), "browse: 2\nbrowse: 0\nbrowse: 1\n");

  // A Cancel given by the script is not a browser left open.
  folders.answerNext(0, std::nullopt);
  EXPECT_EQ(folders.browseForFolder(0), std::nullopt);
  folders.answerNext(0, "/never/asked");
  folders.clearAnswer();
  EXPECT_EQ(folders.browseForFolder(0), std::nullopt);
  EXPECT_EQ(out.text(), "browse: 2\nbrowse: 0\nbrowse: 1\nbrowse: 0\n");
}
