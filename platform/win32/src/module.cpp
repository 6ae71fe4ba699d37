// The module table: the program itself, built-in modules of the layer and
// shared libraries loaded from the install folder.
#include "win32/module.h"

#include "kernel_builtin.h"
#include "kernel_paths.h"
#include "platform/log.h"
#include "win32/errors.h"
#include "win32/file.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>

namespace {

enum class ModuleKind { Program, Builtin, Library };

// Records are never freed, so a stale HMODULE still points at a record (one
// marked unloaded) rather than at freed memory.
struct Module {
  ModuleKind kind;
  std::string name;  // built-in: normalised name; library: real path
  const platform::BuiltinExport* exports = nullptr;
  void* library = nullptr;
  int loads = 0;
};

struct ModuleTable {
  std::mutex mutex;
  Module program{ModuleKind::Program, std::string()};
  std::map<std::string, Module*> builtins;
  std::map<std::string, Module*> libraries;
  std::map<const Module*, bool> known;  // every record, for handle checks
  bool kernelModulesRegistered = false;
};

ModuleTable& Modules() {
  static ModuleTable* table = new ModuleTable();
  return *table;
}

std::string NormaliseBuiltinName(const char* name) {
  std::string text = name;
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  if (text.size() > 4 && text.compare(text.size() - 4, 4, ".dll") == 0) text.resize(text.size() - 4);
  return text;
}

bool IsBareName(const char* name) { return !std::strchr(name, '/') && !std::strchr(name, '\\'); }

// With the table lock held.
void EnsureKernelModules(ModuleTable& table) {
  if (table.kernelModulesRegistered) return;
  table.kernelModulesRegistered = true;
  table.mutex.unlock();
  platform::kernel::RegisterKernelModules();
  table.mutex.lock();
}

Module* FindRecord(ModuleTable& table, HMODULE handle) {
  if (!handle) return &table.program;
  auto* record = reinterpret_cast<Module*>(handle);
  if (record == &table.program) return record;
  return table.known.count(record) ? record : nullptr;
}

std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

}  // namespace

namespace platform {

void RegisterBuiltinModule(const char* name, const BuiltinExport* exports) {
  if (!name || !*name || !exports) return;
  ModuleTable& table = Modules();
  std::lock_guard<std::mutex> lock(table.mutex);
  std::string key = NormaliseBuiltinName(name);
  Module*& record = table.builtins[key];
  if (!record) {
    record = new Module{ModuleKind::Builtin, key};
    table.known[record] = true;
  }
  record->exports = exports;
}

}  // namespace platform

HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
  ModuleTable& table = Modules();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (!lpModuleName) return reinterpret_cast<HMODULE>(&table.program);
  EnsureKernelModules(table);
  if (IsBareName(lpModuleName)) {
    auto it = table.builtins.find(NormaliseBuiltinName(lpModuleName));
    if (it != table.builtins.end()) return reinterpret_cast<HMODULE>(it->second);
  } else {
    std::string real = RealPath(platform::ResolvePath(lpModuleName));
    auto it = table.libraries.find(real);
    if (!real.empty() && it != table.libraries.end() && it->second->loads > 0) {
      return reinterpret_cast<HMODULE>(it->second);
    }
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  std::string path;
  {
    ModuleTable& table = Modules();
    std::lock_guard<std::mutex> lock(table.mutex);
    Module* record = FindRecord(table, hModule);
    if (!record) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    switch (record->kind) {
      case ModuleKind::Program: path = platform::kernel::ExecutablePath(); break;
      case ModuleKind::Builtin: path = record->name + ".dll"; break;
      case ModuleKind::Library: path = record->name; break;
    }
  }
  if (path.empty()) {
    SetLastError(ERROR_GEN_FAILURE);
    return 0;
  }
  if (!lpFilename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() >= nSize) {
    std::memcpy(lpFilename, path.data(), nSize - 1);
    lpFilename[nSize - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::memcpy(lpFilename, path.c_str(), path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

HMODULE LoadLibraryA(LPCSTR lpLibFileName) { return LoadLibraryExA(lpLibFileName, nullptr, 0); }

HMODULE LoadLibraryExA(LPCSTR lpLibFileName, HANDLE, DWORD) {
  if (!lpLibFileName || !*lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ModuleTable& table = Modules();
  std::unique_lock<std::mutex> lock(table.mutex);
  EnsureKernelModules(table);
  if (IsBareName(lpLibFileName)) {
    auto it = table.builtins.find(NormaliseBuiltinName(lpLibFileName));
    if (it != table.builtins.end()) {
      ++it->second->loads;
      return reinterpret_cast<HMODULE>(it->second);
    }
    platform::LogOnce((std::string("LoadLibrary-bare:") + lpLibFileName).c_str(),
                      "LoadLibrary: \"%s\" is not a module of this system; libraries load only by path from "
                      "the install folder",
                      lpLibFileName);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }

  const std::string resolved = platform::ResolvePath(lpLibFileName);
  const std::string real = RealPath(resolved);
  const std::string installDir = RealPath(platform::kernel::InstallDir());
  if (real.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (resolved.empty() || resolved[0] != '/' || installDir.empty() ||
      real.compare(0, installDir.size() + 1, installDir + "/") != 0) {
    platform::LogOnce((std::string("LoadLibrary-outside:") + real).c_str(),
                      "LoadLibrary: refusing \"%s\": libraries load only by absolute path from the install "
                      "folder %s",
                      lpLibFileName, installDir.c_str());
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* library = dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    platform::Log("LoadLibrary: cannot load %s: %s", real.c_str(), why ? why : "unknown error");
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  Module*& record = table.libraries[real];
  if (!record) {
    record = new Module{ModuleKind::Library, real};
    table.known[record] = true;
  }
  record->library = library;  // dlopen of the same file returns the same handle
  ++record->loads;
  return reinterpret_cast<HMODULE>(record);
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  ModuleTable& table = Modules();
  std::lock_guard<std::mutex> lock(table.mutex);
  Module* record = hModule ? FindRecord(table, hModule) : nullptr;
  if (!record || !lpProcName) {
    SetLastError(record ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const bool byOrdinal = IS_INTRESOURCE(lpProcName);
  const WORD ordinal = byOrdinal ? LOWORD(lpProcName) : 0;
  if (record->kind == ModuleKind::Builtin) {
    for (const platform::BuiltinExport* e = record->exports; e && e->proc; ++e) {
      if (byOrdinal ? e->ordinal == ordinal : (e->name && std::strcmp(e->name, lpProcName) == 0)) return e->proc;
    }
  } else if (record->kind == ModuleKind::Library && record->loads > 0 && !byOrdinal) {
    if (void* symbol = dlsym(record->library, lpProcName)) return reinterpret_cast<FARPROC>(symbol);
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE hLibModule) {
  ModuleTable& table = Modules();
  std::lock_guard<std::mutex> lock(table.mutex);
  Module* record = hLibModule ? FindRecord(table, hLibModule) : nullptr;
  if (!record || record->kind == ModuleKind::Program || record->loads <= 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  --record->loads;
  if (record->kind == ModuleKind::Library) {
    dlclose(record->library);
    if (record->loads == 0) record->library = nullptr;
  }
  return TRUE;
}
