// The older error-report path: a plain note handed to the desktop's mail
// client through Simple MAPI (the layer starts `xdg-email`; the user sees
// the message in the client's compose window). The renderer does not use it.
//
//   IsMapiAvailable       a mail client is there to take a message
//   CMapiMail             one message: support recipient, copies, attachments,
//                         subject and note, handed over by Send
//   SendCrashReportMapi   dialog 199, then the note to the support mailbox;
//                         the process always ends with exit code 1
//
// The support mailbox is the "CrashReportMailbox" setting of the maker key
// (as for the SMTP report); while it is empty or not a plain address nothing
// is asked and nothing is handed over.
#pragma once

#include <windows.h>

#include <mapi.h>

#include <string>
#include <vector>

// True when "MAPI32.DLL" can be had and a mail client is installed; worked
// out once and kept.
bool IsMapiAvailable();

class CMapiMail {
 public:
  enum EError {
    kNoError = 0,
    kNoLibrary = 1,         // "MAPI32.DLL" cannot be loaded
    kNoSendMail = 2,        // it has no "MAPISendMail"
    kRecipientsFull = 3,    // the recipient list cannot grow
    kCcRecipientsFull = 4,  // the same, for a copy recipient
    kFilesFull = 5,         // the attachment list cannot grow
  };

  CMapiMail();
  ~CMapiMail();
  CMapiMail(const CMapiMail&) = delete;
  CMapiMail& operator=(const CMapiMail&) = delete;

  // The error code, reset to 0.
  int TakeError();
  // The support mailbox as a "To" recipient; false when none is configured.
  bool AddSupportRecipient();
  void AddCcRecipient(const std::string& address);
  // displayName empty: the client shows the file's own name.
  void AddAttachment(const std::string& path, const std::string& displayName = std::string());
  // Subject "Error report".
  void SetSubject();
  void SetNoteText(const std::string& text);
  // Hands the message over (one blank per attachment is added to the note,
  // where the attachments stand) and clears recipients and attachments.
  // The result of MAPISendMail, which callers may ignore.
  ULONG Send();

 private:
  struct SRecipient {
    ULONG ulClass;
    std::string strName;
    std::string strAddress;
  };
  struct SFile {
    std::string strPath;
    std::string strName;
  };
  bool AddRecipient(ULONG recipClass, const std::string& name, const std::string& address, int errorWhenFull);

  MapiMessage m_Message{};
  MapiRecipDesc m_Originator{};
  int m_nError = kNoError;
  std::string m_strNote;
  std::string m_strSubject;
  LPMAPISENDMAIL m_pfnSendMail = nullptr;
  std::vector<SRecipient> m_Recipients;
  std::vector<SFile> m_Files;
};

// The whole note report, returning the exit code (always 1).
int RunCrashReportMapi(const std::string& noteText);
// RunCrashReportMapi, then the process ends with its exit code.
[[noreturn]] void SendCrashReportMapi(const std::string& noteText);
