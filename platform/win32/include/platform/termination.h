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

#include "win32/base.h"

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

// For a program that starts another and waits for it (a launcher): while an
// object of this class lives, a termination request to this program is
// passed on to that process (SIGINT as SIGINT, SIGTERM and SIGHUP as
// SIGTERM) instead of being answered here; one that comes before the
// process is known is kept and passed on as soon as it is. SIGHUP ignored
// when the object is made (nohup) stays ignored. A signal whose
// handler cannot be set keeps its own (logged once); the end of the object
// puts back the handling each signal had before. One object at a time.
class TerminationForwarding {
 public:
  TerminationForwarding();
  ~TerminationForwarding();
  TerminationForwarding(const TerminationForwarding&) = delete;
  TerminationForwarding& operator=(const TerminationForwarding&) = delete;

  // True when a request has come since the object was made.
  bool Requested() const;
  // From now on a request goes to the process; one that came before goes now.
  void ForwardTo(DWORD processId);

 private:
  struct Saved;  // the signals' handling before the object
  Saved* m_saved;
};

}  // namespace platform
