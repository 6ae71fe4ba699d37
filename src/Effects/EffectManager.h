// The process-wide catalogue of effect files.
//
//   EffectUpdateManager, EffectUpdateObserver   who is told of a reloaded effect
//   EffectFileEntry                             one listed file: name, condition,
//                                               bytes, the effect once loaded
//   EffectManager                               the catalogue, the choice of an
//                                               effect for a material, the Lua
//                                               state of meta effects, the
//                                               cache of compiled meta effects
//   GetEffectManager, DestroyEffectManager      the instance
//
// The files are listed once (every "*.xml" of the storage, in its listing
// order) and only their <Name> and <Condition> are read, with pugixml; an
// effect is parsed the first time it is chosen. Each entry keeps a copy of
// its file's bytes, so no storage file stays open across mounts.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Effect.h"
#include "LuaMetaText.h"

namespace Storage {
class IStorage;
}
namespace pugi {
class xml_document;
}

class EffectUpdateObserver;

class EffectUpdateManager {
 public:
  // Appends the observer (duplicates allowed).
  virtual void AddObserver(EffectUpdateObserver* observer);
  // Removes every occurrence of the observer.
  virtual void RemoveObserver(EffectUpdateObserver* observer);
  // Tells every observer, in list order.
  virtual void NotifyObservers(std::shared_ptr<Effect>& effect);

  size_t GetObserverCount() const { return m_Observers.size(); }

 protected:
  ~EffectUpdateManager() = default;

  std::list<EffectUpdateObserver*> m_Observers;
};

// Registered with the process-wide manager for its whole life (the manager
// is created when there is none, also by the destructor).
class EffectUpdateObserver {
 public:
  EffectUpdateObserver();
  EffectUpdateObserver(const EffectUpdateObserver& other);
  EffectUpdateObserver& operator=(const EffectUpdateObserver&) { return *this; }
  virtual ~EffectUpdateObserver();
  // effect: the effect that was reloaded.
  virtual void OnEffectUpdate(std::shared_ptr<Effect>& effect) = 0;
};

// The values the Lua blocks of a compiled meta effect read, by name.
using CompiledEffectValues = std::map<std::string, int32_t>;

struct CompiledEffectKey {
  std::string path;
  CompiledEffectValues values;
  bool operator<(const CompiledEffectKey& other) const;
};

// Effect names longer than this are never chosen by a name pattern (the
// pattern matcher's stack grows with the length of the name it matches).
constexpr size_t kMaxEffectNameLength = 256;

class EffectFileEntry {
 public:
  // Stores the arguments, takes the file's status, then ReadCondition.
  EffectFileEntry(const std::string& path, Storage::IStorage* storage, CLuaState* luaState);

  // Reads the file again from the storage (its bytes are kept), reads the
  // effect name and the condition texts with pugixml and drops the loaded
  // effect.
  void ReadCondition();
  // The entry's effect, loaded from the kept bytes on first call: a meta
  // effect (without techniques) or a parsed plain effect.
  std::shared_ptr<Effect>& Instantiate();
  // True when the lists are as long and every kind is among the conditions.
  bool MatchesKinds(const std::vector<std::string>& kinds) const;
  // With a file status: reads it again, stores it and says whether the
  // modification time changed. False without one.
  bool HasFileChanged();

  const std::string& GetPath() const { return m_strPath; }
  const std::string& GetEffectName() const { return m_strEffectName; }
  // The name is longer than kMaxEffectNameLength: FindEffect passes it over.
  bool IsNameTooLong() const { return m_bNameTooLong != 0; }
  const std::vector<std::string>& GetConditions() const { return m_Conditions; }
  bool HasEffect() const { return m_pEffect != nullptr; }
  bool FileExists() const { return m_bExists != 0; }

 private:
  friend class EffectManager;
  void ReadFileStatus();

  Storage::IStorage* m_pStorage;
  std::string m_Content;  // the file's bytes, as last read from the storage
  CLuaState* m_pLuaState;
  std::string m_strPath;
  std::filesystem::file_time_type m_FileTime{};
  uint8_t m_bExists = 0;
  std::string m_strEffectName;
  uint8_t m_bNameTooLong = 0;
  std::vector<std::string> m_Conditions;
  std::shared_ptr<Effect> m_pEffect;
  std::shared_ptr<pugi::xml_document> m_pDocument;
};

class EffectManager final : public EffectUpdateManager {
 public:
  // Sets up the Lua state of meta effects: the Variable table, PrintToLog,
  // require (libraries from storage by "?.lua" and "?") and print.
  explicit EffectManager(Storage::IStorage* storage);
  ~EffectManager();
  EffectManager(const EffectManager&) = delete;
  EffectManager& operator=(const EffectManager&) = delete;

  // Lists the effect files and creates the entries.
  void LoadEffectFiles();
  // The effect of the first entry whose name fully matches the pattern (with
  // a material set name, first the set's own pattern) and whose condition
  // equals the kinds; null when none does. The catalogue owns the effect:
  // callers copy it before they change anything.
  Effect* FindEffect(const std::vector<std::string>& kinds, const std::string& namePattern);
  // The first entry named set name + "." + name, else name; null for none.
  Effect* GetEffectByName(const std::string& name);
  // Stores a copy of the compiled effect under {path, values}, replacing an
  // earlier one.
  void CacheCompiledEffect(const std::string& path, const CompiledEffectValues& values, const Effect& effect);
  Effect* LookupCompiledEffect(const std::string& path, const CompiledEffectValues& values);
  void SetMaterialSetName(const std::string& name);
  const std::string& GetMaterialSetName() const { return m_strMaterialSetName; }
  // Reloads every file whose modification time changed, empties the cache
  // and tells the observers of each new effect.
  void ReloadChangedFiles();
  // A new effect from a file of the storage (empty for a file that cannot be
  // opened; null when its XML holds no effect).
  std::shared_ptr<Effect> LoadEffectFile(const std::string& path);
  CLuaState& GetLuaState() { return m_LuaState; }

  const std::vector<EffectFileEntry>& GetEntries() const { return m_Entries; }
  size_t GetCompiledCacheSize() const { return m_CompiledCache.size(); }

 private:
  void EnsureLoaded();

  std::vector<EffectFileEntry> m_Entries;
  uint8_t m_bLoaded = 0;
  Storage::IStorage* m_pStorage;
  CLuaState m_LuaState;
  std::map<CompiledEffectKey, std::unique_ptr<Effect>> m_CompiledCache;
  std::string m_strMaterialSetName;
};

// The process-wide manager, created with storage when there is none (all
// callers pass the main storage).
EffectManager* GetEffectManager(Storage::IStorage* storage);
// The manager, or null; creates nothing.
EffectManager* PeekEffectManager();
// Destroys the manager; the next GetEffectManager creates a new one.
void DestroyEffectManager();
