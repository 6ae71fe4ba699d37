#include "BrasmoreQuellinApp.h"

#include <windows.h>

#include "Log.h"

namespace {

const char kMakerKey[] = "Software\\Torvelline";

// A REG_SZ value of HKEY_LOCAL_MACHINE\Software\Torvelline; empty when the
// key or value is missing or the value is not a text.
std::string ReadMakerText(const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMakerKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return {};
  std::string text;
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    if (type != REG_SZ) {
      LogMessage(GetProgramLog(), "Registry value %s is not a text (type %u); ignored\n", name, unsigned(type));
    } else if (size > 0) {
      std::string data(size, '\0');
      if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) == ERROR_SUCCESS) {
        data.resize(size);
        text = data.substr(0, data.find('\0'));
      }
    }
  }
  RegCloseKey(key);
  return text;
}

// The text of the RCDATA resource "BUILDHASH"; empty when it is missing.
std::string BuildHash() {
  HRSRC info = FindResourceA(nullptr, "BUILDHASH", RT_RCDATA);
  if (info == nullptr) return {};
  HGLOBAL data = LoadResource(nullptr, info);
  const char* bytes = data ? static_cast<const char*>(LockResource(data)) : nullptr;
  if (bytes == nullptr) return {};
  std::string text(bytes, SizeofResource(nullptr, info));
  text = text.substr(0, text.find('\0'));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

CBrasmoreQuellinApp::CBrasmoreQuellinApp(const std::string& commandLine) : CD3DApplication(commandLine) {
  m_bWallpaper = commandLine.find("/w") != std::string::npos;
  m_strTitle = GetProductName() + (m_bWallpaper ? " 3D Animated Wallpaper" : " 3D Screensaver");
  m_szWindowTitle = m_strTitle.c_str();
}

HRESULT CBrasmoreQuellinApp::CreateApp(HINSTANCE hInstance) {
  char systemDir[MAX_PATH] = {};
  if (GetSystemDirectoryA(systemDir, MAX_PATH) == 0 || systemDir[0] == '\0') {
    systemDir[0] = '\0';
    LogMessage(GetProgramLog(), "The system folder is not available (error %u)\n", unsigned(GetLastError()));
  }
  const std::string path = GetLogFilePath(ReadMakerText("DisableLogging"), ReadMakerText("LogsRootDir"), systemDir,
                                          GetProductName());
  if (!path.empty()) OpenLogFile(path.c_str());
  WriteLogHeader(GetProgramLog(), m_strTitle.c_str(), GetVersion().c_str(), __DATE__, __TIME__, BuildHash().c_str());
  return CD3DApplication::CreateApp(hInstance);
}

LRESULT CBrasmoreQuellinApp::MsgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!m_bWallpaper && m_bReady &&
      (message == WM_KEYDOWN || message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN)) {
    m_bActive = false;
    PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
    return 0;
  }
  return CD3DApplication::MsgProc(hWnd, message, wParam, lParam);
}
