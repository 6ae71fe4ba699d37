// The tuning panel's drawing.
//
//   Rectangles     FillRect (Font::DrawRect)
//   Lines          placement, DrawPanelLine, CLeaf::DrawDetails
//   Nodes          CPanelPainter (branches and leaves)
//   Panel          DrawPanelHeader, DrawPanel
//
// A line n at depth d stands at x = Pos.x + TabShift x d and
// y = Pos.y + (n - cursor line) x line height x FontScale, so the cursor line
// is always at Pos.y and the tree scrolls under it; only lines within
// ShowedParametersDispl of the cursor line are drawn.
#include "TuningDraw.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BitmapFont.h"
#include "D3DHelpers.h"
#include "CachedText.h"
#include "Font.h"
#include "Log.h"
#include "TuningNumbers.h"

namespace {

using TC = TuningControl;

int32_t Truncate(float v) { return tuning_numbers::TruncateToInt(v); }

// Without a font the height is 0, so every line would collapse onto Pos.y. DrawPanel and
// DrawPanelHeader call HasFont first so the tree is never drawn that way.
float LineHeight(const CachedText& batch) {
  const BitmapFont* font = batch.GetFont();
  return font ? static_cast<float>(font->GetLineHeight()) : 0.0f;
}

// The height of one drawn line in pixels.
float ScaledLineHeight(const CachedText& batch, const TC::CPanelStyle& style) {
  return LineHeight(batch) * style.m_FontScale;
}

bool InWindow(const TC::CPanelStyle& style, int64_t line, int64_t cursorLine) {
  return std::llabs(line - cursorLine) <= static_cast<int64_t>(style.m_ShowedParametersDispl);
}

// True when any line of the block [first, first + count) is within the window.
bool BlockInWindow(const TC::CPanelStyle& style, int64_t first, int64_t count, int64_t cursorLine) {
  const int64_t window = style.m_ShowedParametersDispl;
  return count > 0 && first <= cursorLine + window && first + count - 1 >= cursorLine - window;
}

int32_t LineX(const TC::CPanelStyle& style, int32_t depth) {
  return Truncate(style.m_Pos[0] + static_cast<float>(style.m_TabShift) * static_cast<float>(depth));
}

int32_t LineY(const CachedText& batch, const TC::CPanelStyle& style, int32_t line, int32_t cursorLine) {
  const float offset = static_cast<float>(static_cast<int64_t>(line) - cursorLine);
  return Truncate(style.m_Pos[1] + offset * ScaledLineHeight(batch, style));
}

// The rectangle behind a line of text at x, y that is width pixels wide.
void LineBackground(const CachedText& batch, const TC::CPanelStyle& style, int32_t x, int32_t y, int32_t width) {
  // The rectangle grows by BackgroundDispl on every side. For example, x 100, width 50 and mx 4
  // give left 96 and right 154.
  if (!style.m_EnableBackground) return;
  const float mx = style.m_BackgroundDispl[0];
  const float my = style.m_BackgroundDispl[1];
  TuningDraw::FillRect(nullptr, Truncate(static_cast<float>(x) - mx), Truncate(static_cast<float>(y) - my),
                       Truncate(static_cast<float>(x) + static_cast<float>(width) + mx),
                       Truncate(static_cast<float>(y) + ScaledLineHeight(batch, style) + my),
                       style.m_BackgroundColor.data());
}

// Adds text at (x, y) and returns its width.
int32_t Add(CachedText& batch, const TC::CPanelStyle& style, const std::string& text, int32_t x, int32_t y,
            const TC::Colour& colour) {
  // Callers add the returned width to x to place the next piece of the same line right after this
  // one.
  return batch.AddText(text, static_cast<float>(x), static_cast<float>(y), colour.data(), style.m_FontScale);
}

class CPanelPainter final : public TC::CNodePainter {
 public:
  void DrawBranch(TC::CBranch& branch, CachedText& batch, const TC::CPanelStyle& style, int32_t line, int32_t depth,
                  const std::string& name, int32_t cursorLine, bool showDetails) override {
    // An inactive branch draws neither its own line nor any child.
    if (!branch.IsActive()) return;
    const bool expanded = branch.IsExpanded();
    if (InWindow(style, line, cursorLine)) {
      // The prefix shows the state: "- " when expanded, "+ " when collapsed. The current branch
      // gets the highlight colour.
      TC::DrawPanelLine(batch, style, line, depth, expanded ? "- " : "+ ", name,
                        TC::ActiveColour(style.m_Branches, style, branch.IsCurrent()), cursorLine);
    }
    if (!expanded) return;
    // Children count their lines even when they are outside the window;
    // only those with a line inside it are asked to draw.
    int64_t childLine = static_cast<int64_t>(line) + 1;
    // childLine is captured by reference, so line numbers run on from one child to the next.
    // Sub-branches come before leaves, so the order of the two loops below sets the numbering.
    auto drawChild = [&](TC::CNode& child, const std::string& childName) {
      const int32_t count = child.GetLineCount();
      if (BlockInWindow(style, childLine, count, cursorLine)) {
        child.Draw(batch, style, static_cast<int32_t>(childLine), depth + 1, childName, cursorLine, showDetails);
      }
      childLine += count;
    };
    for (auto& [childName, child] : branch.GetBranches()) drawChild(child, childName);
    for (auto& [childName, child] : branch.GetLeaves()) drawChild(child, childName);
  }

  void DrawLeaf(TC::CLeaf& leaf, CachedText& batch, const TC::CPanelStyle& style, int32_t line, int32_t depth,
                const std::string& name, int32_t cursorLine, bool showDetails) override {
    if (!leaf.IsActive()) return;
    const int32_t x = LineX(style, depth);
    const bool isArray = leaf.IsArray();
    // An array's own line is current when its element is -1. A single value's line is current when
    // its element is 0.
    const bool highlighted = leaf.IsCurrent() && leaf.GetCurrentElement() == (isArray ? -1 : 0);
    const TC::Colour names = TC::ActiveColour(style.m_Leaves, style, highlighted);

    if (InWindow(style, line, cursorLine)) {
      const int32_t y = LineY(batch, style, line, cursorLine);
      const std::string prefix = isArray ? (leaf.IsExpanded() ? "- " : "+ ") : "";
      int32_t width = TC::DrawPanelLine(batch, style, line, depth, prefix, name, names, cursorLine);
      // A single value is written on the leaf's own line after " = ". An array's values get lines
      // of their own below it.
      if (!isArray) {
        width += Add(batch, style, " = ", x + width, y, names);
        // A missing first value prints as empty text.
        const TC::CValue* first = leaf.GetValue(0);
        width += Add(batch, style, first ? first->ValueToText() : std::string(), x + width, y,
                     TC::ActiveColour(style.m_Values, style, highlighted));
      }
      width += Add(batch, style, " ", x + width, y, style.m_Leaves);
      // Full details (step and bounds) only appear on the highlighted line and only while details
      // are shown; every other line gets "(..)".
      width += leaf.DrawDetails(batch, style, static_cast<float>(x + width), static_cast<float>(y),
                                TC::ActiveColour(style.m_Details, style, highlighted), showDetails && highlighted);
      // This covers the whole line; DrawPanelLine already filled one for prefix and name alone.
      // Rectangles are filled at once while text waits in the batch, so both end up under the
      // text.
      LineBackground(batch, style, x, y, width);
    }

    if (!isArray || !leaf.IsExpanded()) return;
    // Element lines are indented one TabShift deeper than the leaf.
    const int32_t valueX = Truncate(static_cast<float>(x) + static_cast<float>(style.m_TabShift));
    const int32_t count = static_cast<int32_t>(leaf.GetValueCount());
    for (int32_t i = 0; i < count; ++i) {
      // Element i stands on line + 1 + i. This is computed in 64 bits like the window test.
      const int64_t valueLine = static_cast<int64_t>(line) + 1 + i;
      if (!InWindow(style, valueLine, cursorLine)) continue;
      const bool current = leaf.IsCurrent() && leaf.GetCurrentElement() == i;
      const TC::Colour indexColour = TC::ActiveColour(style.m_Leaves, style, current);
      const int32_t y = LineY(batch, style, static_cast<int32_t>(valueLine), cursorLine);
      char index[16];
      // Sixteen bytes hold any int32_t in decimal, including the sign.
      std::snprintf(index, sizeof index, "%i", i);
      int32_t width = Add(batch, style, "[", valueX, y, indexColour);
      width += Add(batch, style, index, valueX + width, y, indexColour);
      width += Add(batch, style, "] = ", valueX + width, y, indexColour);
      width += Add(batch, style, leaf.GetValue(i)->ValueToText(), valueX + width, y,
                   TC::ActiveColour(style.m_Values, style, current));
      LineBackground(batch, style, valueX, y, width);
    }
  }
};

// One painter with static lifetime, so the pointer handed to TuningControl::SetNodePainter stays
// valid for the whole program.
CPanelPainter g_PanelPainter;

// The panel needs a font for its line height; without one it draws nothing.
bool HasFont(const CachedText& batch) {
  if (batch.GetFont()) return true;
  // The error is logged on the first call only; later frames without a font stay silent.
  static bool reported = false;
  if (!reported) {
    reported = true;
    LogMessage(GetProgramLog(), "ERROR: The tuning panel has no font to draw with\n");
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Rectangles
// ---------------------------------------------------------------------------

void TuningDraw::FillRect(IDirect3DDevice9* device, int32_t left, int32_t top, int32_t right, int32_t bottom,
                          const float colour[4]) {
  // A null colour draws nothing.
  if (colour) Font::DrawRect(device, left, top, right, bottom, colour[0], colour[1], colour[2], colour[3]);
}

TuningControl::CNodePainter& TuningDraw::GetPanelPainter() { return g_PanelPainter; }

void TuningDraw::InstallPanelPainter() { TuningControl::SetNodePainter(&g_PanelPainter); }

// ---------------------------------------------------------------------------
// Lines
// ---------------------------------------------------------------------------

int32_t TuningControl::DrawPanelLine(CachedText& batch, const CPanelStyle& style, int32_t line, int32_t depth,
                                     const std::string& prefix, const std::string& name, const Colour& colour,
                                     int32_t cursorLine) {
  // Returns the width of prefix and name together, so callers can append more text to the same
  // line.
  const int32_t x = LineX(style, depth);
  const int32_t y = LineY(batch, style, line, cursorLine);
  int32_t width = Add(batch, style, prefix, x, y, colour);
  width += Add(batch, style, name, x + width, y, colour);
  LineBackground(batch, style, x, y, width);
  return width;
}

int32_t TuningControl::CLeaf::DrawDetails(CachedText& batch, const CPanelStyle& style, float x, float y,
                                          const Colour& colour, bool showDetails) const {
  // Bool leaves have no step or bounds and take no width.
  if (m_Desc.m_Kind == kKindBool) return 0;
  float width = 0.0f;
  auto add = [&](const std::string& text) {
    width += static_cast<float>(batch.AddText(text, x + width, y, colour.data(), style.m_FontScale));
  };
  // A bound or step prints as a value of this leaf would, never by name.
  auto text = [this](float v) { return CValue(v, &m_Desc, false).ValueToText(); };
  add("(");
  if (showDetails) {
    // The step is ten to the power StepExponent; for example, exponent -2 gives a step of 0.01.
    add(text(std::pow(10.0f, static_cast<float>(m_Desc.m_StepExponent))));
    if (m_Desc.m_HasMin || m_Desc.m_HasMax) {
      add(" [");
      // A missing bound prints as "..". A leaf with a minimum of 0 and no maximum thus shows, for
      // example, "(0.01 [0 - ..])".
      add(m_Desc.m_HasMin ? text(m_Desc.m_Min) : std::string(".."));
      add(" - ");
      add(m_Desc.m_HasMax ? text(m_Desc.m_Max) : std::string(".."));
      add("]");
    }
  } else {
    add("..");
  }
  add(")");
  return Truncate(width);
}

// ---------------------------------------------------------------------------
// Panel
// ---------------------------------------------------------------------------

void TuningControl::DrawPanelHeader(CachedText& batch, const CPanelStyle& style) {
  if (!HasFont(batch)) return;
  const float lineHeight = ScaledLineHeight(batch, style);
  const int32_t x0 = Truncate(style.m_Pos[0]);
  // The header stands two lines above the window's centre offset. For example, with
  // ShowedParametersDispl 5 and line height 16, it sits at Pos.y - 112 while the topmost tree line
  // sits at Pos.y - 80.
  const int32_t y = Truncate(style.m_Pos[1] + static_cast<float>(-2 - static_cast<int64_t>(style.m_ShowedParametersDispl)) *
                                                 lineHeight);
  const int32_t x1 = x0 + Add(batch, style, m_CursorTarget.m_Path, x0, y, style.m_Path);
  int32_t x2 = x1;
  // The filter text is appended in brackets only when it is not empty.
  if (!m_Filter.GetText().empty()) x2 += Add(batch, style, " (" + m_Filter.GetText() + ")", x1, y, style.m_Filter);
  // The header's background spans from its left edge to the end of the path or the filter,
  // whichever was written last.
  if (style.m_EnableBackground) {
    const float mx = style.m_BackgroundDispl[0];
    const float my = style.m_BackgroundDispl[1];
    TuningDraw::FillRect(nullptr, Truncate(static_cast<float>(x0) - mx), Truncate(static_cast<float>(y) - my),
                         Truncate(static_cast<float>(x2) + mx), Truncate(static_cast<float>(y) + lineHeight + my),
                         style.m_BackgroundColor.data());
  }
}

void TuningControl::DrawPanel(CachedText& batch, const CPanelStyle& style) {
  if (!HasFont(batch)) return;
  // The painter is installed before the root draws, because the tree draws through the installed
  // painter.
  if (!GetNodePainter()) TuningDraw::InstallPanelPainter();
  DrawPanelHeader(batch, style);
  m_Root.Draw(batch, style, 0, 0, " --------", m_CursorLine, m_bShowDetails);
}

void DrawOverlayElement(IDirect3DBaseTexture9* texture, TuningControl& tuning, const std::string& prefix) {
  // For example, "Hud" becomes "Hud." and "Hud." stays as it is. An empty prefix stays empty, so
  // the leaf names are used bare.
  const std::string p = prefix.empty() || prefix.back() == '.' ? prefix : prefix + ".";
  const float* enable = tuning.GetValuePtr(p + "Enable");
  if (!enable || *enable == 0.0f || !texture) return;
  IDirect3DDevice9* device = nullptr;
  // GetDevice adds a reference to the device, which the Release at the end gives back.
  if (FAILED(texture->GetDevice(&device)) || !device) return;
  const struct {
    const char* name;
    float initial;
  } leaves[] = {{"X", 200}, {"Y", 10}, {"Width", 300}, {"Height", 300}, {"Alpha", 255}};
  int32_t v[5];
  for (int i = 0; i < 5; ++i) {
    const float* value = tuning.BindFloat(p + leaves[i].name, leaves[i].initial);
    // When the binding gives no value, the initial value is used.
    v[i] = value ? static_cast<int32_t>(*value) : static_cast<int32_t>(leaves[i].initial);
  }
  // Width and Height are added to X and Y to give the right and bottom edges.
  const RECT rect{v[0], v[1], v[0] + v[2], v[1] + v[3]};
  DrawTexturedQuad(device, rect, texture, static_cast<BYTE>(v[4]), D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, true,
                   0xFFFFFFFF);
  device->Release();
}

