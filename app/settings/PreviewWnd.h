// The preview: the product's still picture (resource "JPEGFILE" 150)
// stretched over the host's preview area until the host destroys it.
#pragma once

#include <windows.h>
#include <olectl.h>

class CPreviewWnd {
 public:
  CPreviewWnd() = default;
  ~CPreviewWnd();
  CPreviewWnd(const CPreviewWnd&) = delete;
  CPreviewWnd& operator=(const CPreviewWnd&) = delete;

  // The child window over the host's client area; null when it cannot be
  // made (no host, or the host is gone).
  HWND Create(HWND hHost);
  // Decodes the picture resource into m_pPicture (null on any failure).
  void LoadPicture();
  // WM_PAINT and WM_DESTROY; everything else goes to DefWindowProc.
  LRESULT ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

  HWND m_hWnd = nullptr;
  IPicture* m_pPicture = nullptr;
  LONG m_nPictureWidth = 0;   // HIMETRIC
  LONG m_nPictureHeight = 0;  // HIMETRIC
};

// The program's one preview window, made on first use.
CPreviewWnd& GetPreviewWnd();

// Preview mode with the host window: the window, the picture, the message
// loop until the window is destroyed. Returns 0.
int RunPreview(HWND hHost);
