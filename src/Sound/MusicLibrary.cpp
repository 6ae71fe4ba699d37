#include "MusicLibrary.h"

MusicLibraryEntryPoints g_MusicLibrary;

std::string MusicLibraryPath(const char* documentedName) {
  std::string name = documentedName ? documentedName : "";
  if (name.size() > 4 && (name.compare(name.size() - 4, 4, ".dll") == 0 || name.compare(name.size() - 4, 4, ".DLL") == 0)) {
    name.resize(name.size() - 4);
  }
  const std::string folder = platform::InstallDir();
  if (folder.empty() || name.empty()) return std::string();
  return folder + "/lib" + name + ".so";
}
