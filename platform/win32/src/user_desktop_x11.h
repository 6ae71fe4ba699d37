// Windows behind the desktop icons on the X server, and the X side of hiding
// a full-screen window (see user_desktop_x11.cpp).
#pragma once

struct SDL_Window;

namespace platform::user {

// Gives a hidden SDL window the properties of a desktop window (desktop
// type, below the others, sticky, no task-bar or pager entry); false when
// the window is not an X window.
bool MarkSdlWindowAsDesktop(SDL_Window* sdl);
// Puts the window at the bottom of the X stacking order.
void LowerSdlWindow(SDL_Window* sdl);
// Withdraws (unmaps) the window on the X server and waits until the server
// has done it; false when the window is not an X window.
bool WithdrawSdlWindow(SDL_Window* sdl);

}  // namespace platform::user
