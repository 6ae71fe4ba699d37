#include "ProcessObjects.h"

#include <cstdlib>

#include "ControlledCamera.h"
#include "D3DApplication/DirectInputMouse.h"
#include "Debug/DebugInfo.h"
#include "Effects/EffectManager.h"
#include "Graphics/BufferManager.h"
#include "Graphics/DeviceStateManager.h"
#include "Graphics/ResourceManager.h"
#include "RenderQueue.h"
#include "ScenePackIO.h"
#include "Utils/LanguageTable.h"
#include "Utils/Log.h"
#include "Utils/Storage.h"
#include "Utils/Utils.h"

namespace {

void (*g_releaseObserver)(int) = nullptr;
bool g_started = false;

struct Row {
  int number;
  void (*release)();
};

// Release routines, in the table's order; ReleaseProcessObjects runs them
// backwards. Objects without a routine of their own (constants, the extern
// log, containers freed with the program's statics) have no row here.
const Row kRows[] = {
    {1,
     [] {
       CBufferManager<IDirect3DIndexBuffer9>::ReleaseInstance();
       CBufferManager<IDirect3DVertexBuffer9>::ReleaseInstance();
     }},
    {6, [] { ReleaseDebugInfo(); }},
    {7, [] { DeviceStateManager::SetInstance(nullptr); }},
    // The program log: closed, so that nothing released before the rows
    // above it can lose a line.
    {9, [] { GetProgramLog()->Close(); }},
    {11, [] { SetResourceManager(nullptr); }},
    {12, [] { ReleaseDirectInput(); }},
    {19, [] {
       if (PeekEffectManager()) DestroyEffectManager();
     }},
    {20, [] { Storage::SetMainStorage(nullptr); }},
    {21, [] { CControlledCamera::SetInstance(nullptr); }},
};

void ReleaseAtExit() { ReleaseProcessObjects(); }

// Built before main.
const struct ProcessObjectsInit {
  ProcessObjectsInit() { StartProcessObjects(); }
} g_processObjectsInit;

}  // namespace

void StartProcessObjects() {
  if (g_started) return;
  g_started = true;
  InitLanguageTable(kRendererLanguageResource);
  GetExternLog();
  GetProgramLog();
  GetRenderGroupTable();
  InitSqrtTables();
  ScenePack::RegisterDescriptors();
  // The holders of the first-use objects exist from now on, so that they
  // outlive the release routine registered next.
  PeekDebugInfo();
  PeekEffectManager();
  CControlledCamera::GetInstance();
  std::atexit(ReleaseAtExit);
}

void ReleaseProcessObjects() {
  for (auto row = std::rbegin(kRows); row != std::rend(kRows); ++row) {
    if (g_releaseObserver) g_releaseObserver(row->number);
    row->release();
  }
}

void SetProcessObjectReleaseObserver(void (*observer)(int row)) { g_releaseObserver = observer; }
