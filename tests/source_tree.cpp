// Compiled once per build, with the source folder given by the build: the
// test files themselves carry no path, so they compile alike in any clone.
#include "source_tree.h"

#include <cstdlib>

const char* SourceTreeRoot() { return BQ_SOURCE_ROOT; }

std::string SourceTreePath(const std::string& relative) { return std::string(BQ_SOURCE_ROOT) + "/" + relative; }

void InheritLeakRules() { setenv("LSAN_OPTIONS", ("suppressions=" + SourceTreePath("tests/lsan.supp")).c_str(), 0); }
