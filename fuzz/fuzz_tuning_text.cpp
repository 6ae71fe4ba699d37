// Tuning text of any content, loaded as the program loads a tuning file
// (TuningControl::LoadFromFile, in either mode): every line is taken or
// refused with a log line, and the tree it builds is written out and loaded
// back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "TuningControl.h"
#include "fuzz_input_file.h"
#include "fuzz_quiet_log.h"

namespace {

std::string Written(TuningControl& tuning) {
  FILE* file = std::tmpfile();
  if (!file) return std::string();
  tuning.GetRoot().Write(file, std::string());
  tuning.GetRoot().WriteExpandedMarks(file, std::string());
  std::rewind(file);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = QuietProgramLog();
  (void)quiet;
  if (size > 1 << 16) return 0;
  CFuzzInputFile input(data, size);
  if (input.Path().empty()) return 0;
  // Both modes, taken by the input's length.
  const int32_t mode = size % 2 == 0 ? 2 : 1;
  TuningControl tuning;
  tuning.LoadFromFile(input.Path().c_str(), mode);
  const std::string text = Written(tuning);
  CFuzzInputFile again(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (again.Path().empty()) return 0;
  TuningControl copy;
  copy.LoadFromFile(again.Path().c_str(), 2);
  return 0;
}
