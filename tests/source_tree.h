// Where the source tree is, for tests that read its files (shader cases,
// reference frames, the shipped effects, the README, the leak rules).
#pragma once

#include <string>

// The source tree's folder, as the build was configured with it.
const char* SourceTreeRoot();

// relative (e.g. "tests/lsan.supp") under the source tree's folder.
std::string SourceTreePath(const std::string& relative);
