// The screensaver layer with the product's names and an empty scene: what
// the framework tests and their stand-in renderer programs build on.
#pragma once

#include <string>

#include "ProductTitle.h"
#include "ScreensaverApp.h"

class StandInSaver : public CScreensaverApp {
 public:
  explicit StandInSaver(const std::string& commandLine = std::string()) : CScreensaverApp(commandLine) {
    m_strProductName = "Brasmore Quellin";
    m_strScreensaverTitle = kScreensaverTitle;
  }
  HRESULT FrameMove() override { return S_OK; }
  HRESULT LoadScene() override { return S_OK; }
  void DeleteSceneResources() override {}
  void UpdateScene() override {}
};
