// Windows behind the desktop icons on the X server (see user_desktop_x11.cpp).
#pragma once

struct SDL_Window;

namespace platform::user {

// Gives a hidden SDL window the properties of a desktop window (desktop
// type, below the others, sticky, no task-bar or pager entry); false when
// the window is not an X window.
bool MarkSdlWindowAsDesktop(SDL_Window* sdl);
// Puts the window at the bottom of the X stacking order.
void LowerSdlWindow(SDL_Window* sdl);

}  // namespace platform::user
