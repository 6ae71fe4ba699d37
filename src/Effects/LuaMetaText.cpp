// Sections: the Lua context, text helpers, CLuaState, the C functions behind
// the globals, CLuaMetaText.
#include "LuaMetaText.h"

#include <luajit.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Log.h"
#include "Storage.h"

namespace {

// ---------------------------------------------------------------------------
// The Lua context
// ---------------------------------------------------------------------------

struct LuaContext {
  std::string output;             // what print appended during the current block
  int32_t blockIndex = 0;         // the block being run
  std::string sourceName;         // shown by PrintToLog
  const LuaVariableMap* variables = nullptr;
  std::set<std::string> missingNames;
  std::vector<std::string> libraryPatterns;
  std::set<std::string> triedCandidates;
  Storage::IStorage* libraryStorage = nullptr;
  uint32_t instructionBudget = kDefaultLuaInstructionBudget;  // per block
  bool budgetExhausted = false;  // the running block has used up its budget
  size_t allocationBudget = kDefaultLuaAllocationBudget;  // bytes per block
  size_t allocated = 0;           // bytes the running block has asked for
  bool countingAllocations = false;
  bool allocationsExhausted = false;
};

LuaContext& Context() {
  static LuaContext context;
  return context;
}

// The os functions and base functions that reach outside the process.
// os.setlocale would change how the whole process reads and writes numbers.
constexpr const char* kRemovedOsFunctions[] = {"execute", "remove", "rename", "exit",
                                               "getenv",  "tmpname", "setlocale"};
constexpr const char* kRemovedBaseFunctions[] = {"dofile", "loadfile"};

// Text that a regular expression matches literally.
std::string EscapeRegex(const std::string& text) {
  static const std::string special = "\\^$.|?*+()[]{}";
  std::string out;
  for (char c : text) {
    if (special.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// After the budget is used up the hook fires again every this many
// instructions, so that code which caught the error stops soon after.
constexpr int kBudgetRepeat = 1000;

constexpr const char* kBudgetMessage = "the Lua instruction budget is used up";

void BudgetHook(lua_State* L, lua_Debug*) {
  Context().budgetExhausted = true;
  lua_sethook(L, BudgetHook, LUA_MASKCOUNT, kBudgetRepeat);
  lua_pushstring(L, kBudgetMessage);
  lua_error(L);
}

// Text chunks only: compiled chunks are refused by the loader.
int LoadTextChunk(lua_State* L, const char* text, const char* chunkName) {
  return luaL_loadbufferx(L, text, std::strlen(text), chunkName, "t");
}

// load and loadstring with the mode forced to text: (chunk, chunk name) and,
// for load, the environment.
int TextOnlyLoad(lua_State* L) {
  const int count = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  for (int i = 1; i <= 2; ++i) {
    if (i <= count)
      lua_pushvalue(L, i);
    else
      lua_pushnil(L);
  }
  lua_pushstring(L, "t");
  int arguments = 3;
  if (count >= 4) {
    lua_pushvalue(L, 4);
    ++arguments;
  }
  lua_call(L, arguments, LUA_MULTRET);
  return lua_gettop(L) - count;
}

// pcall, xpcall and coroutine.resume catch errors; once the budget is used
// up, the budget's error passes through them.
int BudgetAwareCall(lua_State* L) {
  const int count = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, count, LUA_MULTRET);
  if (Context().budgetExhausted) {
    lua_pushstring(L, kBudgetMessage);
    return lua_error(L);
  }
  return lua_gettop(L);
}

// Replaces table[name] (the table at index) by function with the old value as
// its upvalue; nothing when the old value is not a function.
void WrapFunction(lua_State* L, int table, const char* name, lua_CFunction function) {
  lua_getfield(L, table, name);
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 1);
    return;
  }
  lua_pushcclosure(L, function, 1);
  lua_setfield(L, table, name);
}

}  // namespace

void SetLuaInstructionBudget(uint32_t instructions) {
  Context().instructionBudget = instructions ? instructions : kDefaultLuaInstructionBudget;
}
uint32_t GetLuaInstructionBudget() { return Context().instructionBudget; }
void SetLuaAllocationBudget(size_t bytes) {
  Context().allocationBudget = bytes ? bytes : kDefaultLuaAllocationBudget;
}
size_t GetLuaAllocationBudget() { return Context().allocationBudget; }

void AddLuaLibraryPattern(const std::string& pattern) { Context().libraryPatterns.push_back(pattern); }
void ClearLoadedLuaLibraries() { Context().triedCandidates.clear(); }
void SetLuaLibraryStorage(Storage::IStorage* storage) { Context().libraryStorage = storage; }
void SetLuaVariableMap(const LuaVariableMap* variables) { Context().variables = variables; }
const std::set<std::string>& GetMissingLuaVariables() { return Context().missingNames; }
void SetLuaSourceName(const std::string& name) { Context().sourceName = name; }
const std::vector<std::string>& GetLuaLibraryPatterns() { return Context().libraryPatterns; }

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

std::string ExpandLuaLibraryPattern(const std::string& pattern, const std::string& name) {
  std::string out;
  for (char c : pattern) {
    if (c == '?')
      out += name;
    else
      out += c;
  }
  return out;
}

std::string NormalizeLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

bool IsLuaLibraryName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// CLuaState
// ---------------------------------------------------------------------------

CLuaState::CLuaState() { Open(); }

CLuaState::~CLuaState() {
  if (m_pState) lua_close(m_pState);
}

// The interpreter's memory comes from the C heap, counted per state: a state
// that would grow beyond kLuaMemoryLimit gets a memory error, which the
// running block reports like any other Lua error.
void* CLuaState::Allocate(void* self, void* block, size_t oldSize, size_t newSize) {
  auto* state = static_cast<CLuaState*>(self);
  if (newSize == 0) {
    std::free(block);
    state->m_nMemory -= block ? oldSize : 0;
    return nullptr;
  }
  const size_t old = block ? oldSize : 0;
  if (newSize > old && state->m_nMemory - old + newSize > kLuaMemoryLimit) return nullptr;
  LuaContext& context = Context();
  if (newSize > old && context.countingAllocations) {
    // Building long texts piece by piece costs few instructions but much
    // copying: the bytes asked for are a budget of their own.
    context.allocated += newSize - old;
    if (context.allocated > context.allocationBudget) {
      context.allocationsExhausted = context.budgetExhausted = true;
      return nullptr;
    }
  }
  void* moved = std::realloc(block, newSize);
  if (moved) state->m_nMemory = state->m_nMemory - old + newSize;
  return moved;
}

void CLuaState::Open() {
  m_nMemory = 0;
  m_pState = lua_newstate(&CLuaState::Allocate, this);
  if (!m_pState) {
    LogMessage(GetProgramLog(), "Error: can't create a Lua state\n");
    return;
  }
  lua_State* L = m_pState;
  // The library openers are called like any Lua function, as the 5.1 API asks.
  const lua_CFunction libraries[] = {luaopen_base, luaopen_table, luaopen_math, luaopen_string, luaopen_os};
  for (lua_CFunction open : libraries) {
    lua_pushcclosure(L, open, 0);
    if (lua_pcall(L, 0, 0, 0) != 0) {
      LogMessage(GetProgramLog(), "Error: can't open a Lua library: %s\n", lua_tostring(L, -1));
      lua_settop(L, 0);
    }
  }
  lua_getfield(L, LUA_GLOBALSINDEX, "os");
  if (lua_istable(L, -1)) {
    for (const char* name : kRemovedOsFunctions) {
      lua_pushnil(L);
      lua_setfield(L, -2, name);
    }
  }
  lua_settop(L, 0);
  for (const char* name : kRemovedBaseFunctions) {
    lua_pushnil(L);
    lua_setfield(L, LUA_GLOBALSINDEX, name);
  }
  WrapFunction(L, LUA_GLOBALSINDEX, "load", TextOnlyLoad);
  WrapFunction(L, LUA_GLOBALSINDEX, "loadstring", TextOnlyLoad);
  WrapFunction(L, LUA_GLOBALSINDEX, "pcall", BudgetAwareCall);
  WrapFunction(L, LUA_GLOBALSINDEX, "xpcall", BudgetAwareCall);
  lua_getfield(L, LUA_GLOBALSINDEX, "coroutine");
  if (lua_istable(L, -1)) WrapFunction(L, lua_gettop(L), "resume", BudgetAwareCall);
  lua_settop(L, 0);
  // The instruction budget is counted by a hook, which compiled traces do
  // not call: the interpreter runs everything.
  luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
}

void CLuaState::SetVariableTableName(const std::string& name) {
  m_strVariableTableName = name;
  RegisterVariableTable();
}

void CLuaState::RegisterVariableTable() {
  if (m_strVariableTableName.empty() || !m_pState) return;
  lua_State* L = m_pState;
  const char* name = m_strVariableTableName.c_str();
  lua_createtable(L, 0, 0);
  lua_setfield(L, LUA_GLOBALSINDEX, name);
  lua_pushcclosure(L, __variable_index, 0);
  lua_setfield(L, LUA_GLOBALSINDEX, "__variable_index");
  lua_getfield(L, LUA_GLOBALSINDEX, name);
  lua_createtable(L, 0, 0);
  lua_getfield(L, LUA_GLOBALSINDEX, "__variable_index");
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
  lua_settop(L, 0);
}

void CLuaState::RegisterFunction(lua_CFunction function, const std::string& name) {
  m_Functions.emplace_back(function, name);
  if (!m_pState) return;
  lua_pushcclosure(m_pState, function, 0);
  lua_setfield(m_pState, LUA_GLOBALSINDEX, name.c_str());
}

void CLuaState::Reset() {
  if (m_pState) lua_close(m_pState);
  m_pState = nullptr;
  Open();
  if (!m_pState) return;
  RegisterVariableTable();
  for (const auto& [function, name] : m_Functions) {
    lua_pushcclosure(m_pState, function, 0);
    lua_setfield(m_pState, LUA_GLOBALSINDEX, name.c_str());
  }
}

// ---------------------------------------------------------------------------
// The C functions behind the globals
// ---------------------------------------------------------------------------

int __variable_index(lua_State* L) {
  const char* key = lua_tolstring(L, -1, nullptr);
  if (!key) return 1;  // Lua receives the key itself
  LuaContext& context = Context();
  const LuaVariableMap* variables = context.variables;
  auto it = variables ? variables->find(key) : LuaVariableMap::const_iterator();
  if (!variables || it == variables->end()) {
    context.missingNames.insert(key);
    lua_pushnumber(L, 0);
    return 1;
  }
  const int32_t value = it->second ? static_cast<int32_t>(*it->second) : 0;
  lua_pushnumber(L, static_cast<lua_Number>(value));
  return 1;
}

int AppendLuaOutput(lua_State* L) {
  const int count = lua_gettop(L);
  for (int i = 1; i <= count; ++i) {
    if (!lua_isstring(L, i)) {
      lua_pushstring(L, "incorrect argument");
      return lua_error(L);
    }
    size_t length = 0;
    const char* text = lua_tolstring(L, i, &length);
    Context().output.append(text, length);
  }
  return 0;
}

int PrintToLog(lua_State* L) {
  const int count = lua_gettop(L);
  for (int i = 1; i <= count; ++i) {
    if (!lua_isstring(L, i)) {
      lua_pushstring(L, "incorrect argument");
      return lua_error(L);
    }
    const LuaContext& context = Context();
    LogMessage(GetProgramLog(), "%s(%i) - %s \n", context.sourceName.c_str(), context.blockIndex,
               lua_tolstring(L, i, nullptr));
  }
  return 0;
}

namespace {

// Runs one library file's text; a file that does not compile or fails while
// running is logged and left.
void RunLibraryFile(lua_State* L, Storage::IStorage* storage, const std::string& file) {
  Storage::IStorageFile* handle = storage->OpenFile(file.c_str());
  if (!handle) return;
  std::string text(handle->GetSize(), '\0');
  text.resize(handle->Read(text.data(), static_cast<uint32_t>(text.size())));
  storage->CloseFile(handle);

  const int top = lua_gettop(L);
  int result = LoadTextChunk(L, text.c_str(), text.c_str());
  if (result == 0) result = lua_pcall(L, 0, LUA_MULTRET, 0);
  if (result != 0) {
    LogMessage(GetProgramLog(), "Error LoadLuaLibraries in file '%s' = %i \n", file.c_str(), 1);
    const char* message = lua_tostring(L, -1);
    LogMessage(GetProgramLog(), "Error message: %s\n", message ? message : "");
  }
  lua_settop(L, top);
}

void LoadLibrary(lua_State* L, const std::string& name) {
  LuaContext& context = Context();
  if (!IsLuaLibraryName(name)) {
    LogMessage(GetProgramLog(), "Error LoadLuaLibraries: library name '%s' refused (letters, digits and '_' only)\n",
               name.c_str());
    return;
  }
  // Copied: a library may add patterns while it runs.
  const std::vector<std::string> patterns = context.libraryPatterns;
  for (const std::string& pattern : patterns) {
    const std::string candidate = ExpandLuaLibraryPattern(pattern, name);
    if (!context.triedCandidates.insert(candidate).second) continue;
    Storage::IStorage* storage = context.libraryStorage;
    if (!storage) continue;
    std::vector<std::string> files;
    storage->FindFiles(EscapeRegex(candidate).c_str(), &files);
    for (const std::string& file : files) {
      RunLibraryFile(L, storage, file);
      if (context.budgetExhausted) return;
    }
  }
}

}  // namespace

int LoadLuaLibraries(lua_State* L) {
  const int count = lua_gettop(L);
  for (int i = 1; i <= count; ++i) {
    if (!lua_isstring(L, i)) {
      lua_pushstring(L, "incorrect argument");
      return lua_error(L);
    }
    LoadLibrary(L, lua_tolstring(L, i, nullptr));
    if (Context().budgetExhausted) {
      lua_pushstring(L, kBudgetMessage);
      return lua_error(L);
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// CLuaMetaText
// ---------------------------------------------------------------------------

CLuaMetaText::CLuaMetaText() : m_strOpenTag("<lua>"), m_strCloseTag("</lua>") {}

void CLuaMetaText::SetSource(const char* text, size_t length) {
  m_strSource.assign(text && length ? text : "", text ? length : 0);
  m_bUpToDate = 0;
}

void CLuaMetaText::SetTags(const std::string& open, const std::string& close) {
  m_strOpenTag = open;
  m_strCloseTag = close;
  m_bUpToDate = 0;
}

void CLuaMetaText::ClearGenerated() {
  m_strGenerated.clear();
  m_bUpToDate = 0;
}

// The tags are found as literal text: a block runs from an open tag to the
// first close tag after it.
void CLuaMetaText::Split() {
  m_PlainParts.clear();
  m_Blocks.clear();
  m_Order.clear();
  auto addPlain = [this](std::string text) {
    if (text.empty()) return;
    m_PlainParts.push_back(std::move(text));
    m_Order.push_back({0, static_cast<int32_t>(m_PlainParts.size() - 1)});
  };
  size_t position = 0;
  if (!m_strOpenTag.empty() && !m_strCloseTag.empty()) {
    for (;;) {
      const size_t open = m_strSource.find(m_strOpenTag, position);
      if (open == std::string::npos) break;
      const size_t codeStart = open + m_strOpenTag.size();
      const size_t close = m_strSource.find(m_strCloseTag, codeStart);
      if (close == std::string::npos) break;
      addPlain(m_strSource.substr(position, open - position));
      m_Blocks.push_back({m_strSource.substr(codeStart, close - codeStart), std::string()});
      m_Order.push_back({1, static_cast<int32_t>(m_Blocks.size() - 1)});
      position = close + m_strCloseTag.size();
    }
  }
  addPlain(m_strSource.substr(position));
}

LuaUpdateResult CLuaMetaText::Update(const LuaVariableMap& variables) {
  LuaContext& context = Context();
  if (!m_Blocks.empty() && m_pLuaState) m_pLuaState->Reset();
  context.triedCandidates.clear();
  context.variables = &variables;
  context.missingNames.clear();

  lua_State* L = m_pLuaState ? m_pLuaState->GetState() : nullptr;
  CLogFile* log = GetProgramLog();
  for (size_t i = 0; i < m_Blocks.size(); ++i) {
    LuaBlock& block = m_Blocks[i];
    context.output.clear();
    context.blockIndex = static_cast<int32_t>(i);
    if (!L) {
      LogMessage(log, "Error CLuaMetaText::Update: no Lua state to run block %i\n", static_cast<int>(i));
      block.output.clear();
      continue;
    }
    const int top = lua_gettop(L);
    context.budgetExhausted = context.allocationsExhausted = false;
    context.allocated = 0;
    context.countingAllocations = true;
    lua_sethook(L, BudgetHook, LUA_MASKCOUNT,
                static_cast<int>(std::min<uint32_t>(context.instructionBudget, INT_MAX)));
    int result = LoadTextChunk(L, block.code.c_str(), block.code.c_str());
    if (result == 0) result = lua_pcall(L, 0, LUA_MULTRET, 0);
    lua_sethook(L, nullptr, 0, 0);
    context.countingAllocations = false;
    if (context.allocationsExhausted)
      LogMessage(log, "Error CLuaMetaText::Update: block %i stopped after asking for %zu bytes\n", static_cast<int>(i),
                 context.allocationBudget);
    else if (context.budgetExhausted)
      LogMessage(log, "Error CLuaMetaText::Update: block %i stopped after %u Lua instructions\n", static_cast<int>(i),
                 context.instructionBudget);
    context.budgetExhausted = context.allocationsExhausted = false;
    if (result != 0) {
      LogMessage(log, "Error CLuaMetaText::Update in block:\n");
      log->Write(block.code.c_str());
      log->Write("\n");
      log->SetAtLineStart(true);
      const char* message = lua_tostring(L, -1);
      LogMessage(log, "Error message: %s\n", message ? message : "");
    }
    lua_settop(L, top);
    block.output = NormalizeLineEnds(context.output);
  }
  context.output.clear();
  context.variables = nullptr;

  m_strGenerated.clear();
  for (const MetaTextPart& part : m_Order)
    m_strGenerated += part.isLua ? m_Blocks[part.index].output : m_PlainParts[part.index];
  m_bUpToDate = 1;
  return {context.missingNames, m_strGenerated};
}
