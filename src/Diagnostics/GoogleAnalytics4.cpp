// The usage-statistics client.
//
// Sections: settings, encoding, the client, one hit.
#include "GoogleAnalytics4.h"

#include <urlmon.h>

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <random>

#include "Log.h"
#include "ReportingHosts.h"
#include "SystemInfo.h"
#include "Utils.h"

namespace {

using reporting_hosts::IsHostName;
using reporting_hosts::IsIpv6Literal;
using reporting_hosts::IsLoopbackHost;
using reporting_hosts::ReadMakerSetting;

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------




bool IsMeasurementId(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (unsigned char c : id) {
    if (!std::isalnum(c) && c != '-') return false;
  }
  return true;
}


}  // namespace

bool ParseAnalyticsHost(const std::string& text, SAnalyticsConfig& config) {
  std::string rest = text;
  bool secure = true;
  bool explicitPlain = false;
  auto startsWith = [&](const char* prefix) {
    size_t n = std::char_traits<char>::length(prefix);
    if (rest.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
      if (std::tolower(static_cast<unsigned char>(rest[i])) != prefix[i]) return false;
    }
    rest.erase(0, n);
    return true;
  };
  if (!startsWith("https://") && startsWith("http://")) {
    secure = false;
    explicitPlain = true;
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();

  std::string host;
  std::string portText;
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos) return false;
    host = rest.substr(1, close - 1);
    std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      portText = after.substr(1);
      if (portText.empty()) return false;
    }
    if (!IsIpv6Literal(host)) return false;
  } else {
    size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      portText = rest.substr(colon + 1);
      if (portText.empty()) return false;
    }
    if (!IsHostName(host)) return false;
  }
  unsigned long port = 0;
  if (!portText.empty()) {
    if (!IsDigitString(portText) || portText.size() > 5) return false;
    port = std::strtoul(portText.c_str(), nullptr, 10);
    if (port == 0 || port > 65535) return false;
  }
  // Plain HTTP only where nothing leaves the machine.
  if (explicitPlain && !IsLoopbackHost(host)) return false;

  config.bEnabled = true;
  config.strHost = host;
  config.nPort = static_cast<INTERNET_PORT>(port);
  config.bSecure = secure;
  return true;
}

SAnalyticsConfig ReadAnalyticsConfig() {
  SAnalyticsConfig config;
  std::string host = ReadMakerSetting("AnalyticsHost");
  if (!host.empty() && !ParseAnalyticsHost(host, config)) {
    LogMessage(GetProgramLog(), "Usage statistics: the collection host setting \"%s\" is not allowed; nothing is sent\n",
               host.c_str());
  }
  std::string id = ReadMakerSetting("AnalyticsMeasurementId");
  if (!id.empty()) {
    if (IsMeasurementId(id)) {
      config.strMeasurementId = id;
    } else {
      LogMessage(GetProgramLog(), "Usage statistics: measurement id setting \"%s\" ignored\n", id.c_str());
    }
  }
  std::string origin = ReadMakerSetting("AnalyticsOrigin");
  bool originOk = true;
  for (unsigned char c : origin) {
    if (c < 0x20 || c == 0x7F) originOk = false;
  }
  if (originOk) {
    config.strOrigin = origin;
  } else {
    LogMessage(GetProgramLog(), "Usage statistics: origin setting with control characters ignored\n");
  }
  return config;
}

// ---------------------------------------------------------------------------
// Encoding
// ---------------------------------------------------------------------------

std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '_' || c == '.' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// The client
// ---------------------------------------------------------------------------

namespace {

// 0 to 32767 from the statistics' own generator. The scene's animation draws
// from the C library's generator, which the testing mode leaves at its fixed
// start; a draw here would move the fire on whenever the statistics are on.
int StatisticsRand15() {
  static std::mutex lock;
  static std::minstd_rand generator{std::random_device{}()};
  std::lock_guard<std::mutex> hold(lock);
  return static_cast<int>(std::uniform_int_distribution<int>(0, 32767)(generator));
}

}  // namespace

GoogleAnalytics4::GoogleAnalytics4(int sessionCount, bool firstVisit, const std::string& clientId)
    : GoogleAnalytics4(sessionCount, firstVisit, clientId, ReadAnalyticsConfig()) {}

GoogleAnalytics4::GoogleAnalytics4(int sessionCount, bool firstVisit, const std::string& clientId,
                                   const SAnalyticsConfig& config)
    : m_strClientId(clientId),
      m_nSessionCount(sessionCount),
      m_bFirstVisit(firstVisit),
      m_Config(config) {
  m_strBaseQuery = "v=2&tid=" + m_Config.strMeasurementId + "&cid=" + m_strClientId + "&seg=1";
  m_nSessionId = StatisticsRand15() % 1000000001;
  m_nHitCounter = 0;
  m_dwLastHitTime = timeGetTime();

  m_pTransport = std::make_unique<CHttpClient>(GetUserAgent());
  if (m_Config.bEnabled) {
    m_pTransport->SetHost(m_Config.strHost.c_str());
    m_pTransport->SetPort(m_Config.nPort);
    m_pTransport->SetSecure(m_Config.bSecure);
  } else {
    LogMessage(GetProgramLog(), "Usage statistics: no collection host configured; nothing is sent\n");
  }
}

GoogleAnalytics4::~GoogleAnalytics4() { SendSimpleEvent("end"); }

void GoogleAnalytics4::SetAppName(const std::string& name) {
  m_strAppName = name;
  SetUserProperty("app_name", name);
  BuildAnalyticsHeaders();
}

void GoogleAnalytics4::SetAppVersion(const std::string& version) {
  m_strAppVersion = version;
  SetUserProperty("app_version", version);
  BuildAnalyticsHeaders();
}

void GoogleAnalytics4::SetScreenResolution(const std::string& resolution) {
  m_strScreenResolution = resolution;
  m_strBaseQuery += "&sr=" + resolution;
}

void GoogleAnalytics4::SetUserLanguage(const std::string& language) {
  m_strUserLanguage = language;
  m_strBaseQuery += "&ul=" + language;
}

void GoogleAnalytics4::SetUserProperty(const std::string& name, const std::string& value) {
  m_UserProperties[name] = value;
}

void GoogleAnalytics4::SendSimpleEvent(const std::string& eventName) {
  SendAnalyticsEvent(eventName == "supportSession" ? std::string("page_view") : eventName, {});
}

void GoogleAnalytics4::SendScreenView(const std::string& screenName) {
  std::map<std::string, std::string> parameters{{"page_location", screenName}, {"page_title", screenName}};
  SendAnalyticsEvent("page_view", parameters);
  SendAnalyticsEvent("ScreenView", parameters);
}

void GoogleAnalytics4::SendTiming(DWORD milliseconds) {
  SendAnalyticsEvent("timing", {{"value", std::to_string(milliseconds)}});
}

std::string GoogleAnalytics4::GetUserAgent() {
  char buffer[1024];
  DWORD size = sizeof(buffer);
  if (ObtainUserAgentString(0, buffer, &size) == S_OK) return std::string(buffer);
  return m_strAppName + "/" + m_strAppVersion;
}

void GoogleAnalytics4::BuildAnalyticsHeaders() {
  std::string headers = "User-Agent: " + GetUserAgent() + "\n";
  headers += "Content-Length: 0\n";
  headers += "Content-Type: text/plain; charset=utf-8\n";
  if (!m_Config.strOrigin.empty()) headers += "Origin: " + m_Config.strOrigin + "\n";
  headers += "sec-fetch-site: cross-site\n";
  headers += "sec-fetch-mode: no-cors\n";
  headers += "sec-fetch-dest: empty\n";
  headers += "Connection: close\n";
  m_pTransport->SetHeaders(headers.c_str());
}

// ---------------------------------------------------------------------------
// One hit
// ---------------------------------------------------------------------------

void GoogleAnalytics4::SendAnalyticsEvent(const std::string& eventName, std::map<std::string, std::string> parameters) {
  std::string query = m_strBaseQuery;

  DWORD now = timeGetTime();
  parameters["session_id"] = std::to_string(m_nSessionId);
  parameters["engagement_time_msec"] = std::to_string(static_cast<DWORD>(now - m_dwLastHitTime));
  m_dwLastHitTime = now;

  // std::map<std::string> orders names byte-wise, a prefix first.
  std::map<std::string, std::string> fields;
  if (m_bFirstVisit) {
    fields["_fv"] = "1";
    m_bFirstVisit = false;
  }
  if (m_nHitCounter == 0) {
    fields["_ss"] = "1";
    m_nHitCounter = 1;
  } else {
    ++m_nHitCounter;
  }
  fields["sct"] = std::to_string(m_nSessionCount);
  fields["_s"] = std::to_string(m_nHitCounter);
  fields["_p"] = std::to_string(StatisticsRand15());
  fields["en"] = eventName;

  if (eventName == "page_view") {
    auto location = parameters.find("page_location");
    if (location != parameters.end()) m_strPageLocation = location->second;
  } else {
    for (const auto& [name, value] : parameters) {
      if (name == "engagement_time_msec") {
        fields["_et"] = value;
      } else if (name == "session_id") {
        fields["sid"] = value;
      } else if (name == "debug_mode") {
        fields["_dbg"] = "1";
      } else {
        fields[(IsDigitString(value) ? "epn." : "ep.") + name] = value;
      }
    }
  }
  if (!m_strPageLocation.empty()) {
    fields["dl"] = m_strPageLocation;
    fields["dt"] = m_strPageLocation;
  }
  for (const auto& [name, value] : m_UserProperties) {
    fields[(IsDigitString(value) ? "upn." : "up.") + name] = value;
  }

  for (const auto& [name, value] : fields) query += "&" + name + "=" + UrlEncode(value);
  if (!m_strPendingSuffix.empty()) {
    query += m_strPendingSuffix;
    m_strPendingSuffix.clear();
  }

  if (!m_Config.bEnabled) return;
  m_pTransport->Post(("/g/collect?" + query).c_str());
}
