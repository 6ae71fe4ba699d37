// The product's application class. Until the product scene is in place it
// adds its names to the screensaver layer and draws nothing of its own.
#pragma once

#include <string>

#include "ScreensaverApp.h"

class CBrasmoreQuellinApp : public CScreensaverApp {
 public:
  explicit CBrasmoreQuellinApp(const std::string& commandLine);

  HRESULT FrameMove() override { return 0; }
  HRESULT LoadScene() override { return 0; }
  void DeleteSceneResources() override {}
  void UpdateScene() override {}
};
