#pragma once
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "demo/demo_picture.h"

// The demo set: ten 320 x 240 AVI files for row A and ten movie files of
// several formats for each of rows B and C, made once into a cache folder and
// loaded from there on every later run.

enum class DemoFormat { Avi, Mp4, Mov, Mkv, Gif, SoundOnly };

struct DemoClip {
  int row = 0;            // 0..2
  std::string fileName;   // in the row's folder
  DemoFormat format = DemoFormat::Avi;
  DemoLook look;
  int frames = 0;         // pictures to make; 0 for the sound-only file
  int fps = 25;
  int toneHz = 0;         // the clip's sound, 0 for none
  double seconds = 0.0;
};

struct DemoFolders {
  std::array<std::string, 3> rows;
};

// The thirty clips, in the order they are made.
std::vector<DemoClip> demoPlan();

// $XDG_CACHE_HOME/velmora/demo, or ~/.cache/velmora/demo; empty when neither
// variable gives an absolute folder.
std::string demoCacheFolder();

// Whether the file at path looks like a finished file of the format: a clip is
// written under a temporary name and renamed when complete, so a finished name
// holds a whole file unless something else wrote it; the signature check
// catches most of that.
bool demoFileLooksValid(const std::string& path, DemoFormat format);

// Makes what is missing of the set under root, skipping files already made
// and valid, and returns the three row folders. progress hears of each file
// before it is made (none when all are there). Nothing, with the reason in
// *error, when a folder cannot be made or a clip cannot be written; files
// made until then stay for the next run.
using DemoProgress = std::function<void(int done, int total, const std::string& name)>;
std::optional<DemoFolders> makeDemoSet(const std::string& root, const DemoProgress& progress = {},
                                       std::string* error = nullptr);
// The same for another plan (tests make short clips).
std::optional<DemoFolders> makeDemoSet(const std::string& root, const std::vector<DemoClip>& plan,
                                       const DemoProgress& progress, std::string* error);

// A progress line on the terminal (standard error), rewritten in place.
void printDemoProgress(int done, int total, const std::string& name);
