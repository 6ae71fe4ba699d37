// The lines the platform log sends to its sink while a test has pointed the
// sink at Capture.
#pragma once

#include <string>
#include <vector>

namespace log_capture {

inline std::vector<std::string> g_lines;
inline void Capture(const char* line) { g_lines.emplace_back(line); }

}  // namespace log_capture
