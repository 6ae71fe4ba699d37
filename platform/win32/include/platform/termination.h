// Termination requests from outside the program: SIGTERM (the way a
// screen-saver host, a session or a launcher stops a program), SIGINT and
// SIGHUP (the terminal the program was started from closes; left ignored
// when the program was started ignoring it, as nohup does).
// The program polls the request where it can answer it and ends in its own
// orderly way; where it cannot (a long step of work that does not poll),
// the layer ends the process with exit code 0 once the grace time is over,
// so that a request is always answered promptly and never reported as a
// crash.
#pragma once

namespace platform {

// Installs the handler of SIGTERM, SIGINT and SIGHUP (once; later calls
// change nothing). graceMs: how long the program has to end after a request;
// after it the process ends with exit code 0 and removes its published
// windows' records (the exit handlers do not run).
void InstallTerminationHandler(unsigned graceMs);

// True once a termination request came (or RequestTermination was called).
bool TerminationRequested();

// The program asks itself to end, as a signal would (no grace time runs).
void RequestTermination();

// Sleeps up to milliseconds, or less when a termination request comes
// meanwhile; true when one has come. For the pauses of a loop that polls
// the request, so that a pause never delays the answer.
bool WaitForTerminationRequest(unsigned milliseconds);

// Where the grace-time exit reports itself before it ends the process (the
// program's log), besides standard error. The hook gets the line, ending in
// a line break, on the layer's watcher thread while the rest of the program
// may be stuck anywhere: it must not wait on anything (no lock the program
// may hold). nullptr: standard error only.
using TerminationNotice = void (*)(const char* line);
void SetGraceExitNotice(TerminationNotice notice);

}  // namespace platform
