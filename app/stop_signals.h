#pragma once

// SIGINT and SIGTERM end the run through its normal shutdown. The handler
// only writes the signal's number into a pipe; the loop watches the pipe's
// read end (a socket notifier in the window, a check per tick in a headless
// run) and leaves as the exit command would. A second signal, once the first
// has been taken, ends the process at once as the signal would by default.
bool installStopSignals();
// The pipe's read end, -1 before installStopSignals or when it failed.
int stopSignalFd();
// Empties the pipe; true once any stop signal has come (it stays true).
bool stopRequested();

// SIGPIPE and SIGXFSZ are ignored: a write to a closed pipe (a terminal
// reader that went away) or past the file-size limit fails as a write error
// that its writer reports, and the show goes on.
void ignoreWriteSignals();
