// Sections: observers, file entries, the catalogue, the choice, the compiled
// cache and reloading, the instance.

// With sanitizers, GCC 12 reports std::function members inside libstdc++'s
// regex compiler as maybe uninitialised. The report is false and concerns no
// line of ours; it is silenced for this file only.
#if defined(BQ_SANITIZE) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "EffectManager.h"

#include <pugixml.hpp>

#include <regex>
#include <tuple>

#include "EffectFileParser.h"
#include "Log.h"
#include "Storage.h"

namespace {

// Gathers the parser's messages and writes them under one heading that names the file; a parse
// that left no message logs nothing, not even the heading.
void LogParserMessages(const std::string& path, const EffectFileParser& parser) {
  std::vector<std::string> messages;
  parser.GetMessages(messages);
  if (messages.empty()) return;
  LogMessage(GetProgramLog(), "Messages on load effect file %s:\n", path.c_str());
  for (const std::string& message : messages) LogMessage(GetProgramLog(), "%s\n", message.c_str());
}

// The whole file, or false when it does not open.
bool ReadStorageFile(Storage::IStorage* storage, const std::string& path, std::string& content) {
  // Cleared first, so every false return leaves content empty, whether there is no storage or the
  // file does not open.
  content.clear();
  if (!storage) return false;
  Storage::IStorageFile* file = storage->OpenFile(path.c_str());
  if (!file) return false;
  // Sized to the storage's reported length, then cut to the count Read returned, so a short read
  // leaves no zero bytes at the end; a short or empty read still returns true.
  content.resize(file->GetSize());
  content.resize(file->Read(content.data(), static_cast<uint32_t>(content.size())));
  storage->CloseFile(file);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Observers
// ---------------------------------------------------------------------------

void EffectUpdateManager::AddObserver(EffectUpdateObserver* observer) { m_Observers.push_back(observer); }

void EffectUpdateManager::RemoveObserver(EffectUpdateObserver* observer) { m_Observers.remove(observer); }

void EffectUpdateManager::NotifyObservers(std::shared_ptr<Effect>& effect) {
  // A copy: an observer may register or leave while it is told.
  const std::list<EffectUpdateObserver*> observers = m_Observers;
  for (EffectUpdateObserver* observer : observers) observer->OnEffectUpdate(effect);
}

// Registers through GetEffectManager with the main storage, so constructing an observer before any
// manager exists creates the manager.
EffectUpdateObserver::EffectUpdateObserver() { GetEffectManager(GetMainStorage())->AddObserver(this); }

// A copy registers itself anew rather than sharing the source's registration, so the list then
// holds both objects.
EffectUpdateObserver::EffectUpdateObserver(const EffectUpdateObserver&) : EffectUpdateObserver() {}

EffectUpdateObserver::~EffectUpdateObserver() { GetEffectManager(GetMainStorage())->RemoveObserver(this); }

// Orders by path, then by the values map compared pair by pair in key order: {a.xml, {x:1}} sorts
// before {a.xml, {x:2}}, and any key with path a.xml sorts before one with b.xml.
bool CompiledEffectKey::operator<(const CompiledEffectKey& other) const {
  return std::tie(path, values) < std::tie(other.path, other.values);
}

// ---------------------------------------------------------------------------
// File entries
// ---------------------------------------------------------------------------

EffectFileEntry::EffectFileEntry(const std::string& path, Storage::IStorage* storage, CLuaState* luaState)
    : m_pStorage(storage), m_pLuaState(luaState), m_strPath(path) {
  // The status is taken before the bytes are read, and HasFileChanged later compares against this
  // stored time.
  ReadFileStatus();
  ReadCondition();
}

// Asks the file system for m_strPath itself, not the storage: a path with no file on disk leaves
// m_bExists 0, and on error the last stored time is kept.
void EffectFileEntry::ReadFileStatus() {
  std::error_code ec;
  const auto time = std::filesystem::last_write_time(m_strPath, ec);
  m_bExists = ec ? 0 : 1;
  if (!ec) m_FileTime = time;
}

// A file that does not open is logged but still walked: the empty content gives an empty name and
// no conditions, since pugixml's null nodes return empty values.
void EffectFileEntry::ReadCondition() {
  if (!ReadStorageFile(m_pStorage, m_strPath, m_Content))
    LogMessage(GetProgramLog(), "Error: can't open effect file %s\n", m_strPath.c_str());

  m_pDocument = std::make_shared<pugi::xml_document>();
  m_pDocument->load_buffer(m_Content.data(), m_Content.size(), pugi::parse_default, pugi::encoding_auto);
  // The document's first child node is taken as the effect; its element name is not checked.
  const pugi::xml_node root = m_pDocument->first_child();
  m_strEffectName = root.child("Name").child_value();
  // A 300-character name sets the flag and FindEffect skips the entry; GetEffectByName compares
  // names exactly and does not look at the flag.
  m_bNameTooLong = m_strEffectName.size() > kMaxEffectNameLength ? 1 : 0;
  if (m_bNameTooLong)
    LogMessage(GetProgramLog(),
               "Error: effect file %s: the effect name is %zu characters long (at most %zu); the effect is never "
               "chosen\n",
               m_strPath.c_str(), m_strEffectName.size(), kMaxEffectNameLength);
  m_Conditions.clear();
  // Only Texture children of the first Condition element count, in document order, with duplicates
  // kept.
  for (pugi::xml_node texture = root.child("Condition").child("Texture"); texture;
       texture = texture.next_sibling("Texture"))
    m_Conditions.push_back(texture.child_value());
  // Dropping the effect makes the next Instantiate parse the bytes just read.
  m_pEffect.reset();
}

std::shared_ptr<Effect>& EffectFileEntry::Instantiate() {
  if (m_pEffect) return m_pEffect;
  m_pEffect = std::make_shared<Effect>();
  m_pEffect->GetMetaText().SetLuaState(m_pLuaState);
  m_pEffect->SetFile(m_strPath);
  // A meta effect is tried first; only when LoadMetaText refuses the bytes does the plain parser
  // run, and its result is not checked, so a file without an Effect still yields a non-null
  // effect.
  if (!m_pEffect->LoadMetaText(m_Content.data(), m_Content.size())) {
    EffectFileParser parser;
    parser.ParseEffectFile(m_Content.data(), m_Content.size(), *m_pEffect);
    LogParserMessages(m_strPath, parser);
  }
  return m_pEffect;
}

// Order does not matter: kinds {Diffuse, Normal} match conditions {Normal, Diffuse}, while a third
// condition makes the sizes differ and the match fail.
bool EffectFileEntry::MatchesKinds(const std::vector<std::string>& kinds) const {
  if (kinds.size() != m_Conditions.size()) return false;
  for (const std::string& kind : kinds)
    if (std::find(m_Conditions.begin(), m_Conditions.end(), kind) == m_Conditions.end()) return false;
  return true;
}

bool EffectFileEntry::HasFileChanged() {
  // An entry whose file was missing at its last status never reports a change, and one whose file
  // disappears stops reporting from then on.
  if (!m_bExists) return false;
  const auto before = m_FileTime;
  ReadFileStatus();
  return m_bExists && m_FileTime != before;
}

// ---------------------------------------------------------------------------
// The catalogue
// ---------------------------------------------------------------------------

EffectManager::EffectManager(Storage::IStorage* storage) : m_pStorage(storage) {
  SetLuaLibraryStorage(storage);
  // Every manager asks for the two patterns; they are listed once.
  for (const char* pattern : {"?.lua", "?"}) {
    const auto& patterns = GetLuaLibraryPatterns();
    if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) AddLuaLibraryPattern(pattern);
  }
  m_LuaState.SetVariableTableName("Variable");
  m_LuaState.RegisterFunction(PrintToLog, "PrintToLog");
  m_LuaState.RegisterFunction(LoadLuaLibraries, "require");
  m_LuaState.RegisterFunction(AppendLuaOutput, "print");
}

EffectManager::~EffectManager() {
  m_CompiledCache.clear();
  m_Entries.clear();
  SetLuaLibraryStorage(nullptr);  // the storage may not outlive the manager
}

void EffectManager::LoadEffectFiles() {
  std::vector<std::string> names;
  // Without storage nothing is listed. Entries are appended, not replaced, so a second call lists
  // every file again.
  if (m_pStorage) m_pStorage->FindFiles(".*\\.xml", &names);
  for (const std::string& name : names) m_Entries.emplace_back(name, m_pStorage, &m_LuaState);
}

void EffectManager::EnsureLoaded() {
  // The flag covers only loads made through here; a direct LoadEffectFiles call before this one
  // would list the files twice.
  if (m_bLoaded) return;
  LoadEffectFiles();
  m_bLoaded = 1;
}

// ---------------------------------------------------------------------------
// The choice
// ---------------------------------------------------------------------------

Effect* EffectManager::FindEffect(const std::vector<std::string>& kinds, const std::string& namePattern) {
  EnsureLoaded();
  std::vector<std::string> patterns;
  // With set name Winter and pattern Rock.*, the patterns tried are Winter\.Rock.* over all
  // entries, then Rock.*; the escaped dot matches only a literal dot.
  if (!m_strMaterialSetName.empty()) patterns.push_back(m_strMaterialSetName + "\\." + namePattern);
  patterns.push_back(namePattern);
  for (const std::string& text : patterns) {
    std::regex pattern;
    try {
      pattern = std::regex(text, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
      // A pattern that is not an ECMAScript regular expression is logged and skipped; the next one
      // is still tried.
      LogMessage(GetProgramLog(), "Error: effect name pattern \"%s\" is not a regular expression\n", text.c_str());
      continue;
    }
    for (EffectFileEntry& entry : m_Entries) {
      // The regular-expression matcher recurses per character: names are
      // matched only up to a bounded length.
      if (entry.IsNameTooLong()) continue;
      // regex_match needs the whole name to match; the first fitting entry in listing order wins
      // and is parsed now if it was not yet.
      if (!std::regex_match(entry.GetEffectName(), pattern) || !entry.MatchesKinds(kinds)) continue;
      return entry.Instantiate().get();
    }
  }
  return nullptr;
}

Effect* EffectManager::GetEffectByName(const std::string& name) {
  EnsureLoaded();
  // Exact comparison, no pattern: set Winter and name Rock look for Winter.Rock, then Rock; with
  // no set name the first text is .Rock.
  for (const std::string& wanted : {m_strMaterialSetName + "." + name, name}) {
    for (EffectFileEntry& entry : m_Entries)
      if (entry.GetEffectName() == wanted) return entry.Instantiate().get();
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// The compiled cache and reloading
// ---------------------------------------------------------------------------

void EffectManager::CacheCompiledEffect(const std::string& path, const CompiledEffectValues& values,
                                        const Effect& effect) {
  // The map's operator[] replaces any effect already stored under the key, which ends the effect
  // an earlier lookup returned for it.
  m_CompiledCache[CompiledEffectKey{path, values}] = std::make_unique<Effect>(effect);
}

// The pointer stays owned by the cache and lasts until its key is replaced or the cache is
// cleared, as ReloadChangedFiles does.
Effect* EffectManager::LookupCompiledEffect(const std::string& path, const CompiledEffectValues& values) {
  auto it = m_CompiledCache.find(CompiledEffectKey{path, values});
  return it == m_CompiledCache.end() ? nullptr : it->second.get();
}

void EffectManager::SetMaterialSetName(const std::string& name) {
  // Only warns: the name is still replaced, so later lookups use it while effects already loaded
  // stay as they are.
  if (!m_strMaterialSetName.empty())
    LogMessage(GetProgramLog(),
               "EffectManager::SetMaterialSetName(): Material set name is already set. Loaded materials won't be "
               "changed.\n");
  m_strMaterialSetName = name;
}

void EffectManager::ReloadChangedFiles() {
  std::vector<size_t> changed;
  // Collects first so every changed file is logged before any reload; the cache is emptied once,
  // and only when some file changed, because its compiled effects may come from the old bytes.
  for (size_t i = 0; i < m_Entries.size(); ++i) {
    if (!m_Entries[i].HasFileChanged()) continue;
    changed.push_back(i);
    LogMessage(GetProgramLog(), "Update effect file: %s\n", m_Entries[i].GetPath().c_str());
  }
  if (changed.empty()) return;
  m_CompiledCache.clear();
  for (size_t i : changed) {
    EffectFileEntry& entry = m_Entries[i];
    // The change is seen through the file system but the bytes are read again through the storage;
    // ReadCondition drops the old effect so Instantiate parses anew.
    entry.ReadCondition();
    std::shared_ptr<Effect> effect = entry.Instantiate();
    NotifyObservers(effect);
  }
}

// Neither listed nor cached, so each call parses again: a file that does not open gives an empty
// effect, a meta effect is returned as loaded, plain XML holding no Effect gives null.
std::shared_ptr<Effect> EffectManager::LoadEffectFile(const std::string& path) {
  auto effect = std::make_shared<Effect>();
  std::string content;
  if (!ReadStorageFile(m_pStorage, path, content)) return effect;
  effect->GetMetaText().SetLuaState(&m_LuaState);
  effect->SetFile(path);
  if (effect->LoadMetaText(content.data(), content.size())) return effect;
  EffectFileParser parser;
  const bool parsed = parser.ParseEffectFile(content.data(), content.size(), *effect);
  LogParserMessages(path, parser);
  return parsed ? effect : nullptr;
}

// ---------------------------------------------------------------------------
// The instance
// ---------------------------------------------------------------------------

namespace {

// Destroys the manager at exit when the application has not.
struct ManagerHolder {
  EffectManager* manager = nullptr;
  // Runs at static destruction and deletes a manager that DestroyEffectManager did not.
  ~ManagerHolder() {
    delete manager;
    manager = nullptr;
  }
};

ManagerHolder& Holder() {
  static ManagerHolder holder;
  return holder;
}

}  // namespace

EffectManager* GetEffectManager(Storage::IStorage* storage) {
  ManagerHolder& holder = Holder();
  // The storage argument counts only when the manager is created; later calls ignore it.
  if (!holder.manager) holder.manager = new EffectManager(storage);
  return holder.manager;
}

EffectManager* PeekEffectManager() { return Holder().manager; }

void DestroyEffectManager() {
  ManagerHolder& holder = Holder();
  EffectManager* manager = holder.manager;
  // The holder is cleared before the delete, so during the manager's destructor PeekEffectManager
  // returns null and GetEffectManager would build a new manager.
  holder.manager = nullptr;
  delete manager;
}
