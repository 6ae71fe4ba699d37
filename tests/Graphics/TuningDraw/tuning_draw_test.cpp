// The tuning panel drawn headless: the texts each line adds (placement,
// prefixes, values, details, highlight colours) and a frame read back.
#include <gtest/gtest.h>

#include <d3d9.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BufferManager.h"
#include "CachedText.h"
#include "DeviceStateManager.h"
#include "present_parameters.h"
#include "ResourceManager.h"
#include "TuningDraw.h"

namespace {

using TC = TuningControl;

// Render target size; the pixel probes below assume these bounds.
constexpr UINT kWidth = 512;
constexpr UINT kHeight = 160;
// Opaque black, so pixels never drawn read back as exactly this value.
constexpr D3DCOLOR kClear = 0xFF000000u;

// Returns the largest difference among the three colour channels, ignoring the alpha in the top
// byte; 0xFF40C080 against 0xFF206040 gives max(0x20, 0x60, 0x40) = 96.
int ColorDistance(D3DCOLOR a, D3DCOLOR b) {
  int worst = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)));
  }
  return worst;
}

// Packs a style colour the way the panel does, so expected and read-back colours compare as
// D3DCOLOR.
D3DCOLOR Pack(const TC::Colour& c) { return ColorToD3DColor(c.data()); }

// Gives a float leaf with step and range, a bool leaf and a two-value array, as the expected texts
// below show.
constexpr const char* kTree[] = {"Scene.Speed 0.5 0.01 <0, 1>", "Scene.Flag 1 (bool)", "Scene.List[] 1; 2",
                                 "(Scene.Speed)"};

class TuningDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d_, nullptr);
    D3DPRESENT_PARAMETERS pp = bqtest::PresentParameters(kWidth, kHeight);
    // Needs a hardware device; without one the test stops here.
    ASSERT_EQ(d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                 &pp, &device_),
              D3D_OK);
    DeviceStateManager::SetInstance(new DeviceStateManager());
    SetResourceManager(new CResourceManager());
    DeviceStateManager::GetInstance()->SetDeviceAndDefaults(device_);
    ASSERT_TRUE(font_.LoadFromFile(BQ_FONTS_DIR "/SmallFont.fnt"));
    // Line height 17 is what spaces the expected rows at 66.5, 83.5, 100.5 and so on.
    ASSERT_EQ(font_.GetLineHeight(), 17);
    batch_.SetFont(&font_);

    for (const char* line : kTree) ASSERT_TRUE(control_.GetLoader().ParseLine(line, 1)) << line;
    control_.GetRoot().SetExpanded(true);
    control_.SetCursorToPath(control_.GetLoader().GetCursorPath(), -1);

    // Each text role gets a distinct colour, so entry and pixel checks can tell the roles apart.
    style_.m_ActiveAdd = {0.5f, 0.0f, 0.5f, 1};
    style_.m_Branches = {1, 0, 0, 1};
    style_.m_Leaves = {0, 1, 0, 1};
    style_.m_Values = {0, 0.5f, 1, 1};
    style_.m_Details = {1, 1, 0, 1};
    style_.m_BackgroundColor = {0.25f, 0.25f, 0.25f, 1};
    style_.m_Filter = {0, 1, 1, 1};
    style_.m_Path = {1, 0, 1, 1};
    style_.m_EnableBackground = true;
    style_.m_BackgroundDispl[0] = 3;
    style_.m_BackgroundDispl[1] = 2;
    style_.m_TabShift = 12;
    style_.m_FontScale = 1;
    // Pos is where the cursor line starts: texts snap to x 10.5 and y 100.5, and each depth level
    // adds TabShift 12.
    style_.m_Pos[0] = 10;
    style_.m_Pos[1] = 100;
    // Up to 2 tree lines are shown on each side of the cursor line.
    style_.m_ShowedParametersDispl = 2;
  }

  void TearDown() override {
    // Drawing objects and managers are released before the device, so the device's final Release
    // can return 0, showing nothing else still holds it.
    batch_.Clear();
    font_.Release();
    CBufferManager<IDirect3DVertexBuffer9>::ReleaseInstance();
    CBufferManager<IDirect3DIndexBuffer9>::ReleaseInstance();
    DeviceStateManager::ReleaseCubeTexture256();
    DeviceStateManager::SetInstance(nullptr);
    if (device_) {
      EXPECT_EQ(device_->Release(), 0u);
    }
    if (d3d_) d3d_->Release();
  }

  // The texts added at each line's y, joined, with the first one's x.
  struct Line {
    float x;
    std::string text;
  };
  // Groups entries by y into one line each.
  std::map<float, Line> Lines() const {
    std::map<float, Line> lines;
    for (const CachedText::TextEntry& e : batch_.GetEntries()) {
      // try_emplace keeps the first entry's x for each y, and later texts only append, so each
      // line's text reads in the order it was added.
      auto [it, added] = lines.try_emplace(e.y, Line{e.x, ""});
      it->second.text += e.text;
    }
    return lines;
  }
  const CachedText::TextEntry* Entry(const std::string& text) const {
    for (const CachedText::TextEntry& e : batch_.GetEntries()) {
      // Returns the first entry with exactly that text, or null.
      if (e.text == text) return &e;
    }
    return nullptr;
  }

  // Draws the panel into a cleared target and returns its pixels row by row from the top, or an
  // empty vector if reading back fails.
  std::vector<D3DCOLOR> DrawFrame() {
    device_->BeginScene();
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.0f, 0);
    control_.DrawPanel(batch_, style_);
    batch_.Draw();
    device_->EndScene();
    std::vector<D3DCOLOR> out;
    IDirect3DSurface9* rt = nullptr;
    if (FAILED(device_->GetRenderTarget(0, &rt))) return out;
    IDirect3DSurface9* sys = nullptr;
    if (SUCCEEDED(device_->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sys,
                                                      nullptr)) &&
        SUCCEEDED(device_->GetRenderTargetData(rt, sys))) {
      D3DLOCKED_RECT lr;
      if (SUCCEEDED(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
        out.resize(kWidth * kHeight);
        for (UINT y = 0; y < kHeight; ++y) {
          // Copies one row at a time because Pitch can be wider than 512 × 4 bytes.
          std::memcpy(&out[y * kWidth], static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch, kWidth * 4);
        }
        sys->UnlockRect();
      }
    }
    if (sys) sys->Release();
    rt->Release();
    return out;
  }

  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  BitmapFont font_;
  CachedText batch_;
  TC control_;
  TC::CPanelStyle style_;
};

TEST_F(TuningDraw, LinesStandAroundTheCursorWithPrefixesValuesAndDetails) {
  struct Case {
    const char* name;
    void (*setup)(TC&, TC::CPanelStyle&);
    std::map<float, std::string> lines;  // snapped y and the line's texts
  };
  const Case cases[] = {
      {"cursor on a float leaf",
       [](TC&, TC::CPanelStyle&) {},
       {{32.5f, "Scene.Speed"},
        {66.5f, "-  --------"},
        {83.5f, "- Scene"},
        {100.5f, "Speed = 0.5000000000 (0.0099999998 [0.0000000000 - 1.0000000000])"},
        {117.5f, "Flag = true "},
        {134.5f, "+ List (..)"}}},
      {"details off, only the cursor line, a filter typed",
       [](TC& c, TC::CPanelStyle& s) {
         // With details off and zero lines on each side, only the cursor line remains, showing
         // (..) in place of the step and range; the typed filter follows the header path.
         c.SetShowDetails(false);
         s.m_ShowedParametersDispl = 0;
         c.GetVisibleFilter().SetText("SCENE.");
       },
       {{66.5f, "Scene.Speed (SCENE.)"}, {100.5f, "Speed = 0.5000000000 (..)"}}},
      {"cursor on an array value",
       [](TC& c, TC::CPanelStyle&) {
         // From Speed, two moves reach List; after List is expanded, two more moves land on
         // element [1], which is drawn on the cursor row at 100.5.
         c.MoveCursor(2);
         c.GetCursorTarget().m_pNode->SetExpanded(true);
         c.MoveCursor(2);
       },
       {{32.5f, "Scene.List"},
        {66.5f, "- List (..)"},
        {83.5f, "[0] = 1.0000000000"},
        {100.5f, "[1] = 2.0000000000"}}},
  };
  for (const Case& c : cases) {
    // Resets the shared control (filter, details, cursor on Speed, List collapsed), so each case
    // starts from the same tree.
    batch_.Clear();
    control_.GetVisibleFilter().ClearText();
    control_.SetShowDetails(true);
    control_.SetCursorToPath(TC::SplitPath("Scene.Speed"), -1);
    if (TC::CLeaf* list = TC::FindLeafByPath(control_.GetRoot(), TC::SplitPath("Scene.List"))) list->SetExpanded(false);
    // A per-case copy, so one case's style changes don't reach the next.
    TC::CPanelStyle style = style_;
    c.setup(control_, style);
    // Only recorded texts are compared, so the batch is never drawn here.
    device_->BeginScene();
    control_.DrawPanel(batch_, style);
    device_->EndScene();
    std::map<float, std::string> actual;
    for (const auto& [y, line] : Lines()) actual[y] = line.text;
    EXPECT_EQ(actual, c.lines) << c.name;
  }

  // Each text starts where the one before it on its line ends; depth moves
  // a line right by TabShift.
  const std::vector<CachedText::TextEntry>& entries = batch_.GetEntries();
  // These checks read the last case's batch, the array case. For example, a text at x 34.5
  // measuring 40.7 ends at floor(34) + floor(40.7) = 74, so the next text starts at 74.5.
  for (size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].y != entries[i - 1].y) continue;
    const float end = std::floor(entries[i - 1].x - 0.5f) + std::floor(batch_.MeasureText(entries[i - 1].text, 1));
    EXPECT_FLOAT_EQ(entries[i].x, end + 0.5f) << entries[i].text;
  }
  const auto lines = Lines();
  EXPECT_FLOAT_EQ(lines.at(66.5f).x, 10.5f + 2 * 12);   // List at depth 2
  EXPECT_FLOAT_EQ(lines.at(83.5f).x, 10.5f + 3 * 12);   // its values one step further

  // Colours: the highlighted value line adds ActiveAdd; the others keep theirs.
  const CachedText::TextEntry* current = Entry("2.0000000000");
  const CachedText::TextEntry* other = Entry("1.0000000000");
  ASSERT_TRUE(current && other);
  EXPECT_EQ(Pack({current->color[0], current->color[1], current->color[2], current->color[3]}),
            Pack({0.5f, 0.5f, 1, 1}));
  EXPECT_EQ(Pack({other->color[0], other->color[1], other->color[2], other->color[3]}), Pack(style_.m_Values));
}

TEST_F(TuningDraw, FrameShowsTheCursorLineInItsColourOverItsBackground) {
  style_.m_ShowedParametersDispl = 1;  // Scene, Speed and Flag
  control_.SetShowDetails(false);
  const std::vector<D3DCOLOR> frame = DrawFrame();
  ASSERT_EQ(frame.size(), kWidth * kHeight);
  auto at = [&](int x, int y) { return frame[y * kWidth + x]; };
  // Counts pixels in [x0, x1) × [y0, y1) whose three channels all lie within 24 of the colour.
  auto countNear = [&](int x0, int y0, int x1, int y1, D3DCOLOR colour) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += ColorDistance(at(x, y), colour) <= 24;
    return n;
  };
  const D3DCOLOR background = Pack(style_.m_BackgroundColor);
  // The highlighted leaf colour, as TuningControl computes it for the cursor line.
  const D3DCOLOR litName = Pack(TC::ActiveColour(style_.m_Leaves, style_, true));
  const D3DCOLOR plainName = Pack(style_.m_Leaves);

  // The cursor line (y 100 to 117): "Speed" at x 34 in the highlighted leaf
  // colour; no text of the plain leaf colour there, but on the line below.
  const int nameWidth = static_cast<int>(batch_.MeasureText("Speed", 1));
  EXPECT_GT(countNear(34, 100, 34 + nameWidth, 117, litName), 20);
  EXPECT_EQ(countNear(0, 100, kWidth, 117, plainName), 0);
  EXPECT_GT(countNear(34, 117, 34 + nameWidth, 134, plainName), 10);
  // Branch text above, in the branch colour.
  EXPECT_GT(countNear(22, 83, 80, 100, Pack(style_.m_Branches)), 10);
  // The header's path in its colour.
  EXPECT_GT(countNear(10, 49, 120, 66, Pack(style_.m_Path)), 10);

  // The background reaches BackgroundDispl beyond the text.
  EXPECT_EQ(ColorDistance(at(32, 108), background), 0);
  // x 32 lies inside the 3-pixel margin left of the name at 34, and y 99 inside the 2 pixels above
  // the row at 100.
  EXPECT_EQ(ColorDistance(at(34 + 2, 99), background), 0);
  // Untouched: left of the margin, between header and tree, below the last
  // shown line (List is outside the window), and right of the cursor line.
  int lineEnd = 0;
  // lineEnd is the rightmost end of any text on the cursor row; 2 pixels past it is still inside
  // the 3-pixel background margin, and 4 past it is outside.
  for (const CachedText::TextEntry& e : batch_.GetEntries()) {
    if (e.y == 100.5f) lineEnd = std::max(lineEnd, static_cast<int>(e.x + batch_.MeasureText(e.text, 1)));
  }
  ASSERT_LT(lineEnd + 5, static_cast<int>(kWidth));
  EXPECT_EQ(ColorDistance(at(lineEnd + 2, 108), background), 0);
  // (29, 108) lies left of the margin that starts at 31; (40, 74) lies between the header and the
  // tree; (40, 150) lies below Flag's row, which ends at 134; (505, 20) is the top right corner.
  for (auto [x, y] : {std::pair{29, 108}, {40, 74}, {40, 150}, {lineEnd + 4, 108}, {505, 20}}) {
    EXPECT_EQ(at(x, y), kClear) << x << "," << y;
  }
}

TEST_F(TuningDraw, WithoutBackgroundOnlyTextIsDrawn) {
  style_.m_EnableBackground = false;
  const std::vector<D3DCOLOR> frame = DrawFrame();
  ASSERT_EQ(frame.size(), kWidth * kHeight);
  int lit = 0, grey = 0;
  for (D3DCOLOR c : frame) {
    lit += c != kClear;
    // Only the background fill would give this grey exactly; text pixels never match it.
    grey += ColorDistance(c, Pack(style_.m_BackgroundColor)) == 0;
  }
  EXPECT_GT(lit, 200);
  EXPECT_EQ(grey, 0);
}

// An overlay element placed by tuning values: off until enabled, then drawn
// where its leaves say, with their defaults created on the first enabled call.
TEST_F(TuningDraw, OverlayElementFollowsItsTuningLeaves) {
  IDirect3DTexture9* texture = nullptr;
  // An 8×8 texture filled with one colour, so any pixel it covers should read 0xFF40C080.
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
  for (UINT y = 0; y < 8; ++y)
    for (UINT x = 0; x < 8; ++x) reinterpret_cast<D3DCOLOR*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = 0xFF40C080;
  texture->UnlockRect(0);
  TC tuning;
  auto draw = [&]() {
    device_->BeginScene();
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.0f, 0);
    // Reads the element's placement from tuning leaves under Overlay, adding them to tuning when
    // they are missing.
    DrawOverlayElement(texture, tuning, "Overlay");
    device_->EndScene();
    std::vector<D3DCOLOR> out;
    IDirect3DSurface9* rt = nullptr;
    IDirect3DSurface9* sys = nullptr;
    if (SUCCEEDED(device_->GetRenderTarget(0, &rt)) &&
        SUCCEEDED(device_->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sys,
                                                      nullptr)) &&
        SUCCEEDED(device_->GetRenderTargetData(rt, sys))) {
      D3DLOCKED_RECT read;
      if (SUCCEEDED(sys->LockRect(&read, nullptr, D3DLOCK_READONLY))) {
        out.resize(kWidth * kHeight);
        for (UINT y = 0; y < kHeight; ++y)
          std::memcpy(&out[y * kWidth], static_cast<const uint8_t*>(read.pBits) + y * read.Pitch, kWidth * 4);
        sys->UnlockRect();
      }
    }
    if (sys) sys->Release();
    if (rt) rt->Release();
    return out;
  };
  auto at = [](const std::vector<D3DCOLOR>& f, UINT x, UINT y) { return f[y * kWidth + x]; };

  std::vector<D3DCOLOR> frame = draw();
  ASSERT_FALSE(frame.empty());
  EXPECT_LE(ColorDistance(at(frame, 300, 80), kClear), 1);
  EXPECT_TRUE(tuning.HasValue("Overlay.Enable"));
  EXPECT_FALSE(tuning.HasValue("Overlay.X"));  // only Enable while off

  *tuning.GetValuePtr("Overlay.Enable") = 1;
  frame = draw();
  for (const char* leaf : {"Overlay.X", "Overlay.Y", "Overlay.Width", "Overlay.Height", "Overlay.Alpha"})
    EXPECT_TRUE(tuning.HasValue(leaf)) << leaf;
  EXPECT_LE(ColorDistance(at(frame, 300, 80), 0xFF40C080), 2);  // 200..500 x 10..310
  EXPECT_LE(ColorDistance(at(frame, 150, 80), kClear), 1);
  EXPECT_LE(ColorDistance(at(frame, 300, 5), kClear), 1);

  *tuning.GetValuePtr("Overlay.X") = 20.9f;  // truncated
  *tuning.GetValuePtr("Overlay.Width") = 40;
  *tuning.GetValuePtr("Overlay.Alpha") = 128;
  // X 20.9 truncates to 20, and Width 40 spans x 20 to 60, so 40 is inside while 70 and 300 are
  // outside. Alpha 128 draws about half the colour over black, turning 0x40C080 into roughly
  // 0x206040.
  frame = draw();
  EXPECT_LE(ColorDistance(at(frame, 40, 80), 0xFF206040), 3);  // half over black
  EXPECT_LE(ColorDistance(at(frame, 300, 80), kClear), 1);
  EXPECT_LE(ColorDistance(at(frame, 70, 80), kClear), 1);
  // Every device state the overlay pushed has been popped again.
  EXPECT_EQ(DeviceStateManager::GetInstance()->GetStateLevel(), 0u);
  texture->Release();
}

TEST(TuningDrawNoDevice, NothingIsDrawnWithoutAFont) {
  TC control;
  CachedText batch;
  TC::CPanelStyle style;
  // The batch has no font set, so nothing is recorded.
  control.DrawPanel(batch, style);
  EXPECT_TRUE(batch.GetEntries().empty());
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
  ::TuningDraw::FillRect(nullptr, 0, 0, 10, 10, grey);  // no device: nothing happens
}

}  // namespace
