#include "BrasmoreQuellinApp.h"

CBrasmoreQuellinApp::CBrasmoreQuellinApp(const std::string& commandLine) : CScreensaverApp(commandLine) {
  m_strProductName = "Brasmore Quellin";
  m_strScreensaverTitle = m_strProductName + " 3D Screensaver";
  m_strWallpaperTitle = m_strProductName + " 3D Animated Wallpaper";
  m_strShortName = "brasmore";
  m_strVersion = "1.1";
  m_strProductNumber = "23";
}
