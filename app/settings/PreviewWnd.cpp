// The preview window: a child of the host window that paints the still
// picture stretched over its whole client area.

#include "PreviewWnd.h"

#include <cstring>

#include "Log.h"

namespace {

constexpr const char* kPreviewClass = "BQPreviewWnd";

// Every message for a window of this class goes to the single object from GetPreviewWnd, so all
// such windows share that object's state.
LRESULT CALLBACK PreviewProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return GetPreviewWnd().ProcessWindowMessage(hWnd, message, wParam, lParam);
}

bool RegisterPreviewClass() {
  // The lambda runs once, on the first call. Its result, failure included, is kept and returned on
  // every later call without another attempt.
  static bool registered = [] {
    WNDCLASSA wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = PreviewProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kPreviewClass;
    return RegisterClassA(&wc) != 0;
  }();
  return registered;
}

}  // namespace

CPreviewWnd& GetPreviewWnd() {
  // Built on first use; its destructor releases the picture at program exit.
  static CPreviewWnd preview;
  return preview;
}

CPreviewWnd::~CPreviewWnd() {
  if (m_pPicture) m_pPicture->Release();
  m_pPicture = nullptr;
}

HWND CPreviewWnd::Create(HWND hHost) {
  if (!hHost || !IsWindow(hHost) || !RegisterPreviewClass()) return nullptr;
  RECT rc{};
  GetClientRect(hHost, &rc);
  AdjustWindowRect(&rc, WS_CHILD | WS_VISIBLE, FALSE);
  m_hWnd = CreateWindowExA(0, kPreviewClass, "", WS_CHILD | WS_VISIBLE, rc.left, rc.top, rc.right - rc.left,
                           rc.bottom - rc.top, hHost, nullptr, GetModuleHandleA(nullptr), nullptr);
  return m_hWnd;
}

void CPreviewWnd::LoadPicture() {
  // A second call replaces the picture, so the previous one is released first.
  if (m_pPicture) m_pPicture->Release();
  m_pPicture = nullptr;
  m_nPictureWidth = m_nPictureHeight = 0;
  HMODULE module = GetModuleHandleA(nullptr);
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(150), "JPEGFILE");
  if (!resource) return;
  HGLOBAL loaded = LoadResource(module, resource);
  if (!loaded) return;
  DWORD size = SizeofResource(module, resource);
  // CreateStreamOnHGlobal needs memory from GlobalAlloc, which resource memory is not, so the
  // bytes are copied into a movable block.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (block) {
    if (void* target = GlobalLock(block)) {
      std::memcpy(target, LockResource(loaded), size);
      GlobalUnlock(block);
    }
  }
  FreeResource(loaded);
  if (!block) return;
  IStream* stream = nullptr;
  // With TRUE, the stream frees the block when it is released; the block must be freed here only
  // when no stream was made.
  if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) {
    GlobalFree(block);
    return;
  }
  if (SUCCEEDED(OleLoadPicture(stream, static_cast<LONG>(size), FALSE, IID_IPicture,
                               reinterpret_cast<void**>(&m_pPicture))) &&
      m_pPicture) {
    // Width and height come in HIMETRIC units and serve as the source rectangle when painting.
    m_pPicture->get_Width(&m_nPictureWidth);
    m_pPicture->get_Height(&m_nPictureHeight);
  }
  stream->Release();
}

LRESULT CPreviewWnd::ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC hdc = BeginPaint(hWnd, &paint);
      RECT rc{};
      GetClientRect(hWnd, &rc);
      if (m_pPicture && hdc) {
        // The source starts at the picture's height and has a negative height because the HIMETRIC
        // y axis points up. This draws the picture upright, stretched to the client size without
        // keeping its aspect.
        m_pPicture->Render(hdc, 0, 0, rc.right - rc.left, rc.bottom - rc.top, 0, m_nPictureHeight, m_nPictureWidth,
                           -m_nPictureHeight, nullptr);
      }
      EndPaint(hWnd, &paint);
      return 0;
    }
    case WM_DESTROY:
      // Ends RunPreview's message loop, since GetMessageA then returns 0.
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(hWnd, message, wParam, lParam);
  }
}

int RunPreview(HWND hHost) {
  CPreviewWnd& preview = GetPreviewWnd();
  if (!preview.Create(hHost)) {
    LogMessage(GetProgramLog(), "The preview window cannot be created in window %p\n", static_cast<void*>(hHost));
    return 0;
  }
  preview.LoadPicture();
  ShowWindow(preview.m_hWnd, SW_SHOW);
  MSG msg;
  for (;;) {
    BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) break;
    // A return of -1 reports an error from GetMessageA rather than a message, so it is skipped
    // instead of dispatched.
    if (got == -1) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}
