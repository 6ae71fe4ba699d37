#include "BrasmoreQuellinApp.h"

#include "Scene.h"

CBrasmoreQuellinApp::CBrasmoreQuellinApp(const std::string& commandLine) : CScreensaverApp(commandLine) {
  m_strProductName = "Brasmore Quellin";
  m_strScreensaverTitle = m_strProductName + " 3D Screensaver";
  m_strWallpaperTitle = m_strProductName + " 3D Animated Wallpaper";
  m_strShortName = "brasmore";
  m_strVersion = "1.1";
  m_strProductNumber = "23";
}

// The pack built into the program ("BRASMORE.SSS"); a "brasmore.sss" in the
// working folder takes its place.
HRESULT CBrasmoreQuellinApp::LoadScene() { return LoadScenePack("brasmore.sss") ? 0 : E_FAIL; }

void CBrasmoreQuellinApp::UpdateScene() {
  if (m_pMainScene) m_pMainScene->Render();
}
