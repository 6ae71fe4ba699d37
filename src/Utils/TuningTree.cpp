// The tuning tree: descriptions and values, leaves and branches, the panel's
// line numbering and filter, and writing the tree as tuning text.
//
//   Description and values   CLeafDesc, CValue
//   Leaves                   CLeaf
//   Branches                 CBranch (flags, filter, lines)
//   Paths                    FindLeafByPath, AddOrUpdateLeaf, SplitPath
#include "TuningControl.h"

#include "Log.h"
#include "TuningNumbers.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

namespace {

using TC = TuningControl;

// Powers of ten are taken in single precision, as the values are floats.
float PowerOfTen(int32_t exponent) { return std::pow(10.0f, static_cast<float>(exponent)); }

std::string ChildPath(const std::string& path, const std::string& name) {
  return path.empty() ? name : path + "." + name;
}

TC::CNodePainter* g_pNodePainter = nullptr;

}  // namespace

// ---------------------------------------------------------------------------
// Description and values
// ---------------------------------------------------------------------------

void TuningControl::CLeafDesc::Normalize() {
  if (m_Kind == kKindInt) {
    m_StepExponent = std::max(m_StepExponent, 0);
    m_Precision = std::max(m_Precision, 0);
  } else if (m_Kind == kKindBool) {
    m_StepExponent = 0;
    m_Precision = 0;
  }
}

TuningControl::CValue::CValue(float value, const CLeafDesc* desc, bool namesAllowed)
    : m_Loaded(value), m_Value(value), m_pDesc(desc), m_NamesAllowed(namesAllowed) {
  m_NamedShown = namesAllowed && FindNamedValue() >= 0;
}

void TuningControl::CValue::SetValue(float value) {
  m_Value = value;
  Clamp();
}

void TuningControl::CValue::Clamp() {
  if (m_pDesc->m_HasMin) m_Value = std::max(m_pDesc->m_Min, m_Value);
  if (m_pDesc->m_HasMax) m_Value = std::min(m_pDesc->m_Max, m_Value);
  if (m_pDesc->m_Kind == kKindBool) m_Value = std::fabs(m_Value) > 1e-10f ? 1.0f : 0.0f;
}

int32_t TuningControl::CValue::GetInt() const { return tuning_numbers::TruncateToInt(m_Value); }

bool TuningControl::CValue::GetBool() const { return std::fabs(m_Value) > 1e-10f; }

float* TuningControl::CValue::GetValuePtr() {
  m_Defined = true;
  return &m_Value;
}

bool TuningControl::CValue::IsModified() const { return std::fabs(m_Loaded - m_Value) > 1.1920929e-7f; }

bool TuningControl::CValue::IsNear(float x) const {
  return std::fabs(m_Value - x) < 0.5f * PowerOfTen(m_pDesc->m_Precision);
}

int32_t TuningControl::CValue::FindNamedValue() const {
  const float tolerance = 0.5f * PowerOfTen(m_pDesc->m_Precision);
  const std::vector<CNamedValue>& named = m_pDesc->m_NamedValues;
  for (size_t i = 0; i < named.size(); ++i) {
    if (std::fabs(named[i].m_Value - m_Value) < tolerance) return static_cast<int32_t>(i);
  }
  return -1;
}

std::string TuningControl::CValue::ValueToText() const {
  if (!m_EditText.empty()) return m_EditText;
  if (m_NamedShown) {
    const int32_t index = FindNamedValue();
    return index >= 0 ? m_pDesc->m_NamedValues[index].m_Name : std::string("--Undefined--");
  }
  char text[64];
  switch (m_pDesc->m_Kind) {
    case kKindFloat:
      return tuning_numbers::FormatFixed10(m_Value);
    case kKindInt:
      std::snprintf(text, sizeof text, "%i", GetInt());
      return text;
    case kKindBool:
      return std::fabs(m_Value) <= 1e-10f ? "false" : "true";
    default:
      LogMessage(GetProgramLog(), "Error in %s, line %u\n", "src\\Utils\\TuningControl", 501u);
      return std::string();
  }
}

std::string TuningControl::CValue::ToString() const { return tuning_numbers::FormatFixed10(m_Value); }

bool TuningControl::CValue::SetNamedShown(bool on) {
  m_NamedShown = on && !m_pDesc->m_NamedValues.empty();
  return m_NamedShown;
}

bool TuningControl::CValue::CommitEdit() {
  if (m_EditText.empty()) return false;
  const char* p = m_EditText.data();
  const char* end = p + m_EditText.size();
  tuning_numbers::SkipSpace(p, end);
  double number = 0.0;
  bool whole = false;
  if (tuning_numbers::ScanReal(p, end, number)) {
    SetValue(static_cast<float>(number));
    tuning_numbers::SkipSpace(p, end);
    whole = p == end;
  }
  m_EditText.clear();
  m_NamedShown = false;
  return whole;
}

// ---------------------------------------------------------------------------
// Leaves
// ---------------------------------------------------------------------------

TuningControl::CLeaf::CLeaf() { m_Values.push_back(std::make_unique<CValue>(0.0f, &m_Desc, true)); }

TuningControl::CLeaf::CLeaf(CLeaf&& other) noexcept
    : CNode(other),
      m_Enabled(other.m_Enabled),
      m_Desc(std::move(other.m_Desc)),
      m_Values(std::move(other.m_Values)),
      m_Retired(std::move(other.m_Retired)),
      m_CurrentElement(other.m_CurrentElement) {
  RepointValues();
}

void TuningControl::CLeaf::RepointValues() {
  for (auto& value : m_Values) value->m_pDesc = &m_Desc;
  for (auto& value : m_Retired) value->m_pDesc = &m_Desc;
}

int32_t TuningControl::CLeaf::GetLineCount() const {
  if (!IsActive()) return 0;
  if (m_Desc.m_IsArray && m_Expanded) return 1 + static_cast<int32_t>(m_Values.size());
  return 1;
}

void TuningControl::CLeaf::GetLineTarget(CLineTarget& out, int32_t line, const std::string& path) {
  out.m_pNode = this;
  out.m_Element = m_Desc.m_IsArray ? line - 1 : 0;
  out.m_Path = path;
}

void TuningControl::CLeaf::Draw(CachedText& batch, const CPanelStyle& style, int32_t line, int32_t depth,
                                const std::string& name, int32_t cursorLine, bool showDetails) {
  if (g_pNodePainter) g_pNodePainter->DrawLeaf(*this, batch, style, line, depth, name, cursorLine, showDetails);
}

void TuningControl::CLeaf::Write(FILE* file, const std::string& path) const {
  if (!file) return;
  const CValue& first = *m_Values.front();
  std::string line;
  if (m_Desc.m_Unused || !first.m_Defined) line += '#';
  line += path;
  if (m_Desc.m_IsArray) line += "[]";
  for (size_t i = 0; i < m_Values.size(); ++i) {
    line += i == 0 ? " " : "; ";
    line += tuning_numbers::FormatFixed10(m_Values[i]->m_Value);
  }
  if (m_Desc.m_StepExponent != 0) line += " " + tuning_numbers::FormatFixed10(PowerOfTen(m_Desc.m_StepExponent));
  if (m_Desc.m_HasMin || m_Desc.m_HasMax) {
    line += " <";
    if (m_Desc.m_HasMin) line += tuning_numbers::FormatFixed10(m_Desc.m_Min);
    line += ", ";
    if (m_Desc.m_HasMax) line += tuning_numbers::FormatFixed10(m_Desc.m_Max);
    line += ">";
  }
  char text[64];
  if (m_Desc.m_Kind == kKindFloat) {
    if (m_Desc.m_Precision != kDefaultPrecision) {
      std::snprintf(text, sizeof text, " (%i)", m_Desc.m_Precision);
      line += text;
    }
  } else if (m_Desc.m_Kind == kKindInt) {
    line += " (int)";
  } else if (m_Desc.m_Kind == kKindBool) {
    line += " (bool)";
  }
  for (const CNamedValue& named : m_Desc.m_NamedValues) {
    line += " {" + named.m_Name + " = ";
    line += tuning_numbers::FormatFixed(static_cast<double>(named.m_Value), 6);
    line += "}";
  }
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), file);
}

void TuningControl::CLeaf::WriteExpandedMarks(FILE* file, const std::string& path) const {
  if (file && m_Desc.m_IsArray && m_Expanded) std::fprintf(file, "%%%s[] \n", path.c_str());
}

void TuningControl::CLeaf::Assign(const CLeafDesc& desc, const std::vector<float>& values) {
  m_Desc = desc;
  m_Desc.Normalize();
  const size_t count = std::max<size_t>(values.size(), 1);
  // Values already listed are renewed in place, so a pointer bound to one
  // of them reads the new value.
  while (m_Values.size() > count) {
    m_Retired.push_back(std::move(m_Values.back()));
    m_Values.pop_back();
  }
  for (size_t i = 0; i < count; ++i) {
    const float v = i < values.size() ? values[i] : 0.0f;
    if (i < m_Values.size()) {
      *m_Values[i] = CValue(v, &m_Desc, true);
    } else {
      m_Values.push_back(std::make_unique<CValue>(v, &m_Desc, true));
    }
  }
}

void TuningControl::CLeaf::SetDesc(const CLeafDesc& desc) {
  m_Desc = desc;
  m_Desc.Normalize();
  RepointValues();
}

float* TuningControl::CLeaf::GetValuePtr() {
  m_Desc.m_Unused = false;
  return m_Values.front()->GetValuePtr();
}

std::vector<float> TuningControl::CLeaf::GetValueList() {
  m_Desc.m_Unused = false;
  std::vector<float> list;
  list.reserve(m_Values.size());
  for (auto& value : m_Values) list.push_back(*value->GetValuePtr());
  return list;
}

const TuningControl::CLeaf::ValueList& TuningControl::CLeaf::GetValues() {
  m_Desc.m_Unused = false;
  return m_Values;
}

TuningControl::CValue& TuningControl::CLeaf::GetFirstValue() {
  m_Desc.m_Unused = false;
  return *m_Values.front();
}

TuningControl::CValue* TuningControl::CLeaf::GetValue(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= m_Values.size()) return nullptr;
  return m_Values[index].get();
}

const TuningControl::CValue* TuningControl::CLeaf::GetValue(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= m_Values.size()) return nullptr;
  return m_Values[index].get();
}

void TuningControl::CLeaf::StepValue(int32_t index, int32_t direction) {
  CValue* value = GetValue(index);
  if (!value) return;
  if (value->m_NamedShown && !m_Desc.m_NamedValues.empty()) {
    const int32_t count = static_cast<int32_t>(m_Desc.m_NamedValues.size());
    const int32_t position = value->FindNamedValue();
    const int32_t next = ((position + direction) % count + count) % count;
    value->SetValue(m_Desc.m_NamedValues[next].m_Value);
  } else {
    value->SetValue(value->m_Value + static_cast<float>(direction) * PowerOfTen(m_Desc.m_StepExponent));
  }
}

void TuningControl::CLeaf::ChangeStepExponent(int32_t delta) {
  // Float leaves have no limit but the range of the exponent itself.
  const int64_t exponent = static_cast<int64_t>(m_Desc.m_StepExponent) + delta;
  m_Desc.m_StepExponent = static_cast<int32_t>(std::clamp<int64_t>(exponent, INT32_MIN, INT32_MAX));
  m_Desc.Normalize();
}

void TuningControl::CLeaf::InsertValue(int32_t index) {
  const int64_t position = std::clamp<int64_t>(static_cast<int64_t>(index) + 1, 0, m_Values.size());
  m_Values.insert(m_Values.begin() + position, std::make_unique<CValue>(0.0f, &m_Desc, true));
}

void TuningControl::CLeaf::RemoveValue(int32_t index) {
  if (m_Values.size() < 2 || !GetValue(index)) return;
  m_Retired.push_back(std::move(m_Values[index]));
  m_Values.erase(m_Values.begin() + index);
}

bool TuningControl::CLeaf::SetNamedShown(int32_t index, bool on) {
  CValue* value = GetValue(index);
  return value ? value->SetNamedShown(on) : false;
}

bool TuningControl::CLeaf::IsNamedShown(int32_t index) const {
  const CValue* value = GetValue(index);
  return value && value->IsNamedShown();
}

bool TuningControl::CLeaf::IsModified() const {
  if (!m_Enabled) return false;
  return std::any_of(m_Values.begin(), m_Values.end(), [](const auto& value) { return value->IsModified(); });
}

// ---------------------------------------------------------------------------
// Branches
// ---------------------------------------------------------------------------

void TuningControl::CBranch::SetExpanded(bool expanded) {
  m_Expanded = expanded;
  m_OpenMark = false;
  for (auto& [name, branch] : m_Branches) branch.ClearOpenMarks();
}

bool TuningControl::CBranch::IsExpanded() const {
  if (m_Expanded || m_OpenMark) return true;
  return std::any_of(m_Branches.begin(), m_Branches.end(),
                     [](const auto& child) { return child.second.HasOpenMark(); });
}

int32_t TuningControl::CBranch::GetLineCount() const {
  if (!IsActive()) return 0;
  if (!IsExpanded()) return 1;
  int64_t count = 1;
  for (const auto& [name, branch] : m_Branches) count += branch.GetLineCount();
  for (const auto& [name, leaf] : m_Leaves) count += leaf.GetLineCount();
  return static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
}

void TuningControl::CBranch::GetLineTarget(CLineTarget& out, int32_t line, const std::string& path) {
  if (line == 0) {
    out.m_pNode = this;
    out.m_Element = -1;
    out.m_Path = path;
    return;
  }
  out = CLineTarget();
  if (line < 0) return;
  int32_t start = 1;
  for (auto& [name, branch] : m_Branches) {
    const int32_t count = branch.GetLineCount();
    if (line < start + count) {
      branch.GetLineTarget(out, line - start, ChildPath(path, name));
      return;
    }
    start += count;
  }
  for (auto& [name, leaf] : m_Leaves) {
    const int32_t count = leaf.GetLineCount();
    if (line < start + count) {
      leaf.GetLineTarget(out, line - start, ChildPath(path, name));
      return;
    }
    start += count;
  }
}

void TuningControl::CBranch::Draw(CachedText& batch, const CPanelStyle& style, int32_t line, int32_t depth,
                                  const std::string& name, int32_t cursorLine, bool showDetails) {
  if (g_pNodePainter) g_pNodePainter->DrawBranch(*this, batch, style, line, depth, name, cursorLine, showDetails);
}

void TuningControl::CBranch::Write(FILE* file, const std::string& path) const {
  for (const auto& [name, branch] : m_Branches) branch.Write(file, ChildPath(path, name));
  for (const auto& [name, leaf] : m_Leaves) leaf.Write(file, ChildPath(path, name));
}

void TuningControl::CBranch::WriteExpandedMarks(FILE* file, const std::string& path) const {
  if (!file) return;
  if (m_Expanded && !path.empty()) std::fprintf(file, "%%%s \n", path.c_str());
  for (const auto& [name, branch] : m_Branches) branch.WriteExpandedMarks(file, ChildPath(path, name));
  for (const auto& [name, leaf] : m_Leaves) leaf.WriteExpandedMarks(file, ChildPath(path, name));
}

bool TuningControl::CBranch::IsUnused() const {
  if (m_IsRoot) return false;
  return std::all_of(m_Branches.begin(), m_Branches.end(), [](const auto& c) { return c.second.IsUnused(); }) &&
         std::all_of(m_Leaves.begin(), m_Leaves.end(), [](const auto& c) { return c.second.IsUnused(); });
}

bool TuningControl::CBranch::IsActive() const {
  if (m_IsRoot) return true;
  return std::any_of(m_Branches.begin(), m_Branches.end(), [](const auto& c) { return c.second.IsActive(); }) ||
         std::any_of(m_Leaves.begin(), m_Leaves.end(), [](const auto& c) { return c.second.IsActive(); });
}

void TuningControl::CBranch::MarkUnused() {
  for (auto& [name, branch] : m_Branches) branch.MarkUnused();
  for (auto& [name, leaf] : m_Leaves) leaf.MarkUnused();
}

void TuningControl::CBranch::SetEnabled(bool enabled) {
  for (auto& [name, branch] : m_Branches) branch.SetEnabled(enabled);
  for (auto& [name, leaf] : m_Leaves) leaf.SetEnabled(enabled);
}

TuningControl::CBranch* TuningControl::CBranch::FindBranch(std::string_view name) {
  auto it = m_BranchIndex.find(name);
  return it == m_BranchIndex.end() ? nullptr : it->second;
}

TuningControl::CLeaf* TuningControl::CBranch::FindLeaf(std::string_view name) {
  auto it = m_LeafIndex.find(name);
  return it == m_LeafIndex.end() ? nullptr : it->second;
}

TuningControl::CBranch& TuningControl::CBranch::AppendBranch(const std::string& name) {
  auto& entry = m_Branches.emplace_back(std::piecewise_construct, std::forward_as_tuple(name), std::tuple<>());
  m_BranchIndex.emplace(entry.first, &entry.second);  // keeps the first of a name
  return entry.second;
}

TuningControl::CLeaf& TuningControl::CBranch::AppendLeaf(const std::string& name) {
  auto& entry = m_Leaves.emplace_back(std::piecewise_construct, std::forward_as_tuple(name), std::tuple<>());
  m_LeafIndex.emplace(entry.first, &entry.second);
  return entry.second;
}

bool TuningControl::CBranch::HasOpenMark() const {
  if (m_OpenMark) return true;
  return std::any_of(m_Branches.begin(), m_Branches.end(),
                     [](const auto& child) { return child.second.HasOpenMark(); });
}

void TuningControl::CBranch::ClearOpenMarks() {
  m_OpenMark = false;
  for (auto& [name, branch] : m_Branches) branch.ClearOpenMarks();
}

void TuningControl::CBranch::ClearCurrent() {
  m_Current = false;
  for (auto& [name, branch] : m_Branches) branch.ClearCurrent();
  for (auto& [name, leaf] : m_Leaves) leaf.SetCurrent(false);
}

void TuningControl::CBranch::SetExpandedRecursive(bool expanded) {
  if (!m_IsRoot) m_Expanded = expanded;
  for (auto& [name, branch] : m_Branches) branch.SetExpandedRecursive(expanded);
  for (auto& [name, leaf] : m_Leaves) leaf.SetExpanded(expanded);
}

void TuningControl::CBranch::ApplyFilter(const std::vector<std::string>& words) { ApplyFilterFrom(words, 0); }

void TuningControl::CBranch::ApplyFilterFrom(const std::vector<std::string>& words, size_t first) {
  if (first >= words.size()) {
    SetEnabled(true);
    return;
  }
  const size_t left = words.size() - first;
  for (auto& [name, branch] : m_Branches) {
    if (ToUpper(name).find(words[first]) != std::string::npos) {
      branch.ApplyFilterFrom(words, first + 1);
      if (left == 1) m_OpenMark = true;
    } else {
      branch.ApplyFilterFrom(words, first);
    }
  }
  for (auto& [name, leaf] : m_Leaves) {
    const bool matches = left == 1 && ToUpper(name).find(words[first]) != std::string::npos;
    leaf.SetEnabled(matches);
    if (matches) m_OpenMark = true;
  }
}

void TuningControl::CBranch::ExpandPath(const Parts& parts) { ExpandPathFrom(parts, 0); }

void TuningControl::CBranch::ExpandPathFrom(const Parts& parts, size_t first) {
  if (first >= parts.size()) return;
  CBranch* child = FindBranch(parts[first]);
  if (!child) return;
  child->SetExpanded(true);
  child->ExpandPathFrom(parts, first + 1);
}

int32_t TuningControl::CBranch::GetLineOfPath(const Parts& parts, int32_t valueIndex) const {
  return GetLineOfPathFrom(parts, 0, valueIndex);
}

int32_t TuningControl::CBranch::GetLineOfPathFrom(const Parts& parts, size_t first, int32_t valueIndex) const {
  if (first >= parts.size()) return 0;
  int64_t sum = 0;
  for (const auto& [name, branch] : m_Branches) {
    if (name == parts[first]) {
      if (!branch.IsActive()) return INT_MIN;
      const int32_t inner = branch.GetLineOfPathFrom(parts, first + 1, valueIndex);
      if (inner == INT_MIN) return INT_MIN;
      return static_cast<int32_t>(std::clamp<int64_t>(inner + sum + 1, INT_MIN + 1, INT_MAX));
    }
    sum += branch.GetLineCount();
  }
  if (parts.size() - first > 1) return INT_MIN;
  for (const auto& [name, leaf] : m_Leaves) {
    if (name == parts[first]) {
      if (!leaf.IsActive()) return INT_MIN;
      const int64_t line = leaf.IsArray() ? sum + 2 + valueIndex : sum + 1;
      return static_cast<int32_t>(std::clamp<int64_t>(line, INT_MIN + 1, INT_MAX));
    }
    sum += leaf.GetLineCount();
  }
  return 0;
}

bool TuningControl::CBranch::IsModified() const {
  return std::any_of(m_Branches.begin(), m_Branches.end(), [](const auto& c) { return c.second.IsModified(); }) ||
         std::any_of(m_Leaves.begin(), m_Leaves.end(), [](const auto& c) { return c.second.IsModified(); });
}

// ---------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------

TuningControl::CLeaf* TuningControl::FindLeafByPath(CBranch& root, const Parts& parts) {
  if (parts.empty()) return nullptr;
  CBranch* branch = &root;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    branch = branch->FindBranch(parts[i]);
    if (!branch) return nullptr;
  }
  return branch->FindLeaf(parts.back());
}

TuningControl::CBranch* TuningControl::FindBranchByPath(CBranch& root, const Parts& parts) {
  CBranch* branch = &root;
  for (const std::string& part : parts) {
    branch = branch->FindBranch(part);
    if (!branch) return nullptr;
  }
  return branch;
}

TuningControl::CLeaf* TuningControl::AddOrUpdateLeaf(CBranch& root, const Parts& parts, const CLeafDesc& desc,
                                                     const std::vector<float>& values) {
  if (parts.empty()) return nullptr;
  CBranch* branch = &root;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    CBranch* child = branch->FindBranch(parts[i]);
    branch = child ? child : &branch->AppendBranch(parts[i]);
  }
  CLeaf* leaf = branch->FindLeaf(parts.back());
  if (!leaf) leaf = &branch->AppendLeaf(parts.back());
  leaf->Assign(desc, values);
  return leaf;
}

std::string TuningControl::ToUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

TuningControl::Parts TuningControl::SplitPath(std::string_view path) {
  Parts parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) {
      parts.emplace_back(path.substr(start));
      return parts;
    }
    parts.emplace_back(path.substr(start, dot - start));
    start = dot + 1;
  }
}

void TuningControl::SetNodePainter(CNodePainter* painter) { g_pNodePainter = painter; }

TuningControl::CNodePainter* TuningControl::GetNodePainter() { return g_pNodePainter; }
