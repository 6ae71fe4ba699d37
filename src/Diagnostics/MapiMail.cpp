// Sections: availability, the message, the note report.
#include "MapiMail.h"

#include <platform/minidump.h>

#include <cctype>
#include <new>

#include "CrashHandler.h"
#include "CrashReportMail.h"
#include "GoogleAnalytics4.h"
#include "Log.h"
#include "SystemInfo.h"

namespace {

HMODULE g_hMapiLibrary = nullptr;  // "MAPI32.DLL", shared by every message

// The support mailbox when it is a plain address, else empty.
std::string SupportMailbox() {
  std::string value;
  ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerRegistryKey, "CrashReportMailbox", value, true);
  const size_t at = value.find('@');
  if (at == std::string::npos || at == 0 || at + 1 >= value.size()) return std::string();
  for (unsigned char c : value) {
    if (!std::isalnum(c) && c != '.' && c != '_' && c != '-' && c != '+' && c != '@') return std::string();
  }
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------
// Availability
// ---------------------------------------------------------------------------

bool IsMapiAvailable() {
  static const bool available = [] {
    HMODULE library = LoadLibraryA("MAPI32.DLL");
    if (!library) return false;
    FreeLibrary(library);
    return !platform::mapi::MailClientPath().empty();
  }();
  return available;
}

// ---------------------------------------------------------------------------
// The message
// ---------------------------------------------------------------------------

CMapiMail::CMapiMail() {
  if (!g_hMapiLibrary) g_hMapiLibrary = LoadLibraryA("MAPI32.DLL");
  if (!g_hMapiLibrary) {
    m_nError = kNoLibrary;
    return;
  }
  m_pfnSendMail = reinterpret_cast<LPMAPISENDMAIL>(GetProcAddress(g_hMapiLibrary, "MAPISendMail"));
  if (!m_pfnSendMail) m_nError = kNoSendMail;
  m_Message.lpOriginator = &m_Originator;
}

CMapiMail::~CMapiMail() {
  if (g_hMapiLibrary) FreeLibrary(g_hMapiLibrary);
  g_hMapiLibrary = nullptr;
}

int CMapiMail::TakeError() {
  const int error = m_nError;
  m_nError = kNoError;
  return error;
}

bool CMapiMail::AddRecipient(ULONG recipClass, const std::string& name, const std::string& address,
                             int errorWhenFull) {
  try {
    m_Recipients.push_back({recipClass, name, address});
  } catch (const std::bad_alloc&) {
    m_nError = errorWhenFull;
    return false;
  }
  return true;
}

bool CMapiMail::AddSupportRecipient() {
  const std::string mailbox = SupportMailbox();
  if (mailbox.empty()) return false;
  return AddRecipient(MAPI_TO, mailbox, "SMTP:" + mailbox, kRecipientsFull);
}

void CMapiMail::AddCcRecipient(const std::string& address) {
  AddRecipient(MAPI_CC, address, "SMTP:" + address, kCcRecipientsFull);
}

void CMapiMail::AddAttachment(const std::string& path, const std::string& displayName) {
  try {
    m_Files.push_back({path, displayName});
  } catch (const std::bad_alloc&) {
    m_nError = kFilesFull;
  }
}

void CMapiMail::SetSubject() {
  m_strSubject = "Error report";
  m_Message.lpszSubject = m_strSubject.data();
}

void CMapiMail::SetNoteText(const std::string& text) { m_strNote = text; }

ULONG CMapiMail::Send() {
  // Each attachment stands on a blank of its own at the end of the note.
  const ULONG noteLength = ULONG(m_strNote.size());
  m_strNote.append(m_Files.size(), ' ');
  std::vector<MapiRecipDesc> recipients;
  for (SRecipient& r : m_Recipients) {
    recipients.push_back({0, r.ulClass, r.strName.data(), r.strAddress.data(), 0, nullptr});
  }
  std::vector<MapiFileDesc> files;
  for (size_t i = 0; i < m_Files.size(); ++i) {
    SFile& f = m_Files[i];
    files.push_back({0, 0, noteLength + ULONG(i), f.strPath.data(), f.strName.empty() ? nullptr : f.strName.data(),
                     nullptr});
  }
  m_Message.lpszNoteText = m_strNote.data();
  m_Message.nRecipCount = ULONG(recipients.size());
  m_Message.lpRecips = recipients.empty() ? nullptr : recipients.data();
  m_Message.nFileCount = ULONG(files.size());
  m_Message.lpFiles = files.empty() ? nullptr : files.data();
  const ULONG result = m_pfnSendMail ? m_pfnSendMail(0, 0, &m_Message, MAPI_LOGON_UI, 0) : ULONG(MAPI_E_FAILURE);
  m_Message.lpRecips = nullptr;
  m_Message.nRecipCount = 0;
  m_Message.lpFiles = nullptr;
  m_Message.nFileCount = 0;
  m_Recipients.clear();
  m_Files.clear();
  return result;
}

// ---------------------------------------------------------------------------
// The note report
// ---------------------------------------------------------------------------

int RunCrashReportMapi(const std::string& noteText) {
  platform::dbghelp::DisarmCrashWatchdog();
  if (SupportMailbox().empty() || !IsMapiAvailable()) return 1;  // nowhere to send it: nothing is asked

  RegisterCrashDialogTemplate();
  const INT_PTR choice = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_CRASH_REPORT), nullptr,
                                         CrashDialogProc, 0);
  if (choice != IDC_CRASH_SEND) return 1;
  if (ReportSentCallback) ReportSentCallback();

  CMapiMail mail;
  mail.AddSupportRecipient();
  mail.SetSubject();
  mail.SetNoteText(noteText);
  const ULONG result = mail.Send();
  if (result != SUCCESS_SUCCESS) LogMessage(GetProgramLog(), "Crash report: the mail client failed (%u)\n", unsigned(result));
  return 1;
}

void SendCrashReportMapi(const std::string& noteText) { ExitProcess(static_cast<UINT>(RunCrashReportMapi(noteText))); }
