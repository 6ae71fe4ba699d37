// Shell: opening documents and web addresses, and the notification-area
// (tray) icon. Special folders (SHGetFolderPath) are in win32/file.h.
#pragma once

#include "win32/base.h"

// ShellExecute results at or below 32 are errors.
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_SHARE 26
#define SE_ERR_ASSOCINCOMPLETE 27
#define SE_ERR_DDETIMEOUT 28
#define SE_ERR_DDEFAIL 29
#define SE_ERR_DDEBUSY 30
#define SE_ERR_NOASSOC 31
#define SE_ERR_DLLNOTFOUND 32

// Opens a web address (http, https, mailto) or an existing file or folder
// with the desktop's default application: "xdg-open" is started with the
// target as its only argument, never through a shell. Only the default verb
// and "open" exist; parameters are not passed on. Returns a value above 32
// on success.
HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory,
                        INT nShowCmd);
#define ShellExecute ShellExecuteA

#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002
#define NIM_SETFOCUS 0x00000003
#define NIM_SETVERSION 0x00000004
#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004
#define NIF_STATE 0x00000008
#define NIF_INFO 0x00000010
#define NIF_GUID 0x00000020
#define NIIF_NONE 0x00000000
#define NIIF_INFO 0x00000001
#define NIIF_WARNING 0x00000002
#define NIIF_ERROR 0x00000003
#define NIIF_USER 0x00000004
#define NIS_HIDDEN 0x00000001
#define NIN_SELECT 0x0400
#define NIN_KEYSELECT 0x0401
#define NIN_BALLOONSHOW 0x0402
#define NIN_BALLOONHIDE 0x0403
#define NIN_BALLOONTIMEOUT 0x0404
#define NIN_BALLOONUSERCLICK 0x0405

typedef struct _NOTIFYICONDATAA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  CHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  CHAR szInfo[256];
  union {
    UINT uTimeout;
    UINT uVersion;
  };
  CHAR szInfoTitle[64];
  DWORD dwInfoFlags;
  GUID guidItem;
  HICON hBalloonIcon;
} NOTIFYICONDATAA, *PNOTIFYICONDATAA;
typedef NOTIFYICONDATAA NOTIFYICONDATA;

// The icon is kept by the layer. With a display it is shown as a
// StatusNotifier item where the desktop has a host for them, else as a
// status icon (an XEmbed tray); headless the calls succeed and log. Clicks
// arrive as uCallbackMessage (wParam uID, lParam WM_LBUTTONUP, or
// WM_RBUTTONDOWN then WM_RBUTTONUP). The owner answers every right-click with
// exactly one TrackPopupMenu (from any thread): a StatusNotifier item, whose
// host shows the menu itself and asks for none at a click, posts such a
// right-click whenever it needs a fresh menu and takes the menu tracked
// next as its own; that TrackPopupMenu returns the item chosen from it (0
// when a newer menu replaced it).
BOOL Shell_NotifyIconA(DWORD dwMessage, PNOTIFYICONDATAA lpData);
#define Shell_NotifyIcon Shell_NotifyIconA
