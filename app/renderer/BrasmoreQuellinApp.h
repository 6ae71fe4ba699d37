// The product's application class. Until the product scene is in place it
// adds its names to the screensaver layer, loads the built-in scene pack
// behind the loading screen and draws it through its current camera.
#pragma once

#include <string>

#include "ScreensaverApp.h"

class CBrasmoreQuellinApp : public CScreensaverApp {
 public:
  explicit CBrasmoreQuellinApp(const std::string& commandLine);

  HRESULT FrameMove() override { return 0; }
  HRESULT LoadScene() override;
  void DeleteSceneResources() override {}
  void UpdateScene() override;
};
