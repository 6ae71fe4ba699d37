// Desktop composition stand-in (see dwmapi.h) and the "dwmapi" module that
// serves the composition switch by ordinal.
#include "dwmapi.h"

#include "platform/log.h"
#include "win32/module.h"

namespace {

HRESULT WINAPI CompositionSwitch(UINT on) {
  platform::Log("dwmapi: composition switch (%u) ignored: the desktop's composition is left as it is", on);
  return S_OK;
}

const platform::BuiltinExport kExports[] = {
    {"DwmIsCompositionEnabled", 0, platform::ToFarProc(&DwmIsCompositionEnabled)},
    {nullptr, DWM_COMPOSITION_SWITCH_ORDINAL, platform::ToFarProc(&CompositionSwitch)},
    {nullptr, 0, nullptr},
};

// Registered when this object is linked in (it is, by every caller of
// DwmIsCompositionEnabled).
const bool kRegistered = [] {
  platform::RegisterBuiltinModule("dwmapi", kExports);
  return true;
}();

}  // namespace

HRESULT DwmIsCompositionEnabled(BOOL* pfEnabled) {
  (void)kRegistered;
  if (!pfEnabled) return E_INVALIDARG;
  *pfEnabled = TRUE;
  return S_OK;
}
