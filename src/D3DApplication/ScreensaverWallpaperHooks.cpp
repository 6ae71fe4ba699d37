// The wallpaper-mode services that the device objects and the frame call.
// The wallpaper and tray work gives them their behaviour; until then a
// wallpaper runs without a tray icon and never sees its wallpaper change.
#include "ScreensaverApp.h"

void CScreensaverApp::ReadRunAtStartupState() {}
void CScreensaverApp::AddTrayIcon() {}
bool CScreensaverApp::IsSoundsInWallpaper() { return true; }
bool CScreensaverApp::IsMusicInWallpaper() { return true; }
bool CScreensaverApp::CheckWallpaperChanged() { return false; }
void CScreensaverApp::StopWallpaper() {}
void CScreensaverApp::ShowTrayNotice(float seconds, const std::string& text) { (void)seconds, (void)text; }
void CScreensaverApp::SetDesktopWallpaper() {}
LRESULT CScreensaverApp::OnWallpaperMessage(HWND, UINT, WPARAM, LPARAM) { return 1; }
