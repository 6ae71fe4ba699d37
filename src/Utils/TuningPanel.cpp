// The tuning panel's logic: keys, the visible filter, saving with backups
// and the panel's style. Its drawing lives with the text drawing
// (src/Graphics/TuningDraw.cpp).
//
//   Keys       OnKey, the key-state reader
//   Filter     ParseFilterWords, SetFilter, CVisibleFilter
//   Saving     SaveToFile (".tmp", then ".bak1" .. ".bak5")
//   Style      ReadPanelStyle, ActiveColour
#include "TuningControl.h"

#include "Log.h"
#include "TuningNumbers.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

using TC = TuningControl;

// Virtual-key codes the panel reads.
constexpr int32_t kKeyBack = 0x08;
constexpr int32_t kKeyTab = 0x09;
constexpr int32_t kKeyReturn = 0x0D;
constexpr int32_t kKeyDelete = 0x2E;
constexpr int32_t kKeyAdd = 0x6B;       // numpad plus
constexpr int32_t kKeySubtract = 0x6D;  // numpad minus
constexpr int32_t kKeyF5 = 0x74;
constexpr int32_t kKeyF6 = 0x75;
constexpr int32_t kKeyOemMinus = 0xBD;
constexpr int32_t kKeyOemPeriod = 0xBE;
constexpr int32_t kKeyControl = 0x11;
constexpr int32_t kKeyShift = 0x10;

constexpr const char* kEnableDrawPath = "Tuning.EnableDraw";
constexpr const char* kEnableBackgroundPath = "Tuning.EnableBackground";

// Backups kept by a save: ".bak1" (newest) to ".bak5" (oldest).
constexpr int kBackupCount = 5;

int16_t ReadSystemKeyState(int32_t virtualKey) { return GetKeyState(virtualKey); }

TC::KeyStateReader g_KeyStateReader = &ReadSystemKeyState;

bool IsHeld(int32_t virtualKey) { return g_KeyStateReader(virtualKey) < 0; }

bool IsWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The leaf under the cursor, or null on a branch line (or no line).
TC::CLeaf* CursorLeaf(const TC::CLineTarget& target) {
  TC::CNode* node = target.m_pNode;
  return node && node->IsLeaf() ? static_cast<TC::CLeaf*>(node) : nullptr;
}

// The value under the cursor when the cursor is on a value line.
TC::CValue* CursorValue(const TC::CLineTarget& target) {
  TC::CLeaf* leaf = CursorLeaf(target);
  return leaf && target.m_Element >= 0 ? leaf->GetValue(target.m_Element) : nullptr;
}

// Flips a switch leaf between 0 and 1 (no clamping) and returns its new value.
float ToggleSwitch(TC& control, const char* path) {
  float* value = control.GetValuePtr(path);
  *value = *value == 0.0f ? 1.0f : 0.0f;
  return *value;
}

std::string BackupName(const char* name, int index) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".bak%i", index);
  return std::string(name) + suffix;
}

}  // namespace

void TuningControl::SetKeyStateReader(KeyStateReader reader) {
  g_KeyStateReader = reader ? reader : &ReadSystemKeyState;
}

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------

void TuningControl::OnKey(int32_t virtualKey) {
  // Keys are ignored while the panel's drawing is switched off, except the
  // switch itself.
  if (*GetValuePtr(kEnableDrawPath) == 0.0f && virtualKey != 'X') return;

  // Clears the unused mark of the leaf under the cursor and tells the
  // program of the edit with the leaf's first value.
  auto notify = [this](CLeaf& leaf) {
    leaf.ClearUnused();
    const std::string path = m_CursorTarget.m_Path;
    NotifyValueChanged(leaf.GetValue(0)->GetFloat(), path);
  };
  // Cursor before the filter changed, restored on its path.
  auto restoreCursor = [this]() {
    const Parts parts = m_CursorTarget.m_Path.empty() ? Parts() : SplitPath(m_CursorTarget.m_Path);
    SetCursorToPath(parts, m_CursorTarget.m_Element);
  };

  if (IsHeld(kKeyControl)) {
    // Filter typing; letter keys give their upper-case codes.
    char c = 0;
    if (virtualKey >= 0 && virtualKey < 0x80 &&
        (std::isalpha(static_cast<unsigned char>(virtualKey)) || std::isdigit(static_cast<unsigned char>(virtualKey)))) {
      c = static_cast<char>(virtualKey);
    } else if (virtualKey == kKeyOemPeriod) {
      c = '.';
    } else if (virtualKey == kKeyOemMinus) {
      c = '_';
    }
    if (c == 0) return;
    m_Filter.AppendChar(c);
    MoveCursor(0);
    return;
  }

  CLeaf* leaf = CursorLeaf(m_CursorTarget);
  CValue* value = CursorValue(m_CursorTarget);
  const int32_t element = m_CursorTarget.m_Element;

  if (IsHeld(kKeyShift)) {
    if (virtualKey != kKeyDelete || !m_CursorTarget.m_pNode) return;
    if (leaf && leaf->IsArray() && element >= 0) {
      leaf->RemoveValue(element);  // keeps the last value
      notify(*leaf);
    } else {
      m_CursorTarget.m_pNode->MarkUnused();
    }
    MoveCursor(0);
    return;
  }

  switch (virtualKey) {
    case 'Q':
      MoveCursor(-1);
      break;
    case 'A':
      MoveCursor(+1);
      break;
    case kKeyTab:
      if (CNode* node = m_CursorTarget.m_pNode) {
        if (!node->IsLeaf() || (leaf->IsArray() && element == -1)) {
          node->SetExpanded(!node->IsExpanded());
          MoveCursor(0);
        }
      }
      break;
    case kKeyF5:
      SetAllExpanded(true);
      break;
    case kKeyF6:
      SetAllExpanded(false);
      break;
    case 'W':
    case 'S':
      if (value) {
        leaf->StepValue(element, virtualKey == 'W' ? +1 : -1);
        notify(*leaf);
      }
      break;
    case 'E':
    case 'D':
      if (leaf) leaf->ChangeStepExponent(virtualKey == 'E' ? +1 : -1);
      break;
    case 'N':
      if (value) {
        value->SetNamedShown(!value->IsNamedShown());
        notify(*leaf);
      }
      break;
    case kKeySubtract:
    case kKeyOemMinus:
    case kKeyOemPeriod:
      if (value) {
        leaf->ClearUnused();
        value->AppendEditChar(virtualKey == kKeyOemPeriod ? '.' : '-');
      }
      break;
    case kKeyReturn:
      if (value) {
        leaf->ClearUnused();
        value->CommitEdit();  // a text that is not wholly a number keeps what it read
        notify(*leaf);
      }
      break;
    case kKeyAdd:
      if (leaf && leaf->IsArray() && leaf->IsExpanded()) {
        leaf->InsertValue(element);
        notify(*leaf);
        MoveCursor(+1);
      }
      break;
    case 'I':
      m_bShowDetails = !m_bShowDetails;
      break;
    case 'X':
      NotifyValueChanged(ToggleSwitch(*this, kEnableDrawPath), kEnableDrawPath);
      break;
    case 'Z':
      ToggleSwitch(*this, kEnableBackgroundPath);
      break;
    case kKeyBack:
      if (!m_Filter.GetText().empty()) m_Filter.RemoveLastChar();
      restoreCursor();
      break;
    case kKeyDelete:
      m_Filter.ClearText();
      restoreCursor();
      break;
    default:
      if (virtualKey >= '0' && virtualKey <= '9' && value) {
        leaf->ClearUnused();
        value->AppendEditChar(static_cast<char>(virtualKey));
      }
      break;
  }
}

// ---------------------------------------------------------------------------
// Filter
// ---------------------------------------------------------------------------

std::vector<std::string> TuningControl::ParseFilterWords(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  for (;;) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && IsWordChar(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i >= text.size() || text[i] != '.') break;
    ++i;
  }
  return words;
}

void TuningControl::SetFilter(const std::string& text) { m_Filter.m_Words = ParseFilterWords(text); }

void TuningControl::CVisibleFilter::ClearText() {
  m_Text.clear();
  Apply();
}

void TuningControl::CVisibleFilter::AppendChar(char c) {
  m_Text.push_back(c);
  Apply();
}

void TuningControl::CVisibleFilter::SetText(const std::string& text) {
  m_Text = text;
  Apply();
}

void TuningControl::CVisibleFilter::RemoveLastChar() {
  if (!m_Text.empty()) m_Text.pop_back();
  Apply();
}

void TuningControl::CVisibleFilter::Apply() {
  m_Words = ParseFilterWords(m_Text);
  if (m_pRoot) {
    m_pRoot->ClearOpenMarks();
    m_pRoot->ApplyFilter(m_Words);
  }
  // The text shows the words it was understood as; a trailing "." stays so
  // that the next word can be typed. A text without words becomes empty.
  if (m_Text.empty()) return;
  const bool trailingDot = m_Text.back() == '.';
  std::string rebuilt;
  for (size_t i = 0; i < m_Words.size(); ++i) {
    if (i > 0) rebuilt += '.';
    rebuilt += m_Words[i];
  }
  if (!m_Words.empty() && trailingDot) rebuilt += '.';
  m_Text = std::move(rebuilt);
}

// ---------------------------------------------------------------------------
// Saving
// ---------------------------------------------------------------------------

bool TuningControl::SaveToFile(const char* name) {
  if (!name || !*name) {
    LogMessage(GetProgramLog(), "ERROR: No file name to save the tuning values to\n");
    return false;
  }
  const std::string target(name);
  const std::string temporary = target + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "w");
  if (!file) {
    LogMessage(GetProgramLog(), "ERROR: Cannot create '%s': %s\n", temporary.c_str(), std::strerror(errno));
    return false;
  }
  m_Root.Write(file, std::string());
  m_Root.WriteExpandedMarks(file, std::string());
  if (!m_CursorTarget.m_Path.empty()) std::fprintf(file, "(%s) \n", m_CursorTarget.m_Path.c_str());

  // The new text must be complete and on disk before anything is moved: a
  // failed or interrupted save leaves the file and its backups as they were.
  bool written = std::ferror(file) == 0 && platform::FlushFileToDisk(file);
  written = std::fclose(file) == 0 && written;
  if (!written) {
    LogMessage(GetProgramLog(), "ERROR: Cannot write '%s': %s\n", temporary.c_str(), std::strerror(errno));
    std::remove(temporary.c_str());
    return false;
  }

  std::remove(BackupName(name, kBackupCount).c_str());
  for (int n = kBackupCount; n >= 2; --n) std::rename(BackupName(name, n - 1).c_str(), BackupName(name, n).c_str());
  // The previous file becomes backup 1 by a second name, so the file name
  // never stands empty: the rename below replaces it in one step.
  const std::string newest = BackupName(name, 1);
  if (!CreateHardLinkA(newest.c_str(), target.c_str(), nullptr) && GetLastError() != ERROR_FILE_NOT_FOUND &&
      GetLastError() != ERROR_PATH_NOT_FOUND)
    std::rename(target.c_str(), newest.c_str());
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    LogMessage(GetProgramLog(), "ERROR: Cannot replace '%s': %s\n", name, std::strerror(errno));
    return false;
  }
  platform::SyncFolderOf(target.c_str());
  return true;
}

// ---------------------------------------------------------------------------
// Style
// ---------------------------------------------------------------------------

TuningControl::Colour TuningControl::ActiveColour(const Colour& colour, const CPanelStyle& style, bool highlighted) {
  if (!highlighted) return colour;
  Colour out;
  for (int i = 0; i < 3; ++i) out[i] = std::min(colour[i] + style.m_ActiveAdd[i], 1.0f);
  out[3] = 1.0f;
  return out;
}

TuningControl::CPanelStyle TuningControl::ReadPanelStyle(const std::string& prefix) {
  CPanelStyle style;
  auto value = [&](const char* suffix) { return *GetValuePtr(prefix + suffix); };
  auto colour = [&](const char* name, Colour& out) {
    const std::string base = std::string(".Colors.") + name;
    out = {value((base + ".r").c_str()), value((base + ".g").c_str()), value((base + ".b").c_str()), 1.0f};
  };
  colour("ActiveAdd", style.m_ActiveAdd);
  colour("Branches", style.m_Branches);
  colour("Leaves", style.m_Leaves);
  colour("Values", style.m_Values);
  colour("Details", style.m_Details);
  colour("BackgroundColor", style.m_BackgroundColor);
  colour("Filter", style.m_Filter);
  colour("Path", style.m_Path);
  style.m_EnableBackground = value(".EnableBackground") != 0.0f;
  style.m_BackgroundDispl[0] = value(".BackgroundDispl.x");
  style.m_BackgroundDispl[1] = value(".BackgroundDispl.y");
  style.m_TabShift = tuning_numbers::TruncateToInt(value(".TabShift"));
  style.m_FontScale = *BindFloat(prefix + ".FontScale", 1.0f);
  style.m_Pos[0] = value(".Pos.x");
  style.m_Pos[1] = value(".Pos.y");
  style.m_ShowedParametersDispl = tuning_numbers::TruncateToInt(value(".ShowedParametersDispl"));
  return style;
}
