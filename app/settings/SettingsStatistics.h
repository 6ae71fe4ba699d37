// The settings program's usage statistics: one session per dialog start.
#pragma once

#include <memory>

#include "GoogleAnalytics4.h"

class CSettingsDlg;

// The program's client; empty until a session starts. Released at exit,
// when the client sends its closing hit.
extern std::shared_ptr<GoogleAnalytics4> g_pStatistics;
inline std::shared_ptr<GoogleAnalytics4> GetSettingsStatistics() { return g_pStatistics; }

// Starts a session described by the machine and the dialog's monitors,
// unless statistics are switched off, have no collection host, or no client
// id can be had; ends with the screen view "<app name>/Settings".
void StartSettingsStatistics(const CSettingsDlg& dialog);
