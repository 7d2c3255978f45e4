/*
 * Checks what happens to the command line before the program runs: words become one CommandLine
 * value, and a refusal shows as text in its error field instead of an exception. Other helpers
 * then read that value, chooseLayout to settle the pixel layout against a screen depth and
 * missingFolder to test the folder options on disk. The tests therefore look at error first and at
 * the other fields after it. Help text, version text and the processor check are covered too, and
 * only the folder test touches the file system.
 */
#include <gtest/gtest.h>

#include <QUrl>
#include <filesystem>
#include <fstream>

#include "app/command_line.h"
#include "app/key_legend.h"
#include "app/cpu_check.h"

TEST(CommandLine, PixelLayout) {
  struct Case { std::vector<std::string> args; std::optional<PixelLayout> layout; bool ok; };
  const Case cases[] = {
      {{}, std::nullopt, true},
      {{"--pixel-layout", "565"}, PixelLayout::Rgb565, true},
      {{"--pixel-layout", "555"}, PixelLayout::Rgb555, true},
      {{"--pixel-layout=555"}, PixelLayout::Rgb555, true},
      {{"--pixel-layout"}, std::nullopt, false},
      {{"--pixel-layout", "24"}, std::nullopt, false},
      {{"--pixels"}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const CommandLine line = parseCommandLine(c.args);
    EXPECT_EQ(line.error.empty(), c.ok) << line.error;
    // A refused line is judged by its error alone, so the nullopt in those rows is a filler and
    // not an expected layout.
    if (c.ok) {
      EXPECT_EQ(line.pixelLayout, c.layout);
    }
  }
  // With no option the depth decides: 24 and 16 both give 565, and only 15 gives 555.
  EXPECT_EQ(chooseLayout({}, 24), PixelLayout::Rgb565);
  EXPECT_EQ(chooseLayout({}, 16), PixelLayout::Rgb565);
  EXPECT_EQ(chooseLayout({}, 15), PixelLayout::Rgb555);
  // The option beats the depth. Both calls pair a layout with a depth that would have chosen the
  // other one, so a parser result that was ignored would show here.
  EXPECT_EQ(chooseLayout(parseCommandLine({"--pixel-layout", "565"}), 15), PixelLayout::Rgb565);
  EXPECT_EQ(chooseLayout(parseCommandLine({"--pixel-layout", "555"}), 24), PixelLayout::Rgb555);
}

TEST(CommandLine, LoopAndStats) {
  const CommandLine plain = parseCommandLine({});
  EXPECT_FALSE(plain.busyLoop);
  EXPECT_EQ(plain.stats, StatsReport::None);
  // A bare --stats must not take the word after it as its value: a.avi has to arrive in paths. The
  // live report is asked for with the equals sign.
  const CommandLine busy = parseCommandLine({"--busy-loop", "--stats", "a.avi"});
  ASSERT_TRUE(busy.error.empty()) << busy.error;
  EXPECT_TRUE(busy.busyLoop);
  EXPECT_EQ(busy.stats, StatsReport::AtExit);
  EXPECT_EQ(busy.paths, (std::vector<std::string>{"a.avi"}));
  EXPECT_EQ(parseCommandLine({"--stats=live"}).stats, StatsReport::Live);
  const CommandLine headless = parseCommandLine({"--headless", "--events", "e", "--stats=live"});
  ASSERT_TRUE(headless.error.empty()) << headless.error;
  EXPECT_EQ(headless.stats, StatsReport::Live);
  // The first list spells out its type because the braced range takes its element type from it;
  // the inner lists after it have none of their own. The last row shows that --busy-loop is
  // refused in a headless run, although --stats=live is accepted there.
  for (const std::vector<std::string>& refused : {std::vector<std::string>{"--stats=often"},
                                                  {"--stats="}, {"--busy-loop=1"},
                                                  {"--headless", "--events", "e", "--busy-loop"}})
    EXPECT_FALSE(parseCommandLine(refused).error.empty()) << refused.back();
}

TEST(CommandLine, ClipsAndHeadlessRuns) {
  // Mixes both spellings of a value, gives row b before row a and puts a path between options, so
  // none of these may depend on order. After the lone -- nothing is an option any more: -odd.mov
  // and the second --demo become paths.
  const CommandLine clips =
      parseCommandLine({"--demo", "--folder-b", "/v/set", "a.avi", "--folder-a=x", "--", "-odd.mov", "--demo"});
  ASSERT_TRUE(clips.error.empty()) << clips.error;
  EXPECT_TRUE(clips.demo);
  // The first index is the bank, the second the row, with a, b and c at 0, 1 and 2. Without --bank
  // the folders go to bank 0, and a row not given stays without a value.
  EXPECT_EQ(clips.folders[0][0], "x");
  EXPECT_EQ(clips.folders[0][1], "/v/set");
  EXPECT_FALSE(clips.folders[0][2].has_value());
  EXPECT_EQ(clips.paths, (std::vector<std::string>{"a.avi", "-odd.mov", "--demo"}));
  EXPECT_FALSE(clips.headless);

  const CommandLine run = parseCommandLine({"--headless", "--events", "set.events", "--tick-ms", "40", "--answer", "cancel"});
  ASSERT_TRUE(run.error.empty()) << run.error;
  EXPECT_TRUE(run.headless);
  EXPECT_EQ(run.events, "set.events");
  EXPECT_EQ(run.tickMs, 40);
  EXPECT_FALSE(run.answerOk);
  EXPECT_EQ(parseCommandLine({"--headless", "--events", "e"}).tickMs, 10);

  // --headless and --events each need the other. A number must be read to its end, so 10ms is
  // refused and not taken as 10, and a tick of 0 ms is refused as well.
  const std::vector<std::string> refused[] = {
      {"--headless"},
      {"--events", "e"},
      {"--headless", "--events", "e", "--tick-ms", "0"},
      {"--headless", "--events", "e", "--tick-ms", "10ms"},
      {"--headless", "--events", "e", "--answer", "maybe"},
      {"--headless", "--events", "e", "--record", "r"},
      {"--folder-c"},
      {"--folder-a="},
  };
  for (const auto& args : refused) EXPECT_FALSE(parseCommandLine(args).error.empty()) << ::testing::PrintToString(args);
}

TEST(CommandLine, DecodeThreadsAndThePreloadBudget) {
  const CommandLine none = parseCommandLine({});
  // No --threads and --threads 0 are different states: the first leaves the optional empty, the
  // second stores 0. Code that reads it has to keep them apart.
  EXPECT_FALSE(none.threads.has_value());
  EXPECT_EQ(none.preloadMb, 512);
  const CommandLine set = parseCommandLine({"--threads", "0", "--preload-mb=64"});
  ASSERT_TRUE(set.error.empty()) << set.error;
  EXPECT_EQ(set.threads, 0);
  EXPECT_EQ(set.preloadMb, 64);
  EXPECT_EQ(parseCommandLine({"--headless", "--events", "e", "--threads", "3"}).threads, 3);
  // The values -1 and 65 lie outside the accepted range of threads, while 0 is inside it. The
  // budget takes neither a negative number nor a fraction.
  const std::vector<std::string> refused[] = {
      {"--threads"}, {"--threads", "-1"}, {"--threads", "65"}, {"--threads", "two"},
      {"--preload-mb", "-5"}, {"--preload-mb", "1.5"},
  };
  for (const auto& args : refused) EXPECT_FALSE(parseCommandLine(args).error.empty()) << ::testing::PrintToString(args);
}

TEST(CommandLine, Controllers) {
  // Here --midi is followed by another option, so it counts as given without a name and --osc is
  // still parsed as an option.
  const CommandLine all = parseCommandLine({"--midi", "--osc", "9000", "--osc-any", "--osc-feedback", "pad:9001",
                                            "--midi-map", "pads.map", "a.avi"});
  ASSERT_TRUE(all.error.empty()) << all.error;
  EXPECT_EQ(all.midi, "");
  EXPECT_EQ(all.oscPort, 9000);
  EXPECT_TRUE(all.oscAny);
  EXPECT_EQ(all.oscFeedback, "pad:9001");
  EXPECT_EQ(all.midiMap, "pads.map");
  EXPECT_EQ(all.paths, (std::vector<std::string>{"a.avi"}));

  // The name after --midi is optional: a plain word is taken as the name, a word that is an option
  // is left to be parsed. Whether MIDI was asked for at all is told by has_value, not by the text.
  EXPECT_EQ(parseCommandLine({"--midi", "nanoPAD", "a.avi"}).midi, "nanoPAD");
  EXPECT_EQ(parseCommandLine({"--midi=Launch Pad"}).midi, "Launch Pad");
  EXPECT_EQ(parseCommandLine({"--midi", "--demo"}).midi, "");
  EXPECT_TRUE(parseCommandLine({"--midi", "--demo"}).demo);
  EXPECT_FALSE(parseCommandLine({"a.avi"}).midi.has_value());
  EXPECT_TRUE(parseCommandLine({"--midi-list"}).midiList);
  // A map file alone is allowed in a headless run; the live MIDI and OSC options in the list below
  // are not.
  const CommandLine headless = parseCommandLine({"--headless", "--events", "e", "--midi-map", "m"});
  EXPECT_TRUE(headless.error.empty()) << headless.error;

  // Ports 0 and 65536 sit just outside 1 to 65535. --osc-any is refused without --osc, and a
  // feedback target needs a host before its port.
  const std::vector<std::string> refused[] = {
      {"--osc", "0"},
      {"--osc", "65536"},
      {"--osc", "port"},
      {"--osc"},
      {"--osc-any"},
      {"--osc-feedback", "9001"},
      {"--midi-map"},
      {"--headless", "--events", "e", "--midi"},
      {"--headless", "--events", "e", "--osc", "9000"},
      {"--headless", "--events", "e", "--osc-feedback", "h:1"},
  };
  for (const auto& args : refused) EXPECT_FALSE(parseCommandLine(args).error.empty()) << ::testing::PrintToString(args);
}

TEST(CommandLine, ThePictureForOtherPrograms) {
  const CommandLine both = parseCommandLine({"--pipewire", "--v4l2", "/dev/video10", "a.avi"});
  EXPECT_TRUE(both.error.empty()) << both.error;
  EXPECT_EQ(both.pipewire, "Velmora");
  EXPECT_EQ(both.v4l2, "/dev/video10");
  EXPECT_EQ(both.paths, std::vector<std::string>{"a.avi"});
  EXPECT_EQ(parseCommandLine({"--pipewire", "Stage Left", "a.avi"}).pipewire, "Stage Left");
  EXPECT_EQ(parseCommandLine({"--pipewire=Booth"}).pipewire, "Booth");
  // An empty value falls back to the default name here, whereas --v4l2 and the folder options
  // refuse one.
  EXPECT_EQ(parseCommandLine({"--pipewire="}).pipewire, "Velmora");
  EXPECT_EQ(parseCommandLine({"--pipewire", "--demo"}).pipewire, "Velmora");
  EXPECT_FALSE(parseCommandLine({"a.avi"}).pipewire.has_value());
  EXPECT_FALSE(parseCommandLine({"a.avi"}).v4l2.has_value());
  // Unlike the live controllers, both picture outputs may go with a headless run.
  const CommandLine headless = parseCommandLine({"--headless", "--events", "e", "--pipewire", "--v4l2=/dev/video3"});
  EXPECT_TRUE(headless.error.empty()) << headless.error;
  EXPECT_EQ(headless.v4l2, "/dev/video3");
  // --v4l2 has no default device, so it needs a value. Saving a key map excludes both outputs.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--v4l2"}, {"--v4l2="},
                                                {"--save-keymap", "s.kmp", "--pipewire"},
                                                {"--save-keymap", "s.kmp", "--v4l2", "/dev/video0"}})
    EXPECT_FALSE(parseCommandLine(args).error.empty()) << ::testing::PrintToString(args);
}

TEST(CommandLine, BanksKeyMapsAndTheOutput) {
  // Each --bank chooses the bank of the folder options after it; a later one
  // for the same bank and row wins, as it does in bank 0.
  const CommandLine set = parseCommandLine({"--folder-a", "intro", "--bank", "1", "--folder-a", "drums", "--folder-b",
                                            "faces", "--bank=11", "--folder-c", "end", "--bank", "0", "--folder-c",
                                            "base", "--keymap", "old.kmp", "--save-keymap", "show.kmp"});
  ASSERT_TRUE(set.error.empty()) << set.error;
  EXPECT_EQ(set.folders[0][0], "intro");
  EXPECT_EQ(set.folders[0][2], "base");
  EXPECT_EQ(set.folders[1][0], "drums");
  EXPECT_EQ(set.folders[1][1], "faces");
  EXPECT_FALSE(set.folders[1][2].has_value());
  EXPECT_EQ(set.folders[11][2], "end");
  EXPECT_EQ(set.keyMap, "old.kmp");
  EXPECT_EQ(set.saveKeyMap, "show.kmp");

  const CommandLine plain = parseCommandLine({});
  EXPECT_FALSE(plain.output);
  EXPECT_FALSE(plain.outputScreen);
  EXPECT_EQ(plain.outputFit, OutputFit::Fit);
  EXPECT_EQ(plain.outputFilter, OutputFilter::Nearest);
  // The screen, fit and filter options are accepted without --output beside them.
  const CommandLine out = parseCommandLine({"--output-screen", "1", "--output-fit", "integer", "--output-filter=smooth"});
  ASSERT_TRUE(out.error.empty()) << out.error;
  EXPECT_EQ(out.outputScreen, 1);
  EXPECT_EQ(out.outputFit, OutputFit::Integer);
  EXPECT_EQ(out.outputFilter, OutputFilter::Smooth);
  EXPECT_TRUE(parseCommandLine({"--output"}).output);

  // Banks run from 0 to 11, so 12 is the first one refused. The --save-keymap rows show that
  // saving a map cannot be combined with an output window, a recording, a headless run or a live
  // controller.
  const std::vector<std::string> refused[] = {
      {"--bank", "12"},
      {"--bank", "-1"},
      {"--bank", "1x"},
      {"--keymap="},
      {"--save-keymap"},
      {"--output-screen", "-1"},
      {"--output-screen", "one"},
      {"--output-fit", "crop"},
      {"--output-filter", "linear"},
      {"--headless", "--events", "e", "--output"},
      {"--save-keymap", "s.kmp", "--output"},
      {"--save-keymap", "s.kmp", "--record", "r"},
      {"--save-keymap", "s.kmp", "--headless", "--events", "e"},
      {"--save-keymap", "s.kmp", "--midi"},
      {"--save-keymap", "s.kmp", "--osc", "9000"},
  };
  for (const auto& args : refused) EXPECT_FALSE(parseCommandLine(args).error.empty()) << ::testing::PrintToString(args);
}

TEST(CommandLine, HelpAndVersionAskForNothingElse) {
  // --headless alone is an error for want of --events, but a request for help lifts that demand.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"--headless", "--help"}, {"--demo", "-h", "x.avi"}}) {
    const CommandLine line = parseCommandLine(args);
    EXPECT_TRUE(line.error.empty()) << line.error;
    EXPECT_TRUE(line.help) << ::testing::PrintToString(args);
  }
  EXPECT_TRUE(parseCommandLine({"--version"}).version);
  // A wrong option before them is still wrong.
  EXPECT_FALSE(parseCommandLine({"--bogus", "--help"}).error.empty());
  const std::string help = helpText();
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // help begins with the usage text.
  EXPECT_EQ(help.rfind(kUsage, 0), 0u);
  for (const LegendLine& l : kKeyLegend) {
    // Finds the first place where the keys appear, so help text placed before the legend must not
    // contain the same words. The meaning has to start exactly kLegendKeysWidth characters after
    // that place, which keeps the columns aligned.
    const size_t at = help.find(l.keys);
    ASSERT_NE(at, std::string::npos) << l.keys;
    EXPECT_EQ(help.find(l.meaning, at), at + kLegendKeysWidth) << l.meaning;
  }
  EXPECT_EQ(versionText(), "velmora 0.1\n");
}

TEST(CommandLine, FoldersThatAreNone) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "velmora-folders-test";
  std::filesystem::create_directories(dir / "set");
  // The stream is a temporary that closes at the end of this statement, so the file exists on disk
  // before the checks below. The path called gone is never created.
  std::ofstream((dir / "file").string()) << "x";
  const std::string set = (dir / "set").string(), file = (dir / "file").string(), gone = (dir / "gone").string();
  EXPECT_EQ(missingFolder(parseCommandLine({"--folder-a", set, "--folder-c", set})), "");
  EXPECT_EQ(missingFolder(parseCommandLine({"--folder-a", set, "--folder-b", gone})), "--folder-b " + gone + ": no such folder");
  // The message names the option and folder with a space between them, even when they were given
  // with an equals sign.
  EXPECT_EQ(missingFolder(parseCommandLine({"--folder-c=" + file})), "--folder-c " + file + ": not a folder");
  EXPECT_EQ(missingFolder(parseCommandLine({gone})), "") << "a path is no folder option";
  // Folders of the other banks are checked too, but the message does not name the bank.
  EXPECT_EQ(missingFolder(parseCommandLine({"--bank", "3", "--folder-a", gone})), "--folder-a " + gone + ": no such folder");
  std::filesystem::remove_all(dir);
}

TEST(CpuCheck, MmxBitOfFunctionOne) {
  // The first argument is the highest function the processor offers, the second the feature bits
  // of function 1. With a highest function of 0 those bits mean nothing, so even a set bit 23 must
  // not count.
  EXPECT_FALSE(mmxFromCpuid(0, 1u << 23));  // no function 1
  EXPECT_FALSE(mmxFromCpuid(1, 0));
  // Every bit except 23 is set, which proves that no neighbouring bit is tested by mistake.
  EXPECT_FALSE(mmxFromCpuid(13, ~(1u << 23)));
  EXPECT_TRUE(mmxFromCpuid(1, 1u << 23));
  EXPECT_TRUE(mmxFromCpuid(22, ~0u));
  // Every x86-64 processor has MMX, and the portable build counts as passed.
  EXPECT_TRUE(cpuHasMmx());
}

