// The error-report mail.
//
// Sections: settings, header texts, base64, the message, the transfer,
// dialog 199, the whole report.
#include "CrashReportMail.h"

#include <platform/minidump.h>
#include <ui/dialog_template.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CrashHandler.h"
#include "GoogleAnalytics4.h"
#include "ReportingHosts.h"
#include "Log.h"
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

constexpr long kDefaultConnectTimeoutMs = 30000;
constexpr long kDefaultTotalTimeoutMs = 120000;
std::atomic<long> g_connectTimeoutMs{0};
std::atomic<long> g_totalTimeoutMs{0};




bool IsLocalPart(const std::string& text) {
  if (text.empty() || text.size() > 64) return false;
  for (unsigned char c : text) {
    if (!std::isalnum(c) && c != '.' && c != '_' && c != '-' && c != '+') return false;
  }
  return true;
}

bool IsMailAddress(const std::string& text) {
  size_t at = text.find('@');
  if (at == std::string::npos || text.find('@', at + 1) != std::string::npos) return false;
  return IsLocalPart(text.substr(0, at)) && IsHostName(text.substr(at + 1));
}


// ---------------------------------------------------------------------------
// Header texts
// ---------------------------------------------------------------------------

// Drops CR, LF and every other control character.
std::string HeaderText(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
  }
  return out;
}

// A MIME parameter value inside double quotes: also without quotes and
// backslashes.
std::string ParameterText(const std::string& text) {
  std::string out;
  for (char c : HeaderText(text)) {
    if (c != '"' && c != '\\') out += c;
  }
  return out;
}

// The sender address's local part: blanks become '_', then only letters,
// digits, '.', '_' and '-' stay. A name that leaves nothing gives "anonymous".
std::string SenderLocalPart(const std::string& senderName) {
  std::string out;
  for (char c : senderName) {
    if (c == ' ') c = '_';
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x80 && std::isalnum(u)) || c == '.' || c == '_' || c == '-') out += c;
  }
  return out.empty() ? std::string("anonymous") : out;
}

}  // namespace

bool ResolveSmtpRelay(const std::string& setting, SMailRelay& relay) {
  std::string rest = setting;
  std::string scheme = "smtp";
  size_t sep = rest.find("://");
  if (sep != std::string::npos) {
    std::string given = rest.substr(0, sep);
    for (char& c : given) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (given != "smtp" && given != "smtps") return false;
    scheme = given;
    rest.erase(0, sep + 3);
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();

  std::string host, portText;
  bool bracketed = false;
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos) return false;
    host = rest.substr(1, close - 1);
    std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':' || after.size() == 1) return false;
      portText = after.substr(1);
    }
    if (!IsIpv6Literal(host)) return false;
    bracketed = true;
  } else {
    size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      portText = rest.substr(colon + 1);
      if (portText.empty()) return false;
    }
    if (!IsHostName(host)) return false;
  }
  unsigned long port = scheme == "smtps" ? 465 : 25;
  if (!portText.empty()) {
    if (!IsDigitString(portText) || portText.size() > 5) return false;
    port = std::strtoul(portText.c_str(), nullptr, 10);
    if (port == 0 || port > 65535) return false;
  }
  relay.strUrl = scheme + "://" + (bracketed ? "[" + host + "]" : host) + ":" + std::to_string(port);
  // Plain SMTP only where nothing leaves the machine.
  relay.bRequireTls = scheme == "smtp" && !IsLoopbackHost(host);
  return true;
}

bool ReadCrashMailSettings(SCrashMailSettings& settings) {
  std::string relay = ReadMakerSetting("CrashReportRelay");
  std::string mailbox = ReadMakerSetting("CrashReportMailbox");
  std::string domain = ReadMakerSetting("CrashReportMailDomain");
  if (relay.empty() || mailbox.empty() || domain.empty()) {
    LogMessage(GetProgramLog(), "Crash report: no mail relay, mailbox or sender domain configured; nothing is sent\n");
    return false;
  }
  if (!ResolveSmtpRelay(relay, settings.relay)) {
    LogMessage(GetProgramLog(), "Crash report: the mail relay setting \"%s\" is not allowed; nothing is sent\n",
               HeaderText(relay).c_str());
    return false;
  }
  if (!IsMailAddress(mailbox) || !IsHostName(domain)) {
    LogMessage(GetProgramLog(), "Crash report: the mailbox or sender domain setting is not an address; nothing is sent\n");
    return false;
  }
  settings.strMailbox = mailbox;
  settings.strDomain = domain;
  return true;
}

void SetCrashMailTimeouts(long connectMs, long totalMs) {
  g_connectTimeoutMs.store(connectMs);
  g_totalTimeoutMs.store(totalMs);
}

// ---------------------------------------------------------------------------
// Base64
// ---------------------------------------------------------------------------

std::string Base64Encode(const unsigned char* data, size_t size) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (size - i == 1) {
    uint32_t v = uint32_t(data[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (size - i == 2) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// ---------------------------------------------------------------------------
// The message
// ---------------------------------------------------------------------------

CCrashReportMail::~CCrashReportMail() {
  if (m_pCurl) curl_easy_cleanup(m_pCurl);
}

void CCrashReportMail::SetTo(const std::string& address) {
  m_strAddress = HeaderText(address);
  m_Lines.push_back("To: <" + m_strAddress + ">\r\n");
}

void CCrashReportMail::SetFrom(const std::string& displayName, const std::string& address) {
  m_Lines.push_back("From: " + HeaderText(displayName) + " <" + HeaderText(address) + ">\r\n");
}

void CCrashReportMail::SetSubject(const std::string& text) { m_Lines.push_back("Subject: " + HeaderText(text) + "\r\n"); }

bool CCrashReportMail::AddAttachment(const std::string& path, const std::string& fileName) {
  FILE* file = platform::OpenFile(path.c_str(), "rb");
  if (!file) return false;
  std::string bytes;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), file)) > 0) bytes.append(chunk, n);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return false;

  SAttachment attachment;
  std::string name = fileName;
  if (name.empty()) {
    size_t slash = path.find_last_of("/\\");
    name = slash == std::string::npos ? path : path.substr(slash + 1);
  }
  attachment.strFileName = ParameterText(name);
  std::string encoded = Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  for (size_t at = 0; at < encoded.size(); at += kBase64LineLength) {
    attachment.Lines.push_back(encoded.substr(at, kBase64LineLength));
  }
  m_Attachments.push_back(std::move(attachment));
  ++m_nAttachmentCount;
  return true;
}

void CCrashReportMail::BuildMimeMessage() {
  if (m_bBuilt) return;
  m_bBuilt = true;
  const std::string boundary = std::string("==") + kBoundaryToken + "==";
  bool multipart = m_nAttachmentCount >= 2;
  if (multipart) {
    m_Lines.push_back("Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n");
    m_Lines.push_back("\r\n");
  }
  for (const SAttachment& attachment : m_Attachments) {
    if (multipart) m_Lines.push_back("--" + boundary + "\r\n");
    m_Lines.push_back("Content-Type: application/x-msdownload; name=\"" + attachment.strFileName + "\"\r\n");
    m_Lines.push_back("Content-Transfer-Encoding: base64\r\n");
    m_Lines.push_back("Content-Disposition: attachment; filename=\"" + attachment.strFileName + "\"\r\n");
    m_Lines.push_back("\r\n");
    for (const std::string& line : attachment.Lines) m_Lines.push_back(line + "\r\n");
    m_Lines.push_back("\r\n");
    m_Lines.push_back("\r\n");
  }
  if (multipart) m_Lines.push_back("--" + boundary + "--\r\n");
}

std::string CCrashReportMail::GetMessageText() {
  BuildMimeMessage();
  std::string text;
  for (const std::string& line : m_Lines) text += line;
  return text;
}

size_t CCrashReportMail::ReadMailLine(char* buffer, size_t size, size_t count, void* mail) {
  auto* self = static_cast<CCrashReportMail*>(mail);
  if (!self || !buffer || size == 0 || count == 0) return 0;
  if (!self->m_bBuilt) self->BuildMimeMessage();
  if (self->m_nNextLine >= self->m_Lines.size()) return 0;
  const std::string& line = self->m_Lines[self->m_nNextLine];
  size_t room = size * count;
  size_t length = std::min(room, line.size() - self->m_nLineOffset);
  std::memcpy(buffer, line.data() + self->m_nLineOffset, length);
  self->m_nLineOffset += length;
  if (self->m_nLineOffset >= line.size()) {
    ++self->m_nNextLine;
    self->m_nLineOffset = 0;
  }
  return length;
}

// ---------------------------------------------------------------------------
// The transfer
// ---------------------------------------------------------------------------

void CCrashReportMail::SetRelay(const SMailRelay& relay) {
  m_Relay = relay;
  m_bHasRelay = true;
}

bool CCrashReportMail::SendMailSmtp() {
  if (!m_bHasRelay || m_strAddress.empty()) {
    LogMessage(GetProgramLog(), "Crash report: no mail relay; the report is not sent\n");
    return false;
  }
  if (!m_pCurl) m_pCurl = curl_easy_init();
  if (!m_pCurl) return false;

  long connectMs = g_connectTimeoutMs.load() > 0 ? g_connectTimeoutMs.load() : kDefaultConnectTimeoutMs;
  long totalMs = g_totalTimeoutMs.load() > 0 ? g_totalTimeoutMs.load() : kDefaultTotalTimeoutMs;
  curl_slist* recipients = curl_slist_append(nullptr, m_strAddress.c_str());
  char error[CURL_ERROR_SIZE] = "";

  curl_easy_setopt(m_pCurl, CURLOPT_URL, m_Relay.strUrl.c_str());
  curl_easy_setopt(m_pCurl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // Peers are always verified; an smtp:// relay beyond this machine must
  // switch to TLS (STARTTLS) or the transfer fails.
  curl_easy_setopt(m_pCurl, CURLOPT_USE_SSL, static_cast<long>(m_Relay.bRequireTls ? CURLUSESSL_ALL : CURLUSESSL_NONE));
  curl_easy_setopt(m_pCurl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(m_pCurl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(m_pCurl, CURLOPT_MAIL_FROM, m_strAddress.c_str());
  curl_easy_setopt(m_pCurl, CURLOPT_MAIL_RCPT, recipients);
  curl_easy_setopt(m_pCurl, CURLOPT_READFUNCTION, &CCrashReportMail::ReadMailLine);
  curl_easy_setopt(m_pCurl, CURLOPT_READDATA, this);
  curl_easy_setopt(m_pCurl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(m_pCurl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(m_pCurl, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
  curl_easy_setopt(m_pCurl, CURLOPT_TIMEOUT_MS, totalMs);
  curl_easy_setopt(m_pCurl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(m_pCurl, CURLOPT_VERBOSE, 1L);

  CURLcode result = curl_easy_perform(m_pCurl);
  curl_easy_cleanup(m_pCurl);
  m_pCurl = nullptr;
  curl_slist_free_all(recipients);
  if (result != CURLE_OK) {
    LogMessage(GetProgramLog(), "Crash report: mail not sent: %s\n", error[0] ? error : curl_easy_strerror(result));
    return false;
  }
  LogMessage(GetProgramLog(), "Crash report: mail sent\n");
  return true;
}

// ---------------------------------------------------------------------------
// Dialog 199
// ---------------------------------------------------------------------------

void RegisterCrashDialogTemplate() {
  using platform::ui::ControlKind;
  platform::ui::DialogTemplate dialog;
  dialog.caption = "Error";
  dialog.cx = 211;
  dialog.cy = 86;
  dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  dialog.controls = {
      {IDC_CRASH_SEND, ControlKind::DefPushButton, "Send Error Report", 137, 65, 67, 14},
      {IDC_CRASH_DONT_SEND, ControlKind::PushButton, "Don't send", 89, 65, 43, 14},
      {IDC_CRASH_TEXT, ControlKind::Static,
       "This 3D screensaver has encountered a problem\nand needs to close. We are sorry for the inconvenience.", 7, 7,
       197, 24},
      {IDC_CRASH_TEXT2, ControlKind::Static,
       "We have created an error report that you can send to us.\nWe will treat this report as confidencial and "
       "anonymous.\nPlease tell Torvelline about this problem.",
       7, 30, 197, 27},
  };
  platform::ui::RegisterDialogTemplate(IDD_CRASH_REPORT, dialog);
}

INT_PTR CALLBACK CrashDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      RECT rect{};
      GetWindowRect(dialog, &rect);
      int width = rect.right - rect.left;
      int height = rect.bottom - rect.top;
      SetWindowPos(dialog, nullptr, GetSystemMetrics(SM_CXSCREEN) / 2 - width / 2,
                   GetSystemMetrics(SM_CYSCREEN) / 2 - height / 2, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_CRASH_SEND:
          EndDialog(dialog, IDC_CRASH_SEND);
          return TRUE;
        case IDC_CRASH_DONT_SEND:
        case IDCANCEL:
          EndDialog(dialog, IDC_CRASH_DONT_SEND);
          return TRUE;
        default:
          return FALSE;
      }
    case WM_CLOSE:
      EndDialog(dialog, IDC_CRASH_DONT_SEND);
      return TRUE;
    default:
      return FALSE;
  }
}

// ---------------------------------------------------------------------------
// The whole report
// ---------------------------------------------------------------------------

int RunCrashReport(const std::vector<std::string>& paths, const std::string& senderName) {
  // The dialog may run inside the crashed process: the crash layer's
  // watchdog must not end it while the user reads.
  platform::dbghelp::DisarmCrashWatchdog();

  SCrashMailSettings settings;
  if (!ReadCrashMailSettings(settings)) return 1;  // nothing could be sent, so nothing is asked

  RegisterCrashDialogTemplate();
  INT_PTR choice = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_CRASH_REPORT), nullptr,
                                   CrashDialogProc, 0);
  if (choice != IDC_CRASH_SEND) return 1;

  if (ReportSentCallback) ReportSentCallback();

  CCrashReportMail mail;
  mail.SetRelay(settings.relay);
  mail.SetTo(settings.strMailbox);
  mail.SetFrom(senderName, SenderLocalPart(senderName) + "@" + settings.strDomain);
  mail.SetSubject("Crash report data");
  for (const std::string& path : paths) {
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && name.compare(dot, std::string::npos, ".log") == 0) {
      name.replace(dot, std::string::npos, ".txt");
    }
    if (!mail.AddAttachment(path, name)) {
      LogMessage(GetProgramLog(), "Crash report: \"%s\" cannot be read and is left out\n", path.c_str());
    }
  }
  mail.SendMailSmtp();
  return 1;
}

void SendCrashReport(const std::vector<std::string>& paths, const std::string& senderName) {
  ExitProcess(static_cast<UINT>(RunCrashReport(paths, senderName)));
}
