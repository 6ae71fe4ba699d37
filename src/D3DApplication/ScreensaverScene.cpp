// The screensaver layer's calls into the scene: loading a pack into the
// main scene, deleting it, and the cameras the hot keys and the input rules
// work on.
#include <memory>

#include "Camera.h"
#include "Mesh.h"
#include "Log.h"
#include "ScreensaverApp.h"
#include "Storage.h"

HRESULT CScreensaverApp::LoadScene() {
  const std::string folder = FindScenePack();
  if (folder.empty()) return E_FAIL;
  return LoadScenePack(folder + m_strShortName + ".sss") ? S_OK : E_FAIL;
}

bool CScreensaverApp::LoadScenePack(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The pack's folder stands in front of the program's resources while it
  // loads, so that a pack on disk wins over a built-in one of that name.
  Storage::CDiskStorage disk;
  disk.SetRoot(folder.c_str());
  Storage::CMainStorage* storage = GetMainStorage();
  storage->AddStorage(&disk, true);
  if (!m_pMainScene) m_pMainScene = new Scene(m_pd3dDevice);
  unsigned items = m_pMainScene->ParseSceneFile(name);
  bool onDisk = false;
  if (items == 0) {
    Storage::IStorageFile* file = disk.OpenFile(name.c_str());
    onDisk = file != nullptr;
    if (file) disk.CloseFile(file);
  }
  if (onDisk) {
    // A pack on disk that does not load gives way to the built-in one.
    storage->RemoveStorage(&disk);
    LogMessage(GetProgramLog(), "Scene pack %s did not load; the built-in pack %s is used\n", path.c_str(),
               name.c_str());
    items = m_pMainScene->ParseSceneFile(name);
  }
  m_nTotalSteps += items;
  m_pMainScene->Load(name, this);
  if (!onDisk) storage->RemoveStorage(&disk);
  if (items == 0) {
    LogMessage(GetProgramLog(), "Scene pack %s could not be read or holds nothing to load\n", path.c_str());
    return false;
  }
  m_pMainScene->BindControls(&m_Tuning, "Scene.");
  if (Camera* camera = m_pMainScene->GetCurrentCamera()) camera->SetAspectRatio(m_fSceneAspect);
  return true;
}

void CScreensaverApp::DeleteMainScene() {
  delete m_pMainScene;
  m_pMainScene = nullptr;
}

Camera* CScreensaverApp::GetCurrentSceneCamera() { return m_pMainScene ? m_pMainScene->GetCurrentCamera() : nullptr; }

void CScreensaverApp::SetCurrentSceneCamera(Camera* camera) {
  if (m_pMainScene) m_pMainScene->SetCurrentCamera(camera);
}

Camera* CScreensaverApp::FindSceneCamera(const std::string& name) {
  return m_pMainScene ? m_pMainScene->FindCamera(name) : nullptr;
}

void CScreensaverApp::ForEachSceneCamera(const std::string& pattern, const std::function<void(Camera*)>& visit) {
  if (!m_pMainScene) return;
  m_pMainScene->ForEachObjectMatching(
      pattern,
      [&visit](Object* object, int) {
        if (object && object->GetType() == Object::kCamera) visit(static_cast<Camera*>(object));
      },
      0);
}

void CScreensaverApp::SetDebugVectorLength(float length) {
  m_fDebugVectorLength = length;
  Mesh::SetDebugVectorLength(length);  // the length the meshes' debug drawing uses
}
