#include "clips/ffmpeg_log.h"

#include <cstdlib>

extern "C" {
#include <libavutil/log.h>
}

// Design note: the program keeps no log, and hostile files would otherwise
// flood the terminal with the demuxers' complaints. VELMORA_FFMPEG_LOG=1 lets
// them through when a file needs looking into.
void silenceFfmpegLog() {
  static const bool done = [] {
    const char* wanted = std::getenv("VELMORA_FFMPEG_LOG");
    av_log_set_level(wanted && *wanted == '1' ? AV_LOG_INFO : AV_LOG_QUIET);
    return true;
  }();
  (void)done;
}
