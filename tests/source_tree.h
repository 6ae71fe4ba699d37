// Where the source tree is, for tests that read its files (shader cases,
// reference frames, the shipped effects, the README, the leak rules).
#pragma once

#include <string>

// The source tree's folder, as the build was configured with it.
const char* SourceTreeRoot();

// relative (e.g. "tests/lsan.supp") under the source tree's folder.
std::string SourceTreePath(const std::string& relative);

// The programs a test starts are built with the test's sanitizers and load
// the desktop libraries that the leak rules (tests/lsan.supp) name: this
// gives them the rules, unless the environment has leak options already.
void InheritLeakRules();
