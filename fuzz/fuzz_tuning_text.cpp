// Tuning text of any content: every line is taken or refused with a message,
// and the tree it builds is written out and read back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "TuningControl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (int32_t mode : {1, 2}) {
    TuningControl::CBranch root;
    root.SetRoot();
    TuningControl::CStructLoader loader(&root);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      end = end == std::string_view::npos ? text.size() : end + 1;
      const std::string_view line = text.substr(start, end - start);
      if (line.size() <= TuningControl::kMaxLineLength + 2) loader.ParseLine(line, mode);
      start = end;
    }
    FILE* file = std::tmpfile();
    if (!file) return 0;
    root.Write(file, std::string());
    root.WriteExpandedMarks(file, std::string());
    std::rewind(file);
    std::string written;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) written.append(buffer, n);
    std::fclose(file);
    TuningControl::CBranch copy;
    copy.SetRoot();
    TuningControl::CStructLoader reader(&copy);
    start = 0;
    while (start < written.size()) {
      size_t end = written.find('\n', start);
      end = end == std::string::npos ? written.size() : end + 1;
      const std::string_view line = std::string_view(written).substr(start, end - start);
      if (line.size() <= TuningControl::kMaxLineLength + 2) reader.ParseLine(line, 2);
      start = end;
    }
  }
  return 0;
}
