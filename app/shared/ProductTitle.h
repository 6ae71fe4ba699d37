// The product's name and the screensaver's title, which both programs use.
#pragma once

// The product's name; the program log's file is named after it.
constexpr const char* kProductName = "Brasmore Quellin";

// The screensaver's title, which both programs give the framework: it names
// the settings key, HKEY_LOCAL_MACHINE "Software\Torvelline\<title>", that
// the renderer reads and the settings program writes.
constexpr const char* kScreensaverTitle = "Brasmore Quellin 3D Screensaver";
