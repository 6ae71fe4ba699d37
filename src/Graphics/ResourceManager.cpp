#include "ResourceManager.h"

#include <cstdlib>

#include "DeviceObject.h"
#include "Utils/Log.h"

namespace {

CResourceManager* g_pResourceManager = nullptr;
bool g_bManagerExitRegistered = false;

void DestroyAtExit() {
  delete g_pResourceManager;
  g_pResourceManager = nullptr;
}

void RegisterManagerExit() {
  if (g_bManagerExitRegistered) return;
  g_bManagerExitRegistered = true;
  std::atexit(DestroyAtExit);
}

}  // namespace

void CResourceManager::AddTexture(const char* /*name*/, IDirect3DBaseTexture9* texture) {
  if (!texture) {
    LogMessage(GetProgramLog(), "CResourceManager: no texture given\n");
    return;
  }
  const D3DRESOURCETYPE type = texture->GetType();
  uint32_t size = 0;
  switch (type) {
    case D3DRTYPE_TEXTURE:
      size = GetTextureByteSize(static_cast<IDirect3DTexture9*>(texture));
      break;
    case D3DRTYPE_CUBETEXTURE:
      size = GetCubeTextureByteSize(static_cast<IDirect3DCubeTexture9*>(texture));
      break;
    default:
      LogMessage(GetProgramLog(), "CResourceManager: unknown texture type: %u\n", static_cast<unsigned>(type));
      return;
  }
  m_nTotalBytes += size;
}

CResourceManager* GetResourceManager() {
  if (!g_pResourceManager) {
    RegisterManagerExit();
    g_pResourceManager = new CResourceManager();
  }
  return g_pResourceManager;
}

void SetResourceManager(CResourceManager* instance) {
  CResourceManager* previous = ExchangeResourceManager(instance);
  if (previous != instance) delete previous;
}

CResourceManager* ExchangeResourceManager(CResourceManager* instance) {
  RegisterManagerExit();
  CResourceManager* previous = g_pResourceManager;
  g_pResourceManager = instance;
  return previous;
}

CResourceManager* PeekResourceManager() { return g_pResourceManager; }
