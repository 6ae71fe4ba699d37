// A fuzz target runs millions of inputs: the program log keeps only its last
// few messages instead of a text that grows with every input.
#pragma once

#include "Utils/Log.h"

inline bool QuietProgramLog() {
  GetProgramLog()->SetMaxLines(0);
  return true;
}
