// Termination requests from outside the program: SIGTERM (the way a
// screen-saver host, a session or a launcher stops a program) and SIGINT.
// The program polls the request where it can answer it and ends in its own
// orderly way; where it cannot (a long step of work that does not poll),
// the layer ends the process with exit code 0 once the grace time is over,
// so that a request is always answered promptly and never reported as a
// crash.
#pragma once

namespace platform {

// Installs the handler of SIGTERM and SIGINT (once; later calls change
// nothing). graceMs: how long the program has to end after a request.
void InstallTerminationHandler(unsigned graceMs);

// True once a termination request came (or RequestTermination was called).
bool TerminationRequested();

// The program asks itself to end, as a signal would (no grace time runs).
void RequestTermination();

}  // namespace platform
