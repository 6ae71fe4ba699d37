// Effect text with <lua> blocks, and the Lua interpreter that expands them.
//
//   CLuaState       one interpreter with the program's globals, rebuilt on Reset
//   CLuaMetaText    a text cut into plain parts and Lua blocks; Update runs
//                   every block and joins the plain parts with what the
//                   blocks printed
//   Lua context     process-wide: output buffer, variable map, missing names,
//                   library patterns and storage (the functions below)
//
// Lua sees four globals of the program's own: the table Variable (field X is
// the caller's 32-bit value X, 0 when the caller has none, which is then
// reported as missing), print (appends to the block's output), PrintToLog
// and require (runs library scripts found in the library storage).
//
// The interpreter gets the base, table, math, string and os libraries, less
// everything that reaches outside the process: os.execute, os.remove,
// os.rename, os.exit, os.getenv, os.tmpname and os.setlocale, and the base
// library's dofile and loadfile. Chunks are loaded as text only (load and
// loadstring refuse compiled chunks), and every block runs under an
// instruction budget (pcall, xpcall and coroutine.resume do not catch the
// error that ends it). require accepts only names made of letters, digits and
// '_', and finds its files by the literal name (case ignored).
//
// Main thread only: the context assumes one Update at a time.
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Storage {
class IStorage;
}

// Lua instructions one block may run (libraries it requires included) before
// it is stopped with a Lua error and a log line.
constexpr uint32_t kDefaultLuaInstructionBudget = 50000000;
// Bytes one block may ask the allocator for in all (what it frees again
// included) before it is stopped with a Lua error and a log line.
constexpr size_t kDefaultLuaAllocationBudget = size_t{1} << 30;
// Sets the per-block allocation budget (0 restores the default).
void SetLuaAllocationBudget(size_t bytes);
size_t GetLuaAllocationBudget();
// Memory one interpreter may hold; beyond it allocations fail with a Lua
// memory error.
constexpr size_t kLuaMemoryLimit = 256u << 20;
// Sets the per-block budget (0 restores the default).
void SetLuaInstructionBudget(uint32_t instructions);
uint32_t GetLuaInstructionBudget();

// Name -> the caller's 32-bit value (null reads as 0), ordered by name.
using LuaVariableMap = std::map<std::string, const uint32_t*>;

class CLuaState {
 public:
  // A new interpreter with the libraries; no table name, no functions.
  CLuaState();
  ~CLuaState();
  CLuaState(const CLuaState&) = delete;
  CLuaState& operator=(const CLuaState&) = delete;

  // Stores the name and registers the table.
  void SetVariableTableName(const std::string& name);
  // The table of that name, whose missing fields are read through
  // __variable_index (also set as a global of that name). Nothing without a
  // name.
  void RegisterVariableTable();
  // Remembers the function and sets it as the global `name`.
  void RegisterFunction(lua_CFunction function, const std::string& name);
  // Closes the interpreter and builds a new one with the libraries, the
  // variable table and every registered function, in registration order.
  void Reset();

  lua_State* GetState() const { return m_pState; }
  const std::string& GetVariableTableName() const { return m_strVariableTableName; }

 private:
  void Open();  // a new interpreter with the restricted libraries
  static void* Allocate(void* self, void* block, size_t oldSize, size_t newSize);

  lua_State* m_pState = nullptr;
  size_t m_nMemory = 0;  // bytes the current interpreter holds
  std::vector<std::pair<lua_CFunction, std::string>> m_Functions;
  std::string m_strVariableTableName;
};

struct LuaBlock {
  std::string code;    // the text between the tags
  std::string output;  // what the last run printed, line ends normalised
};

struct MetaTextPart {
  uint8_t isLua;  // index into the Lua blocks (1) or the plain parts (0)
  int32_t index;
};

// What Update returns: the process-wide missing-names set (valid until the
// next Update) and the text's generated text.
struct LuaUpdateResult {
  const std::set<std::string>& missingNames;
  const std::string& generatedText;
};

class CLuaMetaText {
 public:
  CLuaMetaText();

  // Replaces the source (does not split) and clears the up-to-date flag.
  void SetSource(const char* text, size_t length);
  // Cuts the source into plain parts and blocks at the tags, in order; the
  // body of a block ends at the first close tag, so blocks do not nest, and a
  // tag without its partner stays plain text.
  void Split();
  // Runs every block in a fresh interpreter (the one this text points at,
  // reset first) and rebuilds the generated text. Never touches the
  // interpreter when the text has no block.
  LuaUpdateResult Update(const LuaVariableMap& variables);
  void SetTags(const std::string& open, const std::string& close);
  // Empties the generated text and clears the up-to-date flag.
  void ClearGenerated();

  const std::string& GetSource() const { return m_strSource; }
  const std::string& GetGeneratedText() const { return m_strGenerated; }
  bool IsUpToDate() const { return m_bUpToDate != 0; }
  bool HasLuaBlocks() const { return !m_Blocks.empty(); }
  void SetLuaState(CLuaState* state) { m_pLuaState = state; }
  CLuaState* GetLuaState() const { return m_pLuaState; }

  const std::vector<std::string>& GetPlainParts() const { return m_PlainParts; }
  const std::vector<LuaBlock>& GetBlocks() const { return m_Blocks; }
  const std::vector<MetaTextPart>& GetOrder() const { return m_Order; }

 private:
  uint8_t m_bUpToDate = 0;
  CLuaState* m_pLuaState = nullptr;
  std::string m_strOpenTag;
  std::string m_strCloseTag;
  std::string m_strSource;
  std::string m_strGenerated;
  std::vector<std::string> m_PlainParts;
  std::vector<LuaBlock> m_Blocks;
  std::vector<MetaTextPart> m_Order;
};

// ---------------------------------------------------------------------------
// The process-wide Lua context
// ---------------------------------------------------------------------------
void AddLuaLibraryPattern(const std::string& pattern);
void ClearLoadedLuaLibraries();  // forgets the tried library candidates
void SetLuaLibraryStorage(Storage::IStorage* storage);
void SetLuaVariableMap(const LuaVariableMap* variables);
// The names Variable was asked for during the last Update and the map lacked.
const std::set<std::string>& GetMissingLuaVariables();
// The name PrintToLog shows (the caller sets the effect file's path).
void SetLuaSourceName(const std::string& name);
const std::vector<std::string>& GetLuaLibraryPatterns();

// ---------------------------------------------------------------------------
// The C functions behind the globals
// ---------------------------------------------------------------------------
int __variable_index(lua_State* state);
int AppendLuaOutput(lua_State* state);  // print
int PrintToLog(lua_State* state);
int LoadLuaLibraries(lua_State* state);  // require

// pattern with every '?' replaced by name.
std::string ExpandLuaLibraryPattern(const std::string& pattern, const std::string& name);
// A "\r" before every "\n" that has none.
std::string NormalizeLineEnds(const std::string& text);
// True for a library name require accepts: [A-Za-z0-9_]+.
bool IsLuaLibraryName(const std::string& name);
