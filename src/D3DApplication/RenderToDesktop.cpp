#include "RenderToDesktop.h"

#include "Log.h"

HRESULT RenderToDesktop::Init() {
  (void)m_pApplication;
  LogMessage(GetProgramLog(), "Desktop output is not available: no overlay surfaces on this desktop\n");
  return E_NOTIMPL;
}

HRESULT RenderToDesktop::Present() { return E_NOTIMPL; }
