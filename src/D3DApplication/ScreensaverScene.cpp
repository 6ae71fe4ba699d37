// The screensaver layer's calls into the scene: loading a pack into the
// main scene, deleting it, and the cameras the hot keys and the input rules
// work on. Until the scene graph's Scene is part of the build there is no
// scene to load: a pack is reported as not loaded and there is no camera.
#include "Camera.h"
#include "Log.h"
#include "ScreensaverApp.h"

HRESULT CScreensaverApp::LoadScene() {
  const std::string folder = FindScenePack();
  if (folder.empty()) return E_FAIL;
  const std::string path = folder + m_strShortName + ".sss";
  if (!LoadScenePack(path)) {
    LogMessage(GetProgramLog(), "FAILED to load scene file: %s\n", path.c_str());
    return E_FAIL;
  }
  return 0;
}

bool CScreensaverApp::LoadScenePack(const std::string& path) {
  LogMessage(GetProgramLog(), "No scene graph to load %s into\n", path.c_str());
  return false;
}

void CScreensaverApp::DeleteMainScene() { m_pMainScene = nullptr; }

Camera* CScreensaverApp::GetCurrentSceneCamera() { return nullptr; }

void CScreensaverApp::SetCurrentSceneCamera(Camera* camera) { (void)camera; }

Camera* CScreensaverApp::FindSceneCamera(const std::string& name) {
  (void)name;
  return nullptr;
}

void CScreensaverApp::ForEachSceneCamera(const std::string& pattern, const std::function<void(Camera*)>& visit) {
  (void)pattern, (void)visit;
}

void CScreensaverApp::SetDebugVectorLength(float length) { m_fDebugVectorLength = length; }
