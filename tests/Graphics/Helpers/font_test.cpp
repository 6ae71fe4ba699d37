// Fonts as the programs draw them: a panel filled by the rectangle fill with
// a line of text over it in each generated font (Latin and Cyrillic), the
// fonts found as resources under the programs' names, and the
// text-descriptor font.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "CachedText.h"
#include "DeviceStateManager.h"
#include "Font.h"
#include "graphics_fixture.h"
#include "helpers_util.h"

namespace gfxtest {
namespace {

using FontTest = GraphicsTest;

struct LineCase {
  const char* file;
  const char* sample;  // bytes in the font's code page
  float scale;
};

class GeneratedFontLineTest : public GraphicsTest, public ::testing::WithParamInterface<LineCase> {
 protected:
  // The panel 0x000080 over 0x202020, the text in white over it.
  std::vector<D3DCOLOR> DrawLine(BitmapFont& font, const char* sample, float scale, int* width, int* height) {
    CachedText text;
    text.SetFont(&font);
    *width = text.AddText(sample, kX, kY, 1, 1, 1, 1, scale);
    *height = static_cast<int>(font.GetLineHeight() * scale);
    device_->BeginScene();
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x202020, 1.0f, 0);
    Font::DrawRect(nullptr, kPanel.left, kPanel.top, kPanel.right, kPanel.bottom, 0, 0, 0.5f, 1);
    text.Draw();
    device_->EndScene();
    return ReadTarget();
  }

  static constexpr float kX = 4, kY = 6;
  static constexpr RECT kPanel = {2, 2, 62, 50};
};

TEST_P(GeneratedFontLineTest, LineOverAPanelLightsGlyphsOnly) {
  const LineCase& lc = GetParam();
  BitmapFont font;
  ASSERT_TRUE(font.LoadFromFile((std::string(BQ_FONTS_DIR) + "/" + lc.file).c_str())) << NewLog();
  int width = 0, height = 0;
  const std::vector<D3DCOLOR> frame = DrawLine(font, lc.sample, lc.scale, &width, &height);
  ASSERT_GT(width, 8);
  ASSERT_LT(kX + width, kPanel.right - 2.0f);
  ASSERT_LT(kY + height, kPanel.bottom - 2.0f);
  int lit = 0, strayOnPanel = 0, strayOutside = 0;
  for (int y = 0; y < static_cast<int>(kSize); ++y)
    for (int x = 0; x < static_cast<int>(kSize); ++x) {
      const D3DCOLOR c = PixelAt(frame, x, y);
      const bool inText = x >= kX - 2 && x <= kX + width + 2 && y >= kY - 1 && y <= kY + height + 1;
      const bool onPanel = x >= kPanel.left && x < kPanel.right && y >= kPanel.top && y < kPanel.bottom;
      if (inText && ColorDistance(c, 0xFFFFFF) <= 24) ++lit;
      if (!inText && onPanel && ColorDistance(c, 0x000080) != 0) ++strayOnPanel;
      if (!onPanel && ColorDistance(c, 0x202020) != 0) ++strayOutside;
    }
  EXPECT_GT(lit, width * height / 20) << lc.file;
  EXPECT_EQ(strayOnPanel, 0) << lc.file;
  EXPECT_EQ(strayOutside, 0) << lc.file;
}

INSTANTIATE_TEST_SUITE_P(Fonts, GeneratedFontLineTest,
                         ::testing::Values(LineCase{"NewFont.fnt", "Fj\xC9", 0.6f},
                                           LineCase{"rusfont.fnt", "\xC6\xE8\xEB", 0.6f},
                                           LineCase{"SmallFont.fnt", "Hi \xC0wq!", 1.0f}),
                         [](const auto& info) {
                           std::string n = info.param.file;
                           return n.substr(0, n.find('.'));
                         });

TEST_F(FontTest, ResourceFontsAreFoundByTheProgramsNames) {
  struct Case {
    const char* resource;
    const char* file;
  } cases[] = {{"NEWFONT.FNT", "NewFont.fnt"}, {"newfont.fnt", "NewFont.fnt"}, {"rusfont.fnt", "rusfont.fnt"}};
  for (const Case& c : cases) {
    BitmapFont fromResource, fromFile;
    ASSERT_TRUE(fromResource.LoadFromResource(c.resource)) << c.resource;
    ASSERT_NE(fromResource.GetTexture(), nullptr) << c.resource;
    ASSERT_TRUE(fromFile.LoadFromFile((std::string(BQ_FONTS_DIR) + "/" + c.file).c_str()));
    EXPECT_EQ(fromResource.GetKerningRecords().size(), fromFile.GetKerningRecords().size()) << c.resource;
    EXPECT_FLOAT_EQ(fromResource.GetGlyph('W').advance, fromFile.GetGlyph('W').advance) << c.resource;
  }
  BitmapFont missing;
  EXPECT_FALSE(missing.LoadFromResource("SmallFont.fnt"));
}

TEST_F(FontTest, FontFileNameIsFoundInAnotherLetterCase) {
  BitmapFont font;
  EXPECT_TRUE(font.LoadFromFile((std::string(BQ_FONTS_DIR) + "/newfont.FNT").c_str())) << NewLog();
}

// A file of several GiB at a font's name is refused by its size, with a
// line naming it, before anything is read.
TEST_F(FontTest, FileFarLargerThanAnyFontIsRefusedUnread) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bq_font_big_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "newfont.fnt").string();
  { std::ofstream(path, std::ios::binary) << "fnt0"; }
  std::filesystem::resize_file(path, uint64_t{3} << 30);  // sparse: no disk space taken
  NewLog();
  BitmapFont font;
  EXPECT_FALSE(font.LoadFromFile(path.c_str()));
  const std::string log = NewLog();
  std::filesystem::remove_all(dir);
  EXPECT_NE(log.find("newfont.fnt has 3221225472 bytes"), std::string::npos) << log;
}

TEST_F(FontTest, CyrillicAndLatinUpperBlocksDrawDifferentLetters) {
  BitmapFont latin, cyrillic;
  ASSERT_TRUE(latin.LoadFromFile(BQ_FONTS_DIR "/NewFont.fnt"));
  ASSERT_TRUE(cyrillic.LoadFromFile(BQ_FONTS_DIR "/rusfont.fnt"));
  auto draw = [&](BitmapFont& font) {
    CachedText text;
    text.SetFont(&font);
    text.AddText("\xC6\xD8\xDF", 2, 2, 1, 1, 1, 1, 0.6f);  // Æ Ø ß in 1252, Ж Ш Я in 1251
    device_->BeginScene();
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    text.Draw();
    device_->EndScene();
    return ReadTarget();
  };
  const std::vector<D3DCOLOR> a = draw(latin), b = draw(cyrillic);
  int differing = 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (ColorDistance(a[i], b[i]) > 64) ++differing;
  EXPECT_GT(differing, 40);
}

// A 16 x 16 page whose 8 x 8 top-left cell is opaque white.
std::string WritePage(const TempFolder& folder, const std::string& descriptor) {
  folder.Write("page.tga", MakeTga(16, 16, [](int x, int y) { return x < 8 && y < 8 ? 0xFFFFFFFFu : 0u; }));
  folder.Write("page.fnt", descriptor);
  return folder.Path() + "/page";
}

const char kDescriptor[] =
    "info face=\"Test\" size=16\n"
    "common lineHeight=16 base=14 scaleW=16 scaleH=16 pages=1\n"
    "page id=0 file=\"page.tga\"\n"
    "char id=65 x=0 y=0 width=8 height=8 xoffset=0 yoffset=7 xadvance=10 page=0\n";

TEST_F(FontTest, DescriptorFontDrawsTextOverItsBackground) {
  TempFolder folder;
  Font font;
  ASSERT_EQ(font.CreateFromFiles(device_, WritePage(folder, kDescriptor).c_str()), S_OK);
  EXPECT_FLOAT_EQ(font.GetHeight(), 8);
  EXPECT_EQ(font.GetTextWidth("AA"), 20u);
  font.SetColor(1, 0, 0, 1);
  font.SetBackgroundColor(0xFF0000FF);
  // 200 characters without a glyph fill the first part of the buffers; the
  // A after them is drawn by a second part.
  const std::string longText = std::string(200, 'x') + "A";
  device_->BeginScene();
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x000000, 1.0f, 0);
  font.DrawText(10, 10, "AA");
  font.DrawTextAligned(48, 40, 0.5f, 0.5f, longText);
  device_->EndScene();
  const std::vector<D3DCOLOR> frame = ReadTarget();
  EXPECT_COLOR(PixelAt(frame, 14, 14), 0xFF0000, 0);
  EXPECT_COLOR(PixelAt(frame, 24, 14), 0xFF0000, 0);
  EXPECT_COLOR(PixelAt(frame, 19, 14), 0x0000FF, 0);  // between the glyphs
  EXPECT_COLOR(PixelAt(frame, 14, 9), 0x0000FF, 0);   // the background's top row
  EXPECT_COLOR(PixelAt(frame, 40, 14), 0x000000, 0);
  // The long line: width 10, so the A starts at 48 - 5 = 43, top 40 - 4 = 36.
  EXPECT_COLOR(PixelAt(frame, 46, 39), 0xFF0000, 0);
  EXPECT_COLOR(PixelAt(frame, 51, 39), 0x0000FF, 0);
  EXPECT_COLOR(PixelAt(frame, 58, 39), 0x000000, 0);
}

TEST_F(FontTest, DescriptorLinesThatCannotBeUsedAreSkipped) {
  struct Case {
    const char* name;
    std::string text;
    UINT base;
    float advanceOfA;
  } cases[] = {
      {"char before common",
       "char id=65 x=0 y=0 width=8 height=8 xoffset=0 yoffset=7 xadvance=10 page=0\n"
       "common lineHeight=16 base=14 scaleW=16 scaleH=16 pages=1\n",
       8, 0},
      {"id out of range",
       "common lineHeight=16 base=14 scaleW=16 scaleH=16 pages=1\n"
       "char id=321 x=0 y=0 width=8 height=8 xoffset=0 yoffset=7 xadvance=10 page=0\n"
       "char id=-191 x=0 y=0 width=8 height=8 xoffset=0 yoffset=7 xadvance=10 page=0\n",
       8, 0},
      {"short char line",
       "common lineHeight=16 base=14 scaleW=16 scaleH=16 pages=1\nchar id=65 x=0 y=0 width=8\n", 8, 0},
      {"base below 6", "common lineHeight=4 base=3 scaleW=16 scaleH=16 pages=1\n", 0, 0},
      {"overlong line",
       "common lineHeight=16 base=14 scaleW=16 scaleH=16 pages=1\n"
       "char id=65 x=0 y=0 width=8 height=8 xoffset=0 yoffset=7 xadvance=10 page=0" +
           std::string(2000, ' ') + "\nchar id=66 x=0 y=0 width=8 height=8 xoffset=0 yoffset=7 xadvance=3 page=0\n",
       8, 0},
      {"CR LF lines",
       "common lineHeight=16 base=14 scaleW=16 scaleH=16 pages=1\r\n"
       "char id=65 x=8 y=4 width=8 height=8 xoffset=1 yoffset=9 xadvance=10 page=0\r\n",
       8, 10},
  };
  for (const Case& c : cases) {
    Font font;
    std::istringstream in(c.text);
    font.ParseDescriptor(in);
    EXPECT_EQ(font.GetBase(), c.base) << c.name;
    EXPECT_FLOAT_EQ(font.GetGlyph('A').advance, c.advanceOfA) << c.name;
  }
  Font font;
  std::istringstream in(cases[5].text);
  font.ParseDescriptor(in);
  const FontGlyph& g = font.GetGlyph('A');
  EXPECT_FLOAT_EQ(g.u, 0.5f);
  EXPECT_FLOAT_EQ(g.v, 0.25f);
  EXPECT_FLOAT_EQ(g.uvWidth, 0.5f);
  EXPECT_FLOAT_EQ(g.yOffset, 2);
  EXPECT_EQ(font.GetLineHeight(), 16u);
}

TEST_F(FontTest, MissingDescriptorFailsAfterThePage) {
  TempFolder folder;
  folder.Write("page.tga", MakeTga(4, 4, [](int, int) { return 0xFFFFFFFFu; }));
  Font font;
  EXPECT_EQ(font.CreateFromFiles(device_, (folder.Path() + "/page").c_str()), E_FAIL);
  EXPECT_NE(font.GetPage(), nullptr);
  Font noPage;
  EXPECT_TRUE(FAILED(noPage.CreateFromFiles(device_, (folder.Path() + "/none").c_str())));
  EXPECT_EQ(noPage.GetPage(), nullptr);
}

}  // namespace
}  // namespace gfxtest
