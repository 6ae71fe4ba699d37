#pragma once
#include <windows.h>
int RunSettingsDialog(HWND parent);
