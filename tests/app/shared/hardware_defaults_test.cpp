// The product's hardware-dependent settings defaults, which both programs
// apply before the stored record.
#include "HardwareDefaults.h"

#include <gtest/gtest.h>

#include "Node.h"

namespace {

// The product's defaults for a machine: tiers by maker and shader level,
// texture size by memory, haze off where textures must be powers of two.
TEST(HardwareDefaultsTest, Table) {
  struct Row {
    const char* name;
    HardwareFacts facts;
    int shaders, air, width, highQuality, desktop;  // desktop -1: not set
  } rows[] = {
      {"maker, ps 1.1, 8 textures, 128 MiB", {128, 11, 8, 0x10DE, 0}, 1, 1, 800, 1, 1},
      {"maker, ps 1.0", {128, 10, 8, 0x1002, 0}, 0, 0, 800, 1, 0},
      {"other, ps 2.0", {128, 20, 8, 0, 0}, 0, 0, 1024, 1, 0},
      {"other, ps 3.0, 4 textures", {65, 30, 4, 0x8086, 0}, 1, 1, 800, 1, -1},
      {"64 MiB", {64, 30, 4, 0x8086, 0}, 1, 1, 800, 0, -1},
      {"powers of two only", {128, 30, 8, 0x8086, D3DPTEXTURECAPS_POW2}, 1, 0, 800, 1, 1},
      {"powers of two, conditional", {128, 30, 8, 0x8086, D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL},
       1, 1, 800, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Node settings;
    ApplyHardwareDefaults(settings, row.facts);
    EXPECT_EQ(settings["EnableShaders"].GetInt(), row.shaders);
    EXPECT_EQ(settings["EnableAirRefraction"].GetInt(), row.air);
    EXPECT_EQ(settings["ModeWidth"].GetInt(), row.width);
    EXPECT_EQ(settings["ModeFormat"].GetInt(), 22);
    EXPECT_EQ(settings["HighQualityTextures"].GetInt(), row.highQuality);
    if (row.desktop >= 0) {
      EXPECT_EQ(settings["UseDesktopRes"].GetInt(), row.desktop);
    }
    EXPECT_EQ(settings["DisableMusic"].GetInt(), 1);
    EXPECT_EQ(settings["MusicVolumePercentage"].GetInt(), 80);
  }
}

}  // namespace
