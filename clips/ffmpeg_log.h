#pragma once

// Sends FFmpeg's own messages nowhere, once for the process; both clip readers
// call it before opening a file.
void silenceFfmpegLog();
