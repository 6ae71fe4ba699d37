// Windows of other programs (X window ids, as screen-saver hosts pass them)
// as parents of this program's windows.
#pragma once

#include <cstdint>

#include "win32/window.h"

namespace platform::ui {

// A handle that stands for the X window xid of another program: its client
// rectangle is that window's size, and the windows created as its children
// appear inside it (each as an X child window that shows what its WM_PAINT
// drew). When the other program destroys its window, the handle gets
// WM_CLOSE and is destroyed with its children. Null when there is no display
// or no such window (logged).
HWND AttachForeignWindow(uint32_t xid);

// The X window id behind a handle from AttachForeignWindow (0 for others).
uint32_t ForeignWindowId(HWND hwnd);

// Puts a top-level window of this program (one with an SDL window, such as a
// Direct3D device window) inside the X window xid of another program, at
// that window's size. For this program and for the others it stays a
// top-level window (listed, reached by messages, drawn by the Direct3D
// layer); on the X server it is a child of xid. It follows xid's size, and
// gets WM_CLOSE when the other program destroys xid. False (logged) without
// a display, for a window without an SDL window, or when xid names no
// window.
bool EmbedInForeignWindow(HWND hwnd, uint32_t xid);

}  // namespace platform::ui
