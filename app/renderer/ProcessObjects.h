// The renderer's process-wide objects: which exist from the start (built by
// this module's static initialiser, in table order), which are created on
// first use by their getters, and their release in the reverse order of the
// table, so that the program log outlives everything listed after it.
//
//   row  object                                   kind
//     1  vertex- and index-buffer managers        first use
//     2  localisation table (resource 111, "en")  built at start
//     6  debug overlay                            first use
//     7  device state cache                       first use
//   8-9  extern log and program log               built at start
//    11  texture resource accounting              first use
//    12  DirectInput object and mouse device      first use
//    16  render-group table of the render queue   built at start
//    18  square-root tables                       constant
//    19  effect manager                           first use
//    20  main storage                             first use
//    21  controlled debug camera                  first use
//    25  scene pack message types                 built at start
//
// Main thread only.
#pragma once

// Builds the objects of the start and registers ReleaseProcessObjects to
// run at exit. Runs once, from this module's static initialiser; later
// calls do nothing.
void StartProcessObjects();

// Releases, from the last row to the first, every object that still exists;
// an object the application already released is skipped. The renderer calls
// it when WinMain returns, after every singleton it created on the way; it
// also runs at exit (then doing nothing more). Safe to call again.
void ReleaseProcessObjects();

// Called with the row number before each row is released (tests).
void SetProcessObjectReleaseObserver(void (*observer)(int row));
