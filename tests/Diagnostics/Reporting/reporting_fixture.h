// What the reporting tests share: a fresh registry store per test, the
// layer's folders (temporary folder, dump path) inside the test's own
// folder, and the maker key's values.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "SystemInfo.h"

namespace bqtest {

constexpr const char* kMakerKey = "Software\\Torvelline";

// Counts the reports said to be sent: a test points ReportSentCallback at
// CountReportSent and sets the count to 0 first.
inline int g_reportsSent = 0;
inline void CountReportSent() { ++g_reportsSent; }

class CReportingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bq-reporting-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    const char* previous = std::getenv("BQ_REGISTRY_DIR");
    m_previousRegistry = previous ? previous : "";
    setenv("BQ_REGISTRY_DIR", (m_dir / "registry").c_str(), 1);
  }
  void TearDown() override {
    setenv("BQ_REGISTRY_DIR", m_previousRegistry.c_str(), 1);
    std::filesystem::remove_all(m_dir);
  }

  static void SetMakerValue(const std::string& name, const std::string& text) {
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, name, text, true), S_OK);
  }
  static void SetMakerDword(const std::string& name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMakerKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // The REG_SZ text, or "<missing>".
  static std::string MakerValue(const std::string& name) {
    std::string value = "<missing>";
    ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, name, value, true);
    return value;
  }

  std::filesystem::path m_dir;
  std::string m_previousRegistry;
};

}  // namespace bqtest
