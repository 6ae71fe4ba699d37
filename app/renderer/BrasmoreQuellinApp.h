// The product's application class. Until the product scene is in place it
// adds nothing to the framework but its names, the program log and the
// simple close rule of a screensaver (any key or click ends it).
#pragma once

#include <string>

#include "D3DApplication.h"

class CBrasmoreQuellinApp : public CD3DApplication {
 public:
  explicit CBrasmoreQuellinApp(const std::string& commandLine);

  HRESULT CreateApp(HINSTANCE hInstance) override;
  LRESULT MsgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) override;
  std::string GetProductName() override { return "Brasmore Quellin"; }
  std::string GetShortName() override { return "Brasmore Quellin"; }
  std::string GetVersion() override { return "1.1"; }

 private:
  std::string m_strTitle;
};
