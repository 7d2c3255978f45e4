#pragma once

// Installs the process-wide audio output factory that plays movie sound on the
// default output device through Qt Multimedia. Call once after the Qt
// application object exists. Without a device, or when it refuses every
// format we can give, each movie gets the null output: silence, no error.
void installQtAudioOutput();
