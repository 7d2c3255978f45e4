/*
 * Runs one table of paths through labelOfPath and labelTextOfPath, so a path that has no label
 * must give an empty optional from the first and empty text from the second.
 */
#include <gtest/gtest.h>

#include "matrix/label_of_path.h"

TEST(LabelOfPath, FolderAndClipLabels) {
  // some is kept apart from label because a missing label also reads as empty text.
  struct Case { const char* path; const char* label; bool some; };
  const Case cases[] = {
      {"/clips/set1/", "set1/", true},
      {"/clips/set1/run.avi", "set1/run.avi", true},
      {"//", "/", true},
      {"/a//", "a//", true},
      {"/x/y", "x/y", true},
      {"/run.avi", "", false},
      {"run.avi", "", false},
      {"", "", false},
      {"/v/loops/a.avi", "loops/a.avi", true},
      {"/home/ジェイ/映像/", "映像/", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(labelOfPath(c.path).has_value(), c.some) << c.path;
    EXPECT_EQ(labelTextOfPath(c.path), c.label) << c.path;
  }
}
