// The reload message after the settings were saved.
#pragma once

#include <windows.h>

#include <string>

constexpr const char* kReloadSettingsMessageName = "TorvellineReloadRegInfoMessage";

// Posts "TorvellineReloadRegInfoMessage" (0, 0) to the renderer's window
// (class "Direct3D Window"); when that post fails, to the renderer's window
// a second search finds; to every top-level window when none is found or
// that post fails too.
void PostReloadSettingsMessage();

// The desktop's program manager, shell view and icon list, and a renderer
// window, each null when not found.
void FindRendererWindows(HWND* phProgman, HWND* phShellView, HWND* phIconList, HWND* phRenderer);

// The enumeration callbacks; lParam points at the search record.
BOOL CALLBACK EnumRendererTopWindow(HWND hWnd, LPARAM lParam);
BOOL CALLBACK EnumDesktopChildWindow(HWND hWnd, LPARAM lParam);
