// The desktop output of the wallpaper mode for desktops without a window
// behind the icons: frames rendered into a texture and handed to the
// desktop. This system's desktops always take the desktop-child path, so
// the output here only answers that it cannot be set up.
#pragma once

#include <d3d9.h>

class CD3DApplication;

class RenderToDesktop {
 public:
  explicit RenderToDesktop(CD3DApplication* application) : m_pApplication(application) {}
  // Sets up the output for the application's device; negative when it
  // cannot (always here).
  HRESULT Init();
  // Puts the frame drawn into the render target on the desktop.
  HRESULT Present();
  // The frame-sized texture the scene is drawn into (null without output).
  IDirect3DTexture9* GetRenderTargetTexture() { return nullptr; }

 private:
  CD3DApplication* m_pApplication;
};
