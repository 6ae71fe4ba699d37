// The framework tests' helpers: a framework application that counts its
// hooks, the test environment (headless video, private folders, the
// fixed-step clock), and log and message-box capture.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "D3DApplication.h"

namespace d3dapptest {

class TestApp : public CD3DApplication {
 public:
  explicit TestApp(const std::string& commandLine = std::string()) : CD3DApplication(commandLine) {}
  ~TestApp() override;

  HRESULT InitDeviceObjects() override {
    ++initCount;
    return initResult;
  }
  HRESULT DeleteDeviceObjects() override {
    ++deleteCount;
    return S_OK;
  }
  HRESULT Reset3DEnvironment() override;
  HRESULT FrameMove() override {
    ++frameMoves;
    if (onFrameMove) onFrameMove(*this);
    return S_OK;
  }
  HRESULT Render() override;
  std::string GetUIText(const std::string& key) override { return translate ? "<" + key + ">" : key; }
  std::string GetShortName() override { return shortName; }

  HRESULT initResult = S_OK;
  int initCount = 0, deleteCount = 0, frameMoves = 0, resets = 0;
  bool translate = false;
  D3DCOLOR clearColor = 0xFF2060A0;
  std::string shortName = "Test";
  std::function<void(TestApp&)> onFrameMove;
};

// The text the program log gained since the mark.
class LogMark {
 public:
  LogMark();
  std::string Text() const;

 private:
  size_t m_size;
};

// Message boxes shown while it lives (text and caption); none is displayed.
class MessageBoxCapture {
 public:
  MessageBoxCapture();
  ~MessageBoxCapture();
  static std::vector<std::string> texts;
  static std::vector<std::string> captions;
};

// A fresh private folder under the test's temporary root.
std::string MakeTempDir(const char* name);

}  // namespace d3dapptest
