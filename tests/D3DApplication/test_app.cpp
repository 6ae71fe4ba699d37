/*
 * Prepares the test process at static initialization: private folders under a per-process
 * temporary root, headless video and the fixed-step clock. It also defines the helpers declared in
 * test_app.h: a swappable message-box handler that records instead of showing, the counting test
 * application's device hooks, a log mark that measures growth, and fresh scratch folders.
 */
#include "test_app.h"

#include <cstdlib>
#include <filesystem>

#include "DeviceStateManager.h"
#include "Log.h"
#include "Timer.h"
#include "win32/msgbox.h"

namespace d3dapptest {

namespace {

// Headless video, private folders and the fixed-step clock for the whole
// program, set before anything reads them.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {}
};

// Runs during static initialization, before main and any test, so later reads of these variables
// see the private values; the pid in the root keeps concurrent test processes apart.
const bool kEnvironment = [] {
  const std::string root = std::filesystem::temp_directory_path() / ("bq_d3dapp_" + std::to_string(getpid()));
  std::filesystem::create_directories(root);
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv("BQ_REGISTRY_DIR", (root + "/registry").c_str(), 1);
  setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
  setenv("HOME", root.c_str(), 1);
  std::filesystem::create_directories(root + "/run");
  SetFixedStepClockMode();
  ::testing::AddGlobalTestEnvironment(new Environment());
  return true;
}();

// Records null text or caption as an empty string and answers IDOK, as if OK were pressed.
int CaptureBox(HWND, const char* text, const char* caption, UINT) {
  MessageBoxCapture::texts.push_back(text ? text : "");
  MessageBoxCapture::captions.push_back(caption ? caption : "");
  return IDOK;
}

}  // namespace

std::vector<std::string> MessageBoxCapture::texts;
std::vector<std::string> MessageBoxCapture::captions;

// The vectors are static and shared, so clearing them here makes each capture see only its own
// boxes.
MessageBoxCapture::MessageBoxCapture() {
  texts.clear();
  captions.clear();
  platform::SetMessageBoxHandler(CaptureBox);
}
MessageBoxCapture::~MessageBoxCapture() { platform::SetMessageBoxHandler(nullptr); }

TestApp::~TestApp() {
  if (m_pd3dDevice) m_pd3dDevice->Release();
  m_pd3dDevice = nullptr;
  // Detaches the device state cache only when PeekInstance returns one.
  if (DeviceStateManager* cache = DeviceStateManager::PeekInstance()) cache->SetDeviceAndDefaults(nullptr);
}

HRESULT TestApp::Reset3DEnvironment() {
  ++resets;
  // Counts the reset and forwards the present parameters to the state manager.
  DeviceStateManager::GetInstance()->ResetDevice(&m_PresentParams);
  return S_OK;
}

HRESULT TestApp::Render() {
  if (!m_pd3dDevice) return E_FAIL;
  m_pd3dDevice->BeginScene();
  m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | (m_PresentParams.EnableAutoDepthStencil ? D3DCLEAR_ZBUFFER : 0),
                      clearColor, 1.0f, 0);
  m_pd3dDevice->EndScene();
  return S_OK;
}

// Text returns the log's suffix from the stored length; if the log got shorter, substr throws
// std::out_of_range.
LogMark::LogMark() : m_size(GetProgramLog()->GetText().size()) {}
std::string LogMark::Text() const { return GetProgramLog()->GetText().substr(m_size); }

std::string MakeTempDir(const char* name) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bq_d3dapp_" + std::to_string(getpid())) / name;
  // Removing first makes a repeated name start empty; the path is under the same pid root as the
  // environment.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

}  // namespace d3dapptest
