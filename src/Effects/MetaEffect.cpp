// Effect operations for files with <lua> blocks, the generated-text dump and
// loading an effect file from a disk path.
#include <tinyxml.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "Effect.h"
#include "EffectFileParser.h"
#include "EffectText.h"
#include "Log.h"

namespace {

// Loads effects whose text carries Lua blocks, reading their one-line Name and Condition blocks
// straight from the source before any Lua runs, then turns the Lua-generated text into techniques
// with the ordinary effect parser. ExpandMetaEffect reruns the Lua update, supplying each missing
// variable, until nothing is missing, and leaves compiling to the caller. The flag below, off by
// default, lets DumpCompiledMetaEffect write generated text to disk.
bool g_bDumpCompiledMetaEffects = false;

// The first "<name>...</name>" that stands on one line of text, searched from
// `from`; npos when there is none. `end` is one past the close tag.
size_t FindOneLineBlock(const std::string& text, const std::string& name, size_t from, size_t& end) {
  const std::string open = "<" + name + ">";
  const std::string close = "</" + name + ">";
  // A block broken over lines is skipped for the next open tag, e.g. "<Name>\nA</Name>"; once no
  // close tag follows, no later open tag can have one either, so the search stops.
  for (size_t start = text.find(open, from); start != std::string::npos; start = text.find(open, start + 1)) {
    const size_t bodyStart = start + open.size();
    const size_t lineEnd = text.find_first_of("\r\n", bodyStart);
    const size_t closeAt = text.find(close, bodyStart);
    if (closeAt == std::string::npos) return std::string::npos;
    if (lineEnd != std::string::npos && lineEnd < closeAt) continue;
    end = closeAt + close.size();
    return start;
  }
  return std::string::npos;
}

void LogParserMessages(const char* heading, const std::string& name, const EffectFileParser& parser) {
  std::vector<std::string> messages;
  parser.GetMessages(messages);
  if (messages.empty()) return;
  LogMessage(GetProgramLog(), heading, name.c_str());
  for (const std::string& message : messages) LogMessage(GetProgramLog(), "%s\n", message.c_str());
}

}  // namespace

// Returns false for text without Lua blocks, leaving name, techniques and conditions as they were,
// though the new source is already stored.
bool Effect::LoadMetaText(const char* data, size_t length) {
  m_MetaText.SetSource(data, length);
  m_MetaText.Split();
  if (!m_MetaText.HasLuaBlocks()) return false;
  m_strName.clear();
  m_Techniques.clear();
  m_Conditions.clear();
  m_bMeta = 1;
  ParseMetaBlocks("Name");
  ParseMetaBlocks("Condition");
  return true;
}

// Reads only the first one-line block of that name, refuses it when nested deeper than
// kMaxEffectXmlDepth, and hands it to the parser as a Name or Condition block by the element
// TinyXML finds first.
void Effect::ParseMetaBlocks(const std::string& blockName) {
  const std::string& source = m_MetaText.GetSource();
  size_t end = 0;
  const size_t start = FindOneLineBlock(source, blockName, 0, end);
  if (start == std::string::npos) return;

  const std::string block = source.substr(start, end - start);
  if (XmlNestingDepth(block.data(), block.size()) > kMaxEffectXmlDepth) {
    LogMessage(GetProgramLog(), "Error: %s block of meta effect nested deeper than %u levels; not read\n",
               blockName.c_str(), static_cast<unsigned>(kMaxEffectXmlDepth));
    return;
  }
  TiXmlDocument document;
  document.Parse(block.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  const TiXmlNode* node = document.FirstChild();
  const std::string nodeName = node ? node->Value() : "";
  if (nodeName == "Name") {
    EffectFileParser parser;
    parser.ParseNameBlock(block.c_str(), *this);
  } else if (nodeName == "Condition") {
    EffectFileParser parser;
    parser.ParseConditionBlock(block.c_str(), *this);
  } else {
    LogMessage(GetProgramLog(), "Error: unknown block name '%s' in meta effect \n", blockName.c_str());
  }

  size_t secondEnd = 0;
  // Only a second Condition block is reported; a second Name block is ignored without a message.
  if (blockName == "Condition" && FindOneLineBlock(source, blockName, end, secondEnd) != std::string::npos)
    LogMessage(GetProgramLog(), "Error: second %s block in meta effect \n", blockName.c_str());
}

// Rebuilds conditions and techniques from the generated text, not the raw source; the name is
// kept, and the effect is marked compiled even when the parser logged messages.
void Effect::CompileGeneratedText() {
  EffectFileParser parser;
  m_Conditions.clear();
  m_Techniques.clear();
  const std::string& text = m_MetaText.GetGeneratedText();
  parser.ParseEffectFile(text.data(), text.size(), *this);
  LogParserMessages("Messages on load meta effect %s:\n", m_strName, parser);
  m_bCompiled = 1;
}

bool Effect::LoadXmlFile(const std::string& path) {
  EffectFileParser parser;
  const bool loaded = parser.ParseEffectFileByPath(path.c_str(), *this);
  LogParserMessages("Messages on load effect file %s:\n", path, parser);
  return loaded;
}

void MakeMetaEffectWithoutStaticVariables(Effect* effect, const LuaVariableMap* variables) {
  if (!effect || !effect->IsMeta()) return;
  // Regenerates only stale text, with an empty map when no variables are given; names the Lua code
  // asked for but did not get are logged and compiling still goes ahead.
  if (!effect->GetMetaText().IsUpToDate()) {
    effect->ClearCompiled();
    static const LuaVariableMap kNone;
    const LuaUpdateResult result = effect->GetMetaText().Update(variables ? *variables : kNone);
    if (!result.missingNames.empty())
      LogMessage(GetProgramLog(), "Error in MakeMetaEffectWithoutStaticVariables - pNewAccessedVariables exist \n");
  }
  if (!effect->IsCompiled()) effect->CompileGeneratedText();
}

// Each run regenerates the text, adds the variableFor result for every name reported missing, and
// returns true on a run that misses none, or false after kMaxMetaEffectRuns runs. Example: run 0
// misses BumpTexCoordIndex, which is added; run 1 misses nothing and returns true. The caller's
// map keeps the added entries, and the effect is left uncompiled.
bool ExpandMetaEffect(Effect& effect, LuaVariableMap& variables,
                      const std::function<const uint32_t*(const std::string& name)>& variableFor) {
  CLuaMetaText& text = effect.GetMetaText();
  for (int run = 0;; ++run) {
    effect.ClearCompiled();
    SetLuaSourceName(effect.GetFile());
    const std::set<std::string> missing = text.Update(variables).missingNames;
    for (const std::string& name : missing) variables[name] = variableFor(name);
    if (missing.empty()) return true;
    if (run + 1 >= kMaxMetaEffectRuns) return false;
  }
}

void SetCompiledMetaEffectDump(bool on) { g_bDumpCompiledMetaEffects = on; }
bool IsCompiledMetaEffectDumpOn() { return g_bDumpCompiledMetaEffects; }

// Keeps letters, digits, '_', '.' and '-' and turns every other character into '_', e.g.
// "Water/Deep v2" gives "Water_Deep_v2.xml".
std::string CompiledMetaEffectFileName(const std::string& effectName) {
  std::string name;
  for (char c : effectName) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '.' || c == '-';
    name += keep ? c : '_';
  }
  // Only dots would name the folder itself or its parent.
  if (name.find_first_not_of('.') == std::string::npos) name = "_" + name;
  // An empty name also passes the check above and gives "_.xml".
  return name + ".xml";
}

// Writes into CompiledMetaEffects under the working directory, overwriting a file of the same
// name, and returns the path, or an empty string when dumping is off or opening or writing fails;
// a failed directory creation shows up as the open failing.
std::string DumpCompiledMetaEffect(const std::string& effectName, const std::string& generatedText) {
  if (!g_bDumpCompiledMetaEffects) return std::string();
  std::error_code ec;
  std::filesystem::create_directories("CompiledMetaEffects", ec);
  const std::string path = "CompiledMetaEffects/" + CompiledMetaEffectFileName(effectName);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return std::string();
  file.write(generatedText.data(), static_cast<std::streamsize>(generatedText.size()));
  return file ? path : std::string();
}
