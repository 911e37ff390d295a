// The request to stop (SIGTERM or SIGINT), handed from the signal handler to
// the main thread through a pipe: the handler only writes one byte, which is
// safe in a signal handler, and the main thread waits on the pipe's read
// end with poll, together with its timer.
#pragma once

// Installs the handlers of SIGTERM and SIGINT and makes the pipe; call
// once, early, on the main thread. False when the pipe cannot be made.
bool installStopSignals();

// The pipe's read end, readable once a stop was requested (-1 before
// installStopSignals).
int stopSignalFd();
