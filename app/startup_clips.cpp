/*
 * Turns the command line's clip options into loader calls. Both entry points get the demo set
 * through demoSet: prepareStartupClips keeps only whether it succeeded, while loadStartupClips
 * asks again and takes the row folders from the result.
 */
#include "app/startup_clips.h"

#include <vector>

#include "app/absolute_path.h"
#include "app/app_state.h"
#include "clips/ffmpeg_log.h"
#include "demo/demo_set.h"

namespace {

std::optional<DemoFolders> demoSet(std::string& error) {
  const std::string root = demoCacheFolder();
  if (root.empty()) {
    error = "no folder for the demo set: neither XDG_CACHE_HOME nor HOME gives one";
    return std::nullopt;
  }
  // The encoders' own chatter would drown the progress line.
  silenceFfmpegLog();
  return makeDemoSet(root, printDemoProgress, &error);
}

}  // namespace

bool prepareStartupClips(const CommandLine& line, std::string& error) {
  // Without the demo option demoSet is not called, and error stays as it was.
  return !line.demo || demoSet(error).has_value();
}

bool loadStartupClips(AppState& app, const CommandLine& line, std::string& error) {
  // With no loader there is nothing to fill, which counts as success.
  if (!app.loader) return true;
  if (line.demo) {
    const auto folders = demoSet(error);
    // Returns before the key map, folders or paths are touched.
    if (!folders) return false;
    for (int row = 0; row < 3; ++row) app.loader->loadFolder(folders->rows[static_cast<size_t>(row)], row);
  }
  if (line.keyMap) app.openKeyMap(absolutePathOf(*line.keyMap));
  for (int bank = 0; bank < kBanks; ++bank) {
    for (int row = 0; row < 3; ++row) {
      const auto& folder = line.folders[static_cast<size_t>(bank)][static_cast<size_t>(row)];
      // A row with no folder given is skipped, not cleared.
      if (folder) app.loader->loadFolderInBank(absolutePathOf(*folder), row, bank);
    }
  }
  if (!line.paths.empty()) {
    std::vector<std::string> dropped;
    dropped.reserve(line.paths.size());
    for (const std::string& p : line.paths) dropped.push_back(absolutePathOf(p));
    app.loader->dropFiles(dropped);
  }
  return true;
}
