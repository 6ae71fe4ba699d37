// Simple MAPI: handing a message to the desktop's mail client.
//
// "MAPI32.DLL" is a built-in module of the layer (LoadLibraryA by that bare
// name, then GetProcAddress "MAPISendMail"). MAPISendMail starts the
// desktop's mail client, `xdg-email` found on PATH, with an argument vector
// (never a shell): subject, note text, "To" and "Cc" recipients and the
// attachments, which the user sees in the client's compose window before
// anything is sent. Recipients must be plain mail addresses (an "SMTP:"
// prefix is dropped) and attachments existing regular files; anything else
// fails the call, so no text can be taken for an option of the tool.
#pragma once

#include <windows.h>

#include <string>

typedef ULONG_PTR LHANDLE;
typedef ULONG FLAGS;

#define SUCCESS_SUCCESS 0
#define MAPI_USER_ABORT 1
#define MAPI_E_USER_ABORT MAPI_USER_ABORT
#define MAPI_E_FAILURE 2
#define MAPI_E_LOGIN_FAILURE 3
#define MAPI_E_LOGON_FAILURE MAPI_E_LOGIN_FAILURE
#define MAPI_E_INSUFFICIENT_MEMORY 5
#define MAPI_E_ATTACHMENT_NOT_FOUND 11
#define MAPI_E_ATTACHMENT_OPEN_FAILURE 12
#define MAPI_E_UNKNOWN_RECIPIENT 14
#define MAPI_E_BAD_RECIPTYPE 15
#define MAPI_E_INVALID_RECIPS 25

#define MAPI_ORIG 0
#define MAPI_TO 1
#define MAPI_CC 2
#define MAPI_BCC 3

#define MAPI_LOGON_UI 0x00000001
#define MAPI_NEW_SESSION 0x00000002
#define MAPI_DIALOG 0x00000008

typedef struct {
  ULONG ulReserved;
  ULONG ulRecipClass;  // MAPI_ORIG, MAPI_TO, MAPI_CC or MAPI_BCC
  LPSTR lpszName;
  LPSTR lpszAddress;
  ULONG ulEIDSize;
  LPVOID lpEntryID;
} MapiRecipDesc, *lpMapiRecipDesc;

typedef struct {
  ULONG ulReserved;
  ULONG flFlags;
  ULONG nPosition;  // where in the note text the attachment stands
  LPSTR lpszPathName;
  LPSTR lpszFileName;
  LPVOID lpFileType;
} MapiFileDesc, *lpMapiFileDesc;

typedef struct {
  ULONG ulReserved;
  LPSTR lpszSubject;
  LPSTR lpszNoteText;
  LPSTR lpszMessageType;
  LPSTR lpszDateReceived;
  LPSTR lpszConversationID;
  FLAGS flFlags;
  lpMapiRecipDesc lpOriginator;
  ULONG nRecipCount;
  lpMapiRecipDesc lpRecips;
  ULONG nFileCount;
  lpMapiFileDesc lpFiles;
} MapiMessage, *lpMapiMessage;

typedef ULONG(WINAPI* LPMAPISENDMAIL)(LHANDLE lhSession, ULONG_PTR ulUIParam, lpMapiMessage lpMessage, FLAGS flFlags,
                                      ULONG ulReserved);

ULONG WINAPI MAPISendMail(LHANDLE lhSession, ULONG_PTR ulUIParam, lpMapiMessage lpMessage, FLAGS flFlags,
                          ULONG ulReserved);

namespace platform::mapi {

// The mail client the layer would start: the absolute path of "xdg-email"
// on PATH, or empty when there is none (then MAPISendMail fails).
std::string MailClientPath();

// Registers "MAPI32.DLL" with the module table (idempotent; done for every
// program that includes this header).
bool RegisterModule();
[[maybe_unused]] static const bool kModuleRegistered = RegisterModule();

}  // namespace platform::mapi
