// Checks of the host names and settings the reporting transports read from
// the maker's settings, shared by the crash-report mail and the statistics.
#pragma once

#include <cctype>
#include <string>

#include "GoogleAnalytics4.h"
#include "SystemInfo.h"

namespace reporting_hosts {

inline bool IsLoopbackHost(const std::string& host) {
  return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

// Letters, digits, dots and hyphens, not starting with a dot or a hyphen.
inline bool IsHostName(const std::string& host) {
  if (host.empty() || host.size() > 253 || host.front() == '-' || host.front() == '.') return false;
  for (unsigned char c : host) {
    if (!std::isalnum(c) && c != '.' && c != '-') return false;
  }
  return true;
}

inline bool IsIpv6Literal(const std::string& host) {
  if (host.empty() || host.size() > 45 || host.find(':') == std::string::npos) return false;
  for (unsigned char c : host) {
    if (!std::isxdigit(c) && c != ':' && c != '.') return false;
  }
  return true;
}

// A text value under the maker's key, empty when absent.
inline std::string ReadMakerSetting(const char* name) {
  std::string value;
  ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerRegistryKey, name, value, true);
  return value;
}

}  // namespace reporting_hosts
