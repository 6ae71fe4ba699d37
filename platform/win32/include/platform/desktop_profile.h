// Where the user profile keeps its desktop settings in the layer's registry
// store (HKEY_CURRENT_USER): the wallpaper ("WallPaper") and its style
// ("WallpaperStyle"). The layer's desktop reads and writes them there, and a
// program that watches or changes the desktop opens the same key.
#pragma once

namespace platform {

inline constexpr char kDesktopProfileKey[] = "Control Panel\\Desktop";

}  // namespace platform
