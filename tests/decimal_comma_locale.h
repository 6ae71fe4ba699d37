// Switches the process's C locale (numbers included) to German, whose
// decimal point is a comma, for the life of the object, as the dialog
// toolkit does once it sets the locale from the environment. When the
// system has no such locale, one is built once with localedef (from the
// "locales" package) into a folder under /tmp and reached through LOCPATH;
// later test programs reuse it.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

class DecimalCommaLocale {
 public:
  DecimalCommaLocale() {
    const char* current = std::setlocale(LC_ALL, nullptr);
    m_before = current ? current : "C";
    m_ok = Switch() || (Build() && Switch());
  }
  ~DecimalCommaLocale() { std::setlocale(LC_ALL, m_before.c_str()); }
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

  // True when printf now writes "0,5" for one half.
  bool Active() const { return m_ok; }

 private:
  static constexpr const char* kName = "de_DE.UTF-8";

  static bool Switch() {
    if (!std::setlocale(LC_ALL, kName)) return false;
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 0.5);
    return std::string(text) == "0,5";
  }

  static bool Build() {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path("/tmp") / ("bq-locales-" + std::to_string(getuid()));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::exists(folder / kName)) {
      // Built under a name of this process, then renamed: test programs run
      // side by side never see half a locale.
      const fs::path part = folder / ("part-" + std::to_string(getpid()));
      const std::string command = "localedef -i de_DE -f UTF-8 '" + part.string() + "' >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0 && !fs::exists(part / "LC_NUMERIC")) return false;
      fs::rename(part, folder / kName, ec);
      if (ec) fs::remove_all(part, ec);
    }
    setenv("LOCPATH", folder.c_str(), 1);
    return true;
  }

  std::string m_before;
  bool m_ok = false;
};
