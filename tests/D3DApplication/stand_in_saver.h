// The screensaver layer with the product's names and an empty scene: what
// the framework tests and their stand-in renderer programs build on.
#pragma once

#include <string>

#include "ScreensaverApp.h"

class StandInSaver : public CScreensaverApp {
 public:
  explicit StandInSaver(const std::string& commandLine = std::string()) : CScreensaverApp(commandLine) {
    m_strProductName = "Brasmore Quellin";
    m_strScreensaverTitle = "Brasmore Quellin 3D Screensaver";
  }
  HRESULT FrameMove() override { return 0; }
  HRESULT LoadScene() override { return 0; }
  void DeleteSceneResources() override {}
  void UpdateScene() override {}
};
