#pragma once

#include <cstdio>

// Installs the process-wide audio output factory that plays movie sound on the
// default output device through Qt Multimedia. Call once after the Qt
// application object exists. Without a device, or when it refuses every
// format we can give, each movie gets the null output: silence, and one line
// "no audio output: movie sound is off" on notes (none: nothing said).
void installQtAudioOutput(std::FILE* notes = stderr);
