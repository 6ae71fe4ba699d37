#include "SettingsDlg.h"
int RunSettingsDialog(HWND) { return 0; }
