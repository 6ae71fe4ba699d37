// The host side of the window layer: whether a real display is there, the
// SDL window behind a window handle (the Direct3D device creates its GL
// context on it), and input injection for tests and headless runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "win32/base.h"

struct SDL_Window;

namespace platform {

// True when SDL video came up on a real display (X11 or Wayland). False when
// SDL_VIDEODRIVER names "offscreen" or "dummy", when no display variable is
// set, or when SDL cannot open the display. Decided once per process, on the
// first call from the process's first thread, which becomes the video thread
// (the only one that creates SDL windows and pumps SDL events); other threads
// get false until then.
bool VideoAvailable();

// True on the thread that initialised SDL video.
bool IsVideoThread();

// Serialises SDL video calls that may come from several threads. Lock
// order: taken before the monitor list's lock (platform/display), never
// while holding it; the monitor list may be asked for while it is held.
std::recursive_mutex& VideoMutex();

// Bumped whenever the display configuration changes (monitor added, removed,
// moved); the monitor list re-reads itself when it sees a new value.
uint32_t DisplayConfigSerial();
void NotifyDisplayConfigChanged();

// The primary monitor's rectangle (the monitor list reports it; the default
// is 0,0-1024,768): the desktop window and SPI_GETWORKAREA use it.
void SetPrimaryScreenRect(const RECT& rc);

// The icon file behind an icon handle that LoadIcon or LoadImage gave for
// one of the program's icon resources: the bytes of its RT_GROUP_ICON
// resource (an .ico file), valid for the life of the process. False for
// other handles (cursors, system icons) and missing resources.
bool GetIconFile(HICON icon, const void** data, size_t* size);

// The name the program's icon is installed under in the desktop's icon
// theme (the program's start sets it; empty: none). Where the theme has an
// icon of that name, the desktop shows the program's icon by it.
void SetProgramIconName(const std::string& name);
std::string ProgramIconName();

// The SDL window of a top-level window; nullptr for virtual windows, child
// windows and unknown handles.
SDL_Window* GetSdlWindow(HWND hWnd);

// The X window behind a window's SDL window was destroyed by another program
// (the window was inside one of its windows): the layer makes no SDL call on
// it any more (some would wait for it forever) and the window goes on as a
// window without a display window.
void ForgetSdlWindow(HWND hWnd);

// Another toolkit's event pump (GTK's), run wherever the video thread pumps
// SDL events: in GetMessage, PeekMessage and the message waits.
void SetToolkitEventPump(void (*pump)());

// Work run on the calling thread each time it looks for messages
// (GetMessage, PeekMessage, WaitMessage and the message waits, at each of
// their wakes) and each time it waits (Sleep, the waits for objects), with
// how long the call may wait at most (0: a look that does not wait,
// INFINITE: no limit); the work may wait that long for what it has to do.
// The Direct3D layer puts each frame into its window once the rasteriser has
// finished it, whatever the presenting thread waits for meanwhile. One
// function for the process; nullptr: none.
void SetWaitWork(void (*work)(DWORD milliseconds));

// Windows of this class get no SDL window: another toolkit (the dialog
// layer's GTK) draws them.
void MarkClassToolkitHosted(const char* className);

// Called on the painting thread after EndPaint with the window's pixels
// (32-bit BGRA rows, top-down): a toolkit that puts windows of this program
// into another program's window (a screen-saver host's preview) shows them.
using PaintPresenter = void (*)(HWND hWnd, const void* bits, int width, int height, size_t stride);
// Installs the presenter (nullptr: none, window pixels stay in memory).
// Returns the old one.
PaintPresenter SetPaintPresenter(PaintPresenter presenter);

// A function run on the video thread before SDL makes a window that can take
// GL contexts: SDL makes a context of the window system current meanwhile,
// which the GL dispatch refuses (an X error that ends the process) while an
// off-screen context is current on the thread. The Direct3D layer installs
// one that lets its off-screen context go (it is made current again when the
// device next draws).
void SetGlWindowGuard(void (*guard)());

// Extra SDL_WindowFlags for the SDL windows created from now on (the default
// already includes SDL_WINDOW_OPENGL).
void SetSdlWindowFlags(uint32_t flags);

// Input as the user would give it. With a real display the event goes through
// SDL's queue (and so through the same translation as real input); headless
// it is translated directly. Coordinates are screen coordinates.
//   vk: a virtual-key code (VK_*); button: 0 left, 1 right, 2 middle.
void InjectKey(UINT vk, bool down);
void InjectMouseMove(int x, int y);
void InjectMouseButton(int button, bool down);
void InjectMouseWheel(int delta);  // in WHEEL_DELTA units (120 = one notch)
// Relative mouse motion as a raw mouse reports it (read by DirectInput).
void InjectRelativeMotion(int dx, int dy, int dwheel);

// The virtual-key code of an SDL key (SDL_Scancode, SDL_Keycode); letters
// follow the keyboard layout (the keycode), every other key its position
// (the scancode), as virtual keys do. 0 for keys without a code.
UINT VirtualKeyFromSdl(int scancode, int keycode);
// The SDL scancode of a virtual key (the inverse for the keys above); 0 if none.
int SdlScancodeFromVirtualKey(UINT vk);

// Takes the relative motion gathered since the last call (DirectInput reads
// it); from SDL relative motion events or injected motion.
void TakeRelativeMotion(int& dx, int& dy, int& dwheel);

}  // namespace platform
