// The tuning control service: loading the tuning text, reading and binding
// values by path, callbacks, path redirects and the panel cursor.
//
//   Loading      LoadFromResource, LoadFromFile, LoadFromStorage,
//                LoadFromFileOrResource, ParseLines, FinishLoad
//   Paths        CNodeLocator, HasValue, GetValuePtr, BindFloat, GetValues
//   Callbacks    BindCallback1..5, Notify*
//   Redirects    AddPathRedirect, RedirectPath, RemoveCallbacks
//   Cursor       MoveCursor, SetCursorToPath, SetAllExpanded

// With sanitizers, GCC 12 reports std::function members inside libstdc++'s
// regex compiler as maybe uninitialised. The report is false and concerns no
// line of ours; it is silenced for this file only.
#if defined(BQ_SANITIZE) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "TuningControl.h"

#include "Log.h"
#include "Storage.h"
#include "TextLines.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <set>

struct TuningControl::CRedirectRule {
  std::regex m_Pattern;
  std::string m_Replacement;
};

namespace {

// Compiles a path pattern (ECMAScript, case-sensitive); false and a log line
// when it is malformed.
bool CompilePathPattern(const std::string& pattern, std::regex& out) {
  try {
    out = std::regex(pattern, std::regex::ECMAScript);
    return true;
  } catch (const std::regex_error&) {
    LogMessage(GetProgramLog(), "ERROR: Invalid tuning path pattern '%s'\n", pattern.c_str());
    return false;
  }
}

// Whole-text match; a pattern too costly for the matcher counts as no match.
bool MatchesWhole(const std::string& text, const std::regex& pattern, std::smatch* groups = nullptr) {
  try {
    std::smatch local;
    return std::regex_match(text, groups ? *groups : local, pattern);
  } catch (const std::regex_error&) {
    LogMessage(GetProgramLog(), "ERROR: Tuning path pattern too complex for '%s'\n", text.c_str());
    return false;
  }
}

// The replacement with "&" for the whole match, "\n" for group n and "\c"
// for the character c.
std::string FormatReplacement(const std::string& replacement, const std::smatch& match) {
  std::string out;
  for (size_t i = 0; i < replacement.size(); ++i) {
    const char c = replacement[i];
    if (c == '&') {
      out += match.str(0);
    } else if (c == '\\' && i + 1 < replacement.size()) {
      const char next = replacement[++i];
      if (next >= '0' && next <= '9') {
        const size_t group = static_cast<size_t>(next - '0');
        if (group < match.size()) out += match.str(group);
      } else {
        out += next;
      }
    } else if (c != '\\') {
      out += c;
    }
  }
  return out;
}

// The line without its line end, for messages.
std::string WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return std::string(line);
}

// Cuts text at every "\n"; a "\r" before it stays with its line.
std::vector<std::string_view> SplitAtLineFeeds(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    const size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, feed - start));
    start = feed + 1;
  }
}

enum class FileRead { Read, Missing, TooLarge };

// A whole file in lines, each with its line end. A file larger than the
// tuning text's limit is logged and not read.
FileRead ReadFileLines(const char* name, std::string& text, std::vector<std::string_view>& lines) {
  FILE* file = name ? std::fopen(name, "rb") : nullptr;
  if (!file) return FileRead::Missing;
  char buffer[16384];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    if (text.size() + count > TuningControl::kMaxTextBytes) {
      std::fclose(file);
      text.clear();
      LogMessage(GetProgramLog(), "ERROR: File '%s' is larger than %u bytes, not loaded\n", name,
                 static_cast<unsigned>(TuningControl::kMaxTextBytes));
      return FileRead::TooLarge;
    }
    text.append(buffer, count);
  }
  std::fclose(file);
  size_t start = 0;
  while (start < text.size()) {
    const size_t feed = text.find('\n', start);
    const size_t end = feed == std::string::npos ? text.size() : feed + 1;
    lines.emplace_back(text.data() + start, end - start);
    start = end;
  }
  return FileRead::Read;
}

// The bytes of a "CONTROLFILE" resource of the program, or false.
bool FindControlResource(uint16_t id, std::string_view& text) {
  HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(id), TuningControl::kResourceType);
  if (!resource) return false;
  HGLOBAL handle = LoadResource(nullptr, resource);
  const char* data = handle ? static_cast<const char*>(LockResource(handle)) : nullptr;
  if (!data) return false;
  text = std::string_view(data, SizeofResource(nullptr, resource));
  FreeResource(handle);  // the bytes stay for the life of the process
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and loading
// ---------------------------------------------------------------------------

TuningControl::TuningControl() : m_Loader(&m_Root), m_Locator(&m_Root), m_Filter(&m_Root) { m_Root.SetRoot(); }

TuningControl::~TuningControl() = default;

bool TuningControl::ParseLines(const std::vector<std::string_view>& lines, int32_t mode, bool stopAtRefused) {
  bool allTaken = true;
  int lineNumber = 0;
  for (std::string_view line : lines) {
    ++lineNumber;
    std::string_view body = line;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
    if (body.size() > kMaxLineLength) {
      LogMessage(GetProgramLog(), "ошибка описания параметра в строке %i: строка длиннее %u байт пропущена\n",
                 lineNumber, static_cast<unsigned>(kMaxLineLength));
      allTaken = false;
      continue;
    }
    if (m_Loader.ParseLine(line, mode)) continue;
    LogMessage(GetProgramLog(), "ошибка описания параметра в строке %i '%s'\n", lineNumber,
               WithoutLineEnd(line).c_str());
    allTaken = false;
    if (stopAtRefused) break;
  }
  return allTaken;
}

void TuningControl::FinishLoad() {
  m_Root.SetExpanded(true);
  SetCursorToPath(m_Loader.GetCursorPath(), -1);
}

bool TuningControl::LoadFromResource() {
  std::string_view text;
  bool result = false;
  if (FindControlResource(kResourceId, text)) {
    result = ParseLines(SplitAtLineFeeds(text), 2, true);
  } else {
    LogMessage(GetProgramLog(), "ERROR: Resource %s %u not found\n", kResourceType, static_cast<unsigned>(kResourceId));
  }
  FinishLoad();
  return result;
}

bool TuningControl::LoadFromFile(const char* name, int32_t mode) {
  std::string text;
  std::vector<std::string_view> lines;
  bool result = false;
  const FileRead read = ReadFileLines(name, text, lines);
  if (read == FileRead::Read) {
    result = ParseLines(lines, mode, false);
  } else if (read == FileRead::Missing) {
    LogMessage(GetProgramLog(), "ERROR: File '%s' not found\n", name ? name : "");
  }
  FinishLoad();
  return result;
}

bool TuningControl::LoadFromStorage(const char* name, int32_t mode) {
  std::vector<std::string> lines;
  bool result = true;
  if (ReadTextLines(name, lines)) {
    result = ParseLines(std::vector<std::string_view>(lines.begin(), lines.end()), mode, true);
  } else {
    // An empty file gives no lines and loads nothing; a missing one fails,
    // and so does one too large to read.
    Storage::CMainStorage* storage = GetMainStorage();
    Storage::IStorageFile* file = name ? storage->OpenFile(name) : nullptr;
    result = file != nullptr && file->GetSize() == 0;
    storage->CloseFile(file);
  }
  FinishLoad();
  return result;
}

bool TuningControl::LoadFromFileOrResource(const char* name, uint16_t resourceId, int32_t mode) {
  std::string fileText;
  std::vector<std::string_view> lines;
  std::string_view resourceText;
  bool result = false;
  // A file too large to read leaves the built-in text to load.
  if (ReadFileLines(name, fileText, lines) == FileRead::Read) {
    result = ParseLines(lines, mode, true);
  } else if (FindControlResource(resourceId, resourceText)) {
    result = ParseLines(SplitAtLineFeeds(resourceText), mode, true);
  } else {
    LogMessage(GetProgramLog(), "ERROR: File '%s' not found\n", name ? name : "");
  }
  FinishLoad();
  return result;
}

// ---------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------

const TuningControl::Parts& TuningControl::CNodeLocator::SplitPath(std::string_view path) {
  m_Parts = TuningControl::SplitPath(path);
  return m_Parts;
}

TuningControl::CLeaf* TuningControl::CNodeLocator::GetNode(std::string_view path, bool asArray) {
  SplitPath(path);
  CLeaf* leaf = FindLeafByPath(*m_pRoot, m_Parts);
  if (!leaf) {
    CLeafDesc desc;
    desc.m_IsArray = asArray;
    leaf = AddOrUpdateLeaf(*m_pRoot, m_Parts, desc, {0.0f});
  }
  leaf->GetValuePtr();  // marks it read
  return leaf;
}

bool TuningControl::CNodeLocator::HasNode(std::string_view path) {
  SplitPath(path);
  return FindLeafByPath(*m_pRoot, m_Parts) != nullptr;
}

bool TuningControl::HasValue(std::string_view path) { return m_Locator.HasNode(path); }

float* TuningControl::GetValuePtr(std::string_view path) { return m_Locator.GetNode(path)->GetValuePtr(); }

float* TuningControl::BindFloat(std::string_view path, float value) { return BindFloatElement(path, value)->GetValuePtr(); }

TuningControl::CValue* TuningControl::BindFloatElement(std::string_view path, float value) {
  const bool existed = m_Locator.HasNode(path);
  CLeaf* leaf = m_Locator.GetNode(path);
  CValue& first = leaf->GetFirstValue();
  if (!existed) first.SetValue(value);  // the loaded value stays 0
  first.GetValuePtr();
  return &first;
}

std::vector<float> TuningControl::GetValues(std::string_view path) {
  return m_Locator.GetNode(path, true)->GetValueList();
}

// ---------------------------------------------------------------------------
// Callbacks
// ---------------------------------------------------------------------------

void TuningControl::BindCallback(std::vector<std::string> paths, std::function<void(const float*)> call) {
  CCallbackEntry entry;
  if (paths.size() > 1) entry.m_Paths = paths;
  entry.m_Call = call;
  CallbackTable& table = m_Callbacks[paths.size() - 1];
  for (const std::string& path : paths) table.emplace(path, entry);
  std::vector<float*> pointers(paths.size());
  for (size_t i = paths.size(); i-- > 0;) pointers[i] = GetValuePtr(paths[i]);
  float values[kTableCount];
  for (size_t i = 0; i < paths.size(); ++i) values[i] = *pointers[i];
  call(values);
}

namespace {

// A null callable cannot be called later; it is refused with a log line.
bool CheckCallable(bool callable, const std::string& path) {
  if (!callable) LogMessage(GetProgramLog(), "ERROR: No callback given for tuning value '%s'\n", path.c_str());
  return callable;
}

}  // namespace

void TuningControl::BindCallback1(const std::string& path, Callback1 callback) {
  if (!CheckCallable(static_cast<bool>(callback), path)) return;
  BindCallback({path}, [callback](const float* v) { callback(v[0]); });
}

void TuningControl::BindCallback2(const std::string& path1, const std::string& path2, Callback2 callback) {
  if (!CheckCallable(static_cast<bool>(callback), path1)) return;
  BindCallback({path1, path2}, [callback](const float* v) { callback(v[0], v[1]); });
}

void TuningControl::BindCallback3(const std::string& path1, const std::string& path2, const std::string& path3,
                                  Callback3 callback) {
  if (!CheckCallable(static_cast<bool>(callback), path1)) return;
  BindCallback({path1, path2, path3}, [callback](const float* v) { callback(v[0], v[1], v[2]); });
}

void TuningControl::BindCallback4(const std::string& path1, const std::string& path2, const std::string& path3,
                                  const std::string& path4, Callback4 callback) {
  if (!CheckCallable(static_cast<bool>(callback), path1)) return;
  BindCallback({path1, path2, path3, path4}, [callback](const float* v) { callback(v[0], v[1], v[2], v[3]); });
}

void TuningControl::BindCallback5(const std::string& path1, const std::string& path2, const std::string& path3,
                                  const std::string& path4, const std::string& path5, Callback5 callback) {
  if (!CheckCallable(static_cast<bool>(callback), path1)) return;
  BindCallback({path1, path2, path3, path4, path5},
               [callback](const float* v) { callback(v[0], v[1], v[2], v[3], v[4]); });
}

void TuningControl::CallWithCurrentValues(const std::vector<CCallbackEntry>& entries) {
  float values[kTableCount];
  for (const CCallbackEntry& entry : entries) {
    for (size_t i = 0; i < entry.m_Paths.size() && i < kTableCount; ++i) values[i] = *GetValuePtr(entry.m_Paths[i]);
    entry.m_Call(values);
  }
}

void TuningControl::NotifyValueChanged(float value, const std::string& path) {
  float changed = value;
  if (m_pChangeHandler) m_pChangeHandler->OnTuningValueChanged(path, changed);
  std::vector<CCallbackEntry> single;
  for (auto [it, end] = m_Callbacks[0].equal_range(path); it != end; ++it) single.push_back(it->second);
  for (const CCallbackEntry& entry : single) entry.m_Call(&changed);
  for (int n = 1; n < kTableCount; ++n) {
    std::vector<CCallbackEntry> entries;
    for (auto [it, end] = m_Callbacks[n].equal_range(path); it != end; ++it) entries.push_back(it->second);
    CallWithCurrentValues(entries);
  }
}

void TuningControl::NotifyPathCallbacks(const std::string& path) {
  std::vector<CCallbackEntry> single;
  for (auto [it, end] = m_Callbacks[0].equal_range(path); it != end; ++it) single.push_back(it->second);
  if (!single.empty()) {
    const float current = *GetValuePtr(path);
    for (const CCallbackEntry& entry : single) entry.m_Call(&current);
  }
  for (int n = 1; n < kTableCount; ++n) {
    std::vector<CCallbackEntry> entries;
    for (auto [it, end] = m_Callbacks[n].equal_range(path); it != end; ++it) entries.push_back(it->second);
    CallWithCurrentValues(entries);
  }
}

void TuningControl::NotifyAllCallbacks() {
  std::vector<std::pair<std::string, CCallbackEntry>> single(m_Callbacks[0].begin(), m_Callbacks[0].end());
  for (const auto& [path, entry] : single) {
    const float current = *GetValuePtr(path);
    entry.m_Call(&current);
  }
  for (int n = 1; n < kTableCount; ++n) {
    std::vector<CCallbackEntry> entries;
    for (const auto& [path, entry] : m_Callbacks[n]) entries.push_back(entry);
    CallWithCurrentValues(entries);
  }
}

// ---------------------------------------------------------------------------
// Redirects
// ---------------------------------------------------------------------------

void TuningControl::AddPathRedirect(const std::string& pattern, const std::string& replacement) {
  CRedirectRule rule;
  if (!CompilePathPattern(pattern, rule.m_Pattern)) return;
  rule.m_Replacement = replacement;
  m_Redirects.push_back(std::move(rule));

  CallbackTable& single = m_Callbacks[0];
  std::vector<std::pair<std::string, std::string>> moves;
  std::set<std::string> newPaths;
  for (auto it = single.begin(); it != single.end(); it = single.upper_bound(it->first)) {
    std::string target = RedirectPath(it->first);
    // A path that maps onto itself stays where it is.
    if (target.empty() || target == it->first) continue;
    newPaths.insert(target);
    moves.emplace_back(it->first, std::move(target));
  }
  for (const auto& [from, to] : moves) {
    std::vector<CCallbackEntry> entries;
    for (auto [it, end] = single.equal_range(from); it != end; ++it) entries.push_back(it->second);
    for (CCallbackEntry& entry : entries) single.emplace(to, std::move(entry));
    single.erase(from);
    if (CLeaf* leaf = FindLeafByPath(m_Root, SplitPath(from))) leaf->MarkUnused();
  }
  for (const std::string& path : newPaths) {
    GetValuePtr(path);
    NotifyPathCallbacks(path);
  }
}

std::string TuningControl::RedirectPath(const std::string& path) const {
  for (const CRedirectRule& rule : m_Redirects) {
    std::smatch match;
    if (MatchesWhole(path, rule.m_Pattern, &match)) return FormatReplacement(rule.m_Replacement, match);
  }
  return std::string();
}

void TuningControl::RemoveCallbacks(const std::string& pattern) {
  std::regex regex;
  if (!CompilePathPattern(pattern, regex)) return;
  for (CallbackTable& table : m_Callbacks) {
    for (auto it = table.begin(); it != table.end();) {
      it = MatchesWhole(it->first, regex) ? table.erase(it) : std::next(it);
    }
  }
}

// ---------------------------------------------------------------------------
// Cursor
// ---------------------------------------------------------------------------

void TuningControl::MoveCursor(int32_t delta) {
  m_Root.ClearCurrent();
  const int64_t last = static_cast<int64_t>(m_Root.GetLineCount()) - 1;
  const int64_t line = std::max<int64_t>(std::min<int64_t>(static_cast<int64_t>(m_CursorLine) + delta, last), 0);
  m_CursorLine = static_cast<int32_t>(line);
  m_CursorTarget = CLineTarget();
  m_Root.GetLineTarget(m_CursorTarget, m_CursorLine, std::string());
  CNode* node = m_CursorTarget.m_pNode;
  if (!node) return;
  node->SetCurrent(true);
  if (node->IsLeaf()) static_cast<CLeaf*>(node)->SetCurrentElement(m_CursorTarget.m_Element);
}

void TuningControl::SetCursorToPath(const Parts& parts, int32_t valueIndex) {
  if (!parts.empty()) {
    m_Root.ExpandPath(Parts(parts.begin(), parts.end() - 1));
    m_CursorLine = m_Root.GetLineOfPath(parts, valueIndex);
  }
  MoveCursor(0);
}

void TuningControl::SetAllExpanded(bool expanded) {
  m_Root.SetExpandedRecursive(expanded);
  m_CursorLine = 0;
  MoveCursor(0);
}
