// The fireplace room. Sections: textures and materials, helpers, shell
// (floor, walls, ceiling), fireplace (breast, hearth, firebox, metal), fire
// bed (coals, logs, lava carriers, flames), mantel (shelf, clock, candle,
// stockings), tree and picture, markers (dummies, haze shape), lights and
// cameras.
//
// Layout in millimetres: the back wall is the plane y = 0, the chimney breast
// stands 450 in front of it (x -800..800) with the firebox opening x -400..400,
// z 150..800 above a raised hearth; the mantel shelf tops out at z 1250. The
// camera sits 2,600 in front of the breast at seated eye height.
#include <cmath>
#include <cstdio>
#include <functional>

#include "Noise.h"
#include "SceneModel.h"
#include "Textures.h"

namespace content {

namespace {

constexpr int kFlameFrames = 30;
constexpr float kOpeningHalfWidth = 400, kOpeningBottom = 150, kOpeningTop = 800;
constexpr float kBreastFront = -450, kBreastHalfWidth = 800;
constexpr float kRoomHalfWidth = 2500, kRoomHeight = 2700, kRoomFront = -3600;
constexpr float kMantelTop = 1250;

// Clamp in U and V (address mode 3, stored minus one in bits 2-3 and 4-5).
constexpr int kClampUV = (2 << 2) | (2 << 4);

Color C(float r, float g, float b) { return {r, g, b, 1}; }

class RoomBuilder {
 public:
  explicit RoomBuilder(SceneModel& scene) : m_Scene(scene) {}

  void Build() {
    Textures();
    Shell();
    Fireplace();
    FireBed();
    Flames();
    Mantel();
    Clock();
    Candle();
    Stockings();
    Tree();
    Picture();
    Markers();
    Haze();
    Lights();
    Cameras();
  }

 private:
  SceneModel& m_Scene;

  // ---- textures and materials
  void Tex(const std::string& name, Image image, int quality = 88) {
    m_Scene.textures.push_back({name, std::move(image), quality, {}});
  }

  MaterialDef& Mat(const std::string& name, const std::string& diffuse, Color tint = C(1, 1, 1)) {
    MaterialDef m;
    m.name = name;
    m.diffuse = tint;
    m.ambient = tint;
    if (!diffuse.empty()) m.maps.push_back({"Diffuse", 0, 0, {diffuse}});
    m_Scene.materials.push_back(m);
    return m_Scene.materials.back();
  }

  void Textures() {
    Surface brick = BrickWall(512, 21);
    Tex("Brick01.jpg", brick.color);
    Tex("Brick01_bump.jpg", NormalMap(brick, 6.0f), 92);
    Tex("Firebrick01.jpg", FireboxBrick(256));
    Tex("Stoneback01.jpg", SootBack(256));
    Surface hearth = HearthStone(512);
    Tex("Hearth01.jpg", hearth.color);
    Tex("Floor01.jpg", FloorBoards(1024), 85);
    Tex("Rug01.jpg", Rug(512));
    Tex("Wallpaper01.jpg", Wallpaper(512), 85);
    Tex("Plaster01.jpg", Plaster(256), 85);
    Tex("Wood01.jpg", PaintedWood(512, C(0.36f, 0.2f, 0.11f)));
    Tex("Wood02.jpg", PaintedWood(256, C(0.3f, 0.16f, 0.09f)));
    Tex("Iron01.jpg", Iron(256));
    Tex("Brass01.jpg", Brass(128));
    Tex("Knit_red01.jpg", Knit(256, C(0.62f, 0.08f, 0.07f), C(0.9f, 0.86f, 0.8f)));
    Tex("Knit_green01.jpg", Knit(256, C(0.1f, 0.36f, 0.16f), C(0.7f, 0.12f, 0.1f)));
    Tex("Felt_white01.jpg", Felt(128, C(0.9f, 0.88f, 0.84f)));
    Tex("Felt_red01.jpg", Felt(128, C(0.66f, 0.06f, 0.06f)));
    Tex("Terracotta01.jpg", Felt(128, C(0.55f, 0.28f, 0.17f)));
    Tex("Needles01.jpg", Needles(256));
    Tex("Bark01.jpg", Bark(256));
    Tex("Logend01.jpg", LogEnd(128));
    Tex("Coals01.jpg", Coals(256));
    Tex("Lava01.jpg", Lava(128, 301));
    Tex("Lava02.jpg", Lava(128, 302));
    Tex("Lava03.jpg", Lava(128, 303));
    Tex("Lava_alpha01.jpg", EmberMask(128, 311));
    Tex("Lava_alpha02.jpg", EmberMask(128, 312));
    Tex("Ember_alpha01.jpg", EmberMask(128, 313));
    Tex("Candle_flame01.jpg", CandleFlame(64, 128));
    Tex("Halo01.jpg", Halo(128));
    Tex("Wax01.jpg", Wax(64));
    Tex("Dial01.jpg", ClockDial(256), 92);
    Tex("Hands01.jpg", Grey(16, 0.06f));
    Tex("Hand_shadow01.jpg", Grey(16, 0.55f));
    Surface painting = PaintingSurface(256);
    Tex("Baby01.jpg", painting.color, 90);
    Tex("Baby01_bump.jpg", NormalMap(painting, kCanvasBumpStrength), 92);
    Tex("Gilt01.jpg", Gilt(128));
    Tex("Ornament_red01.jpg", Ornament(64, C(0.7f, 0.05f, 0.05f)));
    Tex("Ornament_gold01.jpg", Ornament(64, C(0.8f, 0.6f, 0.2f)));
    for (int set = 0; set < 3; ++set)
      for (int f = 0; f < kFlameFrames; ++f)
        Tex(FlameFrameName("Flamebig", set, f), FlameFrame(128, 256, f, kFlameFrames, 10 + set), 85);
    for (int set = 0; set < 2; ++set)
      for (int f = 0; f < kFlameFrames; ++f)
        Tex(FlameFrameName("Flamesmall", set, f), FlameFrame(64, 128, f, kFlameFrames, 20 + set), 85);

    // Materials.
    Mat("Brick 01", "Brick01.jpg").maps.push_back({"Bump", 0, 0, {"Brick01_bump.jpg"}});
    Mat("Firebrick 01", "Firebrick01.jpg");
    Mat("Stoneback 01", "Stoneback01.jpg");
    Mat("Hearth 01", "Hearth01.jpg");
    Mat("Floor 01", "Floor01.jpg");
    Mat("Rug 01", "Rug01.jpg");
    Mat("Wallpaper 01", "Wallpaper01.jpg");
    Mat("Plaster 01", "Plaster01.jpg");
    Mat("Wood 01", "Wood01.jpg");
    Mat("Wood 02", "Wood02.jpg");
    Metal(Mat("Iron 01", "Iron01.jpg"), 0.35f);
    Metal(Mat("Brass 01", "Brass01.jpg"), 0.6f);
    Mat("Socks_red 01", "Knit_red01.jpg").twoSided = true;
    Mat("Socks_green 01", "Knit_green01.jpg").twoSided = true;
    Mat("Cuff 01", "Felt_white01.jpg");
    Mat("Ribbon 01", "Felt_red01.jpg").twoSided = true;
    Mat("Terracotta 01", "Terracotta01.jpg");
    Mat("Tree 01", "Needles01.jpg").twoSided = true;
    Mat("Bark 01", "Bark01.jpg");
    Mat("Logend 01", "Logend01.jpg");
    Mat("Coals 01", "Coals01.jpg");
    Mat("Wax 01", "Wax01.jpg");
    Mat("Dial 01", "Dial01.jpg");
    Mat("Hands 01", "Hands01.jpg");
    Mat("Hand_shadow 01", "Hand_shadow01.jpg");
    Mat("Baby 01", "Baby01.jpg").maps.push_back({"Bump", 0, 0, {"Baby01_bump.jpg"}});
    Metal(Mat("Gilt 01", "Gilt01.jpg"), 0.4f);
    Metal(Mat("Ornament_red 01", "Ornament_red01.jpg"), 0.7f);
    Metal(Mat("Ornament_gold 01", "Ornament_gold01.jpg"), 0.7f);
    Mat("Airplane 01", "");

    // The glowing bed: diffuse (the first texture of "Lava 01" feeds the
    // mixer) and a separate alpha map each.
    const char* lava[][3] = {{"Lava 01", "Lava01.jpg", "Lava_alpha01.jpg"},
                             {"Lava 02", "Lava02.jpg", "Lava_alpha02.jpg"},
                             {"Lava 03", "Lava03.jpg", "Lava_alpha01.jpg"},
                             {"Ugli_blink 01", "Lava02.jpg", "Ember_alpha01.jpg"},
                             {"Ugolek_blink 01", "Lava03.jpg", "Lava_alpha02.jpg"}};
    for (auto& l : lava) {
      MaterialDef& m = Mat(l[0], l[1]);
      m.emissive = C(1, 1, 1);
      m.maps.push_back({"Alpha", 0, 0, {l[2]}});
    }

    for (int set = 0; set < 3; ++set) FlameMaterial("Flamebig", set);
    for (int set = 0; set < 2; ++set) FlameMaterial("Flamesmall", set);
    MaterialDef& candle = Mat("Candle_flame 01", "");
    candle.maps.push_back({"DiffuseAlpha", kClampUV, 0, {"Candle_flame01.jpg"}});
    Glowing(candle);
    MaterialDef& halo = Mat("Halo 01", "");
    halo.maps.push_back({"Diffuse", kClampUV, 0, {"Halo01.jpg"}});
    Glowing(halo);
  }

  static std::string FlameFrameName(const char* family, int set, int frame) {
    char name[64];
    std::snprintf(name, sizeof(name), "%s%02i_%02i.jpg", family, set + 1, frame);
    return name;
  }

  void FlameMaterial(const char* family, int set) {
    char name[64];
    std::snprintf(name, sizeof(name), "%s %02i", family, set + 1);
    MaterialDef& m = Mat(name, "");
    MapDef map{"DiffuseAlpha", kClampUV, 0, {}};
    for (int f = 0; f < kFlameFrames; ++f) map.textures.push_back(FlameFrameName(family, set, f));
    m.maps.push_back(map);
    Glowing(m);
  }

  static void Glowing(MaterialDef& m) {
    m.diffuse = C(0, 0, 0);
    m.ambient = C(0, 0, 0);
    m.emissive = C(1, 1, 1);
    m.twoSided = true;
    m.additive = true;
  }

  static void Metal(MaterialDef& m, float specular) {
    m.specular = C(specular, specular * 0.9f, specular * 0.8f);
    m.power = 7;
  }

  // ---- helpers
  // An object whose meshes were built in world space, placed at `pivot`.
  ObjectDef& Object(const std::string& name, V3 pivot, std::vector<Mesh> meshes) {
    for (auto& m : meshes) m.Transform(Translation(pivot * -1));
    ObjectDef o;
    o.name = name;
    o.keys.push_back({0, Translation(pivot)});
    if (!meshes.empty()) o.frames.push_back({0, std::move(meshes)});
    m_Scene.objects.push_back(std::move(o));
    return m_Scene.objects.back();
  }

  // An object whose meshes are already in its local space.
  ObjectDef& LocalObject(const std::string& name, const M4& local, std::vector<Mesh> meshes) {
    ObjectDef o;
    o.name = name;
    o.keys.push_back({0, local});
    if (!meshes.empty()) o.frames.push_back({0, std::move(meshes)});
    m_Scene.objects.push_back(std::move(o));
    return m_Scene.objects.back();
  }

  ObjectDef& Dummy(const std::string& name, V3 at) { return Object(name, at, {}); }

  static Mesh M(const std::string& material) {
    Mesh m;
    m.material = material;
    return m;
  }

  // ---- shell
  void Shell() {
    const float w = kRoomHalfWidth, h = kRoomHeight;
    Mesh floor = M("Floor 01");
    AddPanel(floor, {-w, kRoomFront, 0}, {2 * w, 0, 0}, {0, -kRoomFront, 0}, {0, 0, 1}, 20, 14, 1200);
    Object("Floor01", {0, -1800, 0}, {floor});

    Mesh rug = M("Rug 01");
    AddPanel(rug, {-800, -1950, 3}, {1600, 0, 0}, {0, 1000, 0}, {0, 0, 1}, 8, 5, 1000);
    for (auto& v : rug.vertices) v.u = v.u2, v.v = v.v2;
    Object("Rug01", {0, -1450, 3}, {rug});

    // Back wall, with the side walls running towards the camera. The wall
    // stops at the chimney breast, which covers it from floor to ceiling: the
    // heat haze draws the fire through the opening before the room, and any
    // wall behind the firebox would be drawn over it.
    Mesh walls = M("Wallpaper 01");
    const float side = w - kBreastHalfWidth;
    AddPanel(walls, {-w, 0, 0}, {side, 0, 0}, {0, 0, h}, {0, -1, 0}, 8, 14, 700);
    AddPanel(walls, {kBreastHalfWidth, 0, 0}, {side, 0, 0}, {0, 0, h}, {0, -1, 0}, 8, 14, 700);
    AddPanel(walls, {-w, kRoomFront, 0}, {0, -kRoomFront, 0}, {0, 0, h}, {1, 0, 0}, 18, 14, 700);
    AddPanel(walls, {w, 0, 0}, {0, kRoomFront, 0}, {0, 0, h}, {-1, 0, 0}, 18, 14, 700);
    Object("Walls01", {0, 0, h / 2}, {walls});

    Mesh ceiling = M("Plaster 01");
    AddPanel(ceiling, {-w, 0, h}, {2 * w, 0, 0}, {0, kRoomFront, 0}, {0, 0, -1}, 12, 9, 1500);
    Object("Ceiling01", {0, -1800, h}, {ceiling});

    Mesh skirting = M("Wood 02");
    AddBox(skirting, {-w, -20, 0}, {-kBreastHalfWidth, 0, 140}, 600, 8 | 16);
    AddBox(skirting, {kBreastHalfWidth, -20, 0}, {w, 0, 140}, 600, 8 | 16);
    AddBox(skirting, {-w, kRoomFront, 0}, {-w + 20, 0, 140}, 600, 1 | 16);
    AddBox(skirting, {w - 20, kRoomFront, 0}, {w, 0, 140}, 600, 2 | 16);
    Object("Skirting01", {0, -20, 70}, {skirting});
  }

  // ---- fireplace
  void Fireplace() {
    const float bw = kBreastHalfWidth, ow = kOpeningHalfWidth, f = kBreastFront, h = kRoomHeight;
    Mesh breast = M("Brick 01");
    const float tile = 900;
    AddPanel(breast, {-bw, f, kOpeningBottom}, {bw - ow, 0, 0}, {0, 0, h - kOpeningBottom}, {0, -1, 0}, 2, 12, tile);
    AddPanel(breast, {ow, f, kOpeningBottom}, {bw - ow, 0, 0}, {0, 0, h - kOpeningBottom}, {0, -1, 0}, 2, 12, tile);
    AddPanel(breast, {-ow, f, kOpeningTop}, {2 * ow, 0, 0}, {0, 0, h - kOpeningTop}, {0, -1, 0}, 4, 10, tile);
    AddPanel(breast, {-bw, 0, 0}, {0, f, 0}, {0, 0, h}, {-1, 0, 0}, 2, 12, tile);
    AddPanel(breast, {bw, f, 0}, {0, -f, 0}, {0, 0, h}, {1, 0, 0}, 2, 12, tile);
    Object("Chimney01", {0, f, 1350}, {breast});

    Mesh hearth = M("Hearth 01");
    AddBox(hearth, {-950, -900, 0}, {950, f, kOpeningBottom}, 1000, 1 | 2 | 8 | 16);
    Object("Hearth01", {0, -675, 75}, {hearth});

    Mesh firebox = M("Firebrick 01");
    AddPanel(firebox, {-ow, f, kOpeningBottom}, {0, -f - 10, 0}, {0, 0, kOpeningTop - kOpeningBottom}, {1, 0, 0}, 3, 4, 600);
    AddPanel(firebox, {ow, -10, kOpeningBottom}, {0, f + 10, 0}, {0, 0, kOpeningTop - kOpeningBottom}, {-1, 0, 0}, 3, 4, 600);
    AddPanel(firebox, {-ow, -10, kOpeningTop}, {2 * ow, 0, 0}, {0, f + 10, 0}, {0, 0, -1}, 4, 3, 600);
    AddPanel(firebox, {-ow, f, kOpeningBottom}, {2 * ow, 0, 0}, {0, -f - 10, 0}, {0, 0, 1}, 4, 3, 600);
    Object("Firebox01", {0, -230, 475}, {firebox});

    Mesh back = M("Stoneback 01");
    const float tall = kOpeningTop - kOpeningBottom;
    AddPanel(back, {-ow, -10, kOpeningBottom}, {2 * ow, 0, 0}, {0, 0, tall}, {0, -1, 0}, 6, 5, 800);
    // Hidden strips beyond the side walls and below the floor, the image
    // running on: the heat haze samples its capture of the fire bed a little
    // beside where each pixel lies, and at the firebox's inner edges it would
    // otherwise reach past the stone into the capture's empty black.
    const float strip = 80;
    AddPanel(back, {-ow - strip, -10, kOpeningBottom}, {strip, 0, 0}, {0, 0, tall}, {0, -1, 0}, 1, 5, 800);
    AddPanel(back, {ow, -10, kOpeningBottom}, {strip, 0, 0}, {0, 0, tall}, {0, -1, 0}, 1, 5, 800);
    AddPanel(back, {-ow - strip, -10, kOpeningBottom - strip}, {2 * (ow + strip), 0, 0}, {0, 0, strip}, {0, -1, 0}, 6, 1,
             800);
    for (auto& v : back.vertices) {
      v.u = (v.p.x + ow) / (2 * ow);
      v.v = 1 - (v.p.z - kOpeningBottom) / tall;
    }
    Object("Stonesplaneback01", {0, -10, 475}, {back});

    // Metal: side ribs, lintel, fire dogs, brass trims and the screen.
    auto box = [&](const std::string& name, const char* material, V3 lo, V3 hi) {
      Mesh m = M(material);
      AddBox(m, lo, hi, 300);
      Object(name, (lo + hi) * 0.5f, {m});
    };
    box("Rebro01_01", "Iron 01", {-ow - 30, f - 22, kOpeningBottom}, {-ow, f + 2, kOpeningTop});
    box("Rebro01_02", "Iron 01", {ow, f - 22, kOpeningBottom}, {ow + 30, f + 2, kOpeningTop});
    box("Rebro02", "Iron 01", {-ow - 30, f - 24, kOpeningTop}, {ow + 30, f + 2, kOpeningTop + 40});
    for (int side = 0; side < 2; ++side) {
      const float x = side ? 250.0f : -250.0f;
      Mesh dog = M("Iron 01");
      AddTube(dog, {x, -420, kOpeningBottom}, {x, -420, 320}, 16, 12, 10, 1, 300, false, true);
      AddSphere(dog, {x, -420, 330}, 22, 12);
      AddBox(dog, {x - 10, -420, kOpeningBottom + 10}, {x + 10, -100, kOpeningBottom + 30}, 300);
      AddBox(dog, {x - 60, -435, kOpeningBottom}, {x + 60, -405, kOpeningBottom + 12}, 300);
      Object(side ? "Rebro04" : "Rebro03", {x, -420, 240}, {dog});
    }
    box("Okantovka01", "Brass 01", {-ow - 45, f - 26, kOpeningBottom}, {-ow - 30, f + 2, kOpeningTop + 55});
    box("Okantovka02", "Brass 01", {ow + 30, f - 26, kOpeningBottom}, {ow + 45, f + 2, kOpeningTop + 55});
    box("Okantovka_top01", "Brass 01", {-ow - 45, f - 26, kOpeningTop + 40}, {ow + 45, f + 2, kOpeningTop + 55});

    Mesh screen = M("Iron 01");
    const float sy = -580, sx = 430, sb = kOpeningBottom, st = kOpeningBottom + 300;
    AddTube(screen, {-sx, sy, sb + 15}, {sx, sy, sb + 15}, 7, 7, 8, 1, 300, true, true);
    AddTube(screen, {-sx, sy, st}, {sx, sy, st}, 8, 8, 8, 1, 300, true, true);
    for (float x = -sx; x <= sx + 1; x += 34) AddTube(screen, {x, sy, sb + 15}, {x, sy, st}, 3, 3, 5, 1, 300, false, false);
    AddTube(screen, {-sx, sy, sb}, {-sx, sy, st + 20}, 10, 10, 8, 1, 300, false, true);
    AddTube(screen, {sx, sy, sb}, {sx, sy, st + 20}, 10, 10, 8, 1, 300, false, true);
    AddBox(screen, {-sx - 15, sy - 70, sb}, {-sx + 15, sy + 70, sb + 10}, 300);
    AddBox(screen, {sx - 15, sy - 70, sb}, {sx + 15, sy + 70, sb + 10}, 300);
    Object("Firescreen01", {0, sy, sb + 150}, {screen});
  }

  // ---- fire bed
  struct Log {
    V3 a, b;
    float r;
  };
  Log m_Logs[3] = {{{-330, -300, 215}, {330, -250, 212}, 56},
                   {{-300, -110, 210}, {170, -330, 335}, 50},
                   {{310, -100, 205}, {-140, -330, 328}, 48}};

  static float BedHeight(float x, float y) {
    // A low mound of coals, highest in the middle of the firebox.
    const float dx = x / 380, dy = (y + 235) / 205;
    return kOpeningBottom + 18 + 42 * std::max(0.0f, 1 - 0.8f * (dx * dx + dy * dy)) +
           8 * Noise2(x * 0.02f, y * 0.02f, 0, 0, 401);
  }

  void FireBed() {
    Mesh bed = M("Coals 01");
    const int nx = 24, ny = 14;
    std::vector<uint16_t> idx;
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) {
        const float x = -390 + 780.0f * i / nx, y = -445 + 430.0f * j / ny;
        const float e = 2;
        const V3 n = Normalize({BedHeight(x - e, y) - BedHeight(x + e, y), BedHeight(x, y - e) - BedHeight(x, y + e), 2 * e});
        Vertex v{{x, y, BedHeight(x, y)}, n, x / 250, y / 250, static_cast<float>(i) / nx, static_cast<float>(j) / ny};
        idx.push_back(bed.Add(v));
      }
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        const uint16_t a = idx[j * (nx + 1) + i], b = idx[j * (nx + 1) + i + 1];
        const uint16_t c = idx[(j + 1) * (nx + 1) + i + 1], d = idx[(j + 1) * (nx + 1) + i];
        bed.Tri(a, b, c, {0, 0, 1});
        bed.Tri(a, c, d, {0, 0, 1});
      }
    Object("Ugli01", {0, -230, kOpeningBottom + 30}, {bed});

    Mesh lumps = M("Coals 01");
    Random rnd(7);
    for (int k = 0; k < 46; ++k) {
      const float x = rnd.Range(-360, 360), y = rnd.Range(-440, -60);
      const float s = rnd.Range(14, 30);
      const V3 c{x, y, BedHeight(x, y) + s * 0.4f};
      AddSphere(lumps, c, s, 6);
    }
    Object("Ugolek01", {0, -260, kOpeningBottom + 50}, {lumps});

    for (int i = 0; i < 3; ++i) {
      const Log& l = m_Logs[i];
      Mesh bark = M("Bark 01");
      AddTube(bark, l.a, l.b, l.r, l.r * 0.92f, 14, 2, 400, false, false);
      Mesh ends = M("Logend 01");
      const V3 axis = Normalize(l.b - l.a);
      AddDisc(ends, l.a, axis * -1, {0, 0, 1}, l.r, 14);
      AddDisc(ends, l.b, axis, {0, 0, 1}, l.r * 0.92f, 14);
      char name[16];
      std::snprintf(name, sizeof(name), "Poleno%02i", i + 1);
      Object(name, (l.a + l.b) * 0.5f, {bark, ends});
    }

    // Hidden carriers of the lava and coal glow materials: small patches on
    // the bed (the first four with two texture-coordinate sets).
    const char* carriers[][2] = {{"Lava01", "Lava 01"},
                                 {"Lava02", "Lava 02"},
                                 {"Lava03", "Lava 03"},
                                 {"Ugli_blink01", "Ugli_blink 01"},
                                 {"Ugolek_blink01", "Ugolek_blink 01"}};
    for (int i = 0; i < 5; ++i) {
      Mesh m = M(carriers[i][1]);
      m.twoUV = i < 4;
      const float x = -200.0f + 100 * i;
      AddPanel(m, {x - 40, -300, 0}, {80, 0, 0}, {0, 80, 0}, {0, 0, 1}, 1, 1, 80);
      for (auto& v : m.vertices) v.p.z = BedHeight(v.p.x, v.p.y) + 2;
      ObjectDef& o = Object(carriers[i][0], {x, -260, BedHeight(x, -260)}, {m});
      o.previewHidden = true;
    }
  }

  // A point on top of log i at parameter t (0..1), with some spread round it.
  V3 OnLog(int i, float t, float around) const {
    const Log& l = m_Logs[i];
    const V3 p = l.a + (l.b - l.a) * t;
    const V3 axis = Normalize(l.b - l.a);
    const V3 side = Normalize(Cross(axis, {0, 0, 1}));
    return p + V3{0, 0, l.r * 0.8f} + side * (around * l.r);
  }

  void FlameCard(const std::string& name, const std::string& material, V3 base, float width, float height, float turn) {
    Mesh m = M(material);
    Vertex a{{-width / 2, 0, -0.06f * height}, {0, -1, 0}, 0, 1, 0, 1};
    Vertex b{{width / 2, 0, -0.06f * height}, {0, -1, 0}, 1, 1, 1, 1};
    Vertex c{{width / 2, 0, 0.94f * height}, {0, -1, 0}, 1, 0, 1, 0};
    Vertex d{{-width / 2, 0, 0.94f * height}, {0, -1, 0}, 0, 0, 0, 0};
    m.Quad(a, b, c, d);
    // The pivot is the foot of the flame, where it grows from.
    LocalObject(name, Mul(RotationZ(turn), Translation(base)), {m}).previewHidden = true;
  }

  void Flames() {
    Random rnd(99);
    char name[32], material[32];
    for (int i = 1; i <= 50; ++i) {
      // Big tongues mostly over the middle of the logs.
      const int log = i % 3;
      const float t = 0.2f + 0.6f * rnd.Next();
      V3 base = OnLog(log, t, rnd.Range(-0.5f, 0.5f));
      const float centre = 1 - std::min(1.0f, std::fabs(base.x) / 380);
      std::snprintf(name, sizeof(name), "Flamebig%02i", i);
      std::snprintf(material, sizeof(material), "Flamebig %02i", 1 + i % 3);
      // The draws of a call are taken last argument first, in separate
      // statements: the order of a call's arguments is not fixed by the
      // language, and the content must not depend on the compiler.
      const float turn = rnd.Range(-0.4f, 0.4f);
      const float height = rnd.Range(260, 330) + 140 * centre;
      const float width = rnd.Range(170, 250);
      FlameCard(name, material, base, width, height, turn);
    }
    for (int i = 1; i <= 59; ++i) {
      V3 base;
      if (i % 4 == 0) {  // licking up from the coals in front
        const float x = rnd.Range(-330, 330), y = rnd.Range(-420, -120);
        base = {x, y, BedHeight(x, y)};
      } else {
        const float around = rnd.Range(-1.0f, 1.0f);
        const float along = rnd.Next();
        base = OnLog(i % 3, along, around);
      }
      std::snprintf(name, sizeof(name), "Flamesmall%02i", i);
      std::snprintf(material, sizeof(material), "Flamesmall %02i", 1 + i % 2);
      const float turn = rnd.Range(-0.5f, 0.5f);
      const float height = rnd.Range(110, 220);
      const float width = rnd.Range(70, 130);
      FlameCard(name, material, base, width, height, turn);
    }
  }

  // ---- mantel
  void Mantel() {
    Mesh shelf = M("Wood 01");
    AddBox(shelf, {-950, -650, kMantelTop - 60}, {950, kBreastFront + 30, kMantelTop}, 800, 63 & ~4);
    for (int side = 0; side < 2; ++side) {
      const float x = side ? 700.0f : -700.0f;
      AddBox(shelf, {x - 45, -560, kMantelTop - 240}, {x + 45, kBreastFront, kMantelTop - 60}, 400, 63 & ~4);
    }
    Object("Mantel01", {0, -550, kMantelTop - 30}, {shelf});
  }

  void Clock() {
    const V3 dial{0, -566, 1420};
    Mesh body = M("Wood 02");
    AddBox(body, {-140, -560, kMantelTop + 20}, {140, -450, 1545}, 400);
    AddBox(body, {-160, -575, kMantelTop}, {160, -435, kMantelTop + 20}, 400);
    AddBox(body, {-155, -572, 1545}, {155, -440, 1568}, 400);
    Mesh bezel = M("Brass 01");
    AddTube(bezel, {0, -561, 1420}, {0, -567, 1420}, 102, 102, 24, 2, 300, false, false);
    AddTube(bezel, {0, -561, 1305}, {0, -563, 1305}, 38, 38, 16, 1, 300, false, false);
    Mesh face = M("Dial 01");
    AddDisc(face, {0, -566.5f, 1420}, {0, -1, 0}, {0, 0, 1}, 100, 32);
    Object("Clock01", {0, -505, kMantelTop}, {body, bezel, face});

    Mesh bob = M("Brass 01");
    AddSphere(bob, {0, -575, 1305}, 24, 14);
    Object("Ball03", {0, -575, 1305}, {bob});

    // Hands: local Z is the dial normal (towards the viewer), the rest pose
    // points at 12 along local +Y, and local +X is 3 o'clock.
    const M4 rest = FromAxes({1, 0, 0}, {0, 0, 1}, {0, -1, 0}, dial);
    struct HandShape {
      const char* name;
      float length, tail, width, lift;
    } hands[] = {{"hour", 52, 12, 9, 4}, {"min", 80, 14, 6, 6}, {"sec", 88, 22, 2, 8}};
    for (const auto& h : hands) {
      for (int shadow = 0; shadow < 2; ++shadow) {
        Mesh m = M(shadow ? "Hand_shadow 01" : "Hands 01");
        const float z = shadow ? 1.5f : h.lift;
        const V3 n{0, 0, 1};
        m.Quad({{-h.width / 2, -h.tail, z}, n, 0, 1, 0, 1}, {{h.width / 2, -h.tail, z}, n, 1, 1, 1, 1},
               {{h.width * 0.2f, h.length, z}, n, 1, 0, 1, 0}, {{-h.width * 0.2f, h.length, z}, n, 0, 0, 0, 0});
        char name[40];
        std::snprintf(name, sizeof(name), shadow ? "Arrow_%s_shadow01" : "Arrow_%s01", h.name);
        // A shadow falls a little right and down of its hand.
        const M4 at = shadow ? Mul(rest, Translation({3, 0, -4})) : rest;
        LocalObject(name, at, {m});
      }
    }
  }

  void Candle() {
    const V3 foot{650, -520, kMantelTop};
    Mesh holder = M("Brass 01");
    AddTube(holder, foot, foot + V3{0, 0, 14}, 62, 58, 20, 2, 200, true, true);
    AddTube(holder, foot + V3{0, 0, 14}, foot + V3{0, 0, 30}, 30, 30, 16, 1, 200, false, true);
    Mesh wax = M("Wax 01");
    AddTube(wax, foot + V3{0, 0, 30}, foot + V3{0, 0, 200}, 24, 24, 16, 1, 200, false, true);
    Object("Candle01", foot, {holder, wax});

    const V3 flameFoot = foot + V3{0, 0, 203};
    // The flame's mesh frames: 28 frames over 2.666 s (every third frame at
    // 30 frames a second), swaying and stretching.
    ObjectDef flame;
    flame.name = "Candle_flame01";
    flame.keys.push_back({0, Translation(flameFoot)});
    Random rnd(5);
    const float p1 = rnd.Range(0, 6.28f), p2 = rnd.Range(0, 6.28f);
    for (int frame = 0; frame <= 80; frame = frame == 78 ? 80 : frame + 3) {
      const float t = frame / 30.0f;
      const float sway = 4 * std::sin(t * 5.1f + p1) + 2.5f * std::sin(t * 11.3f + p2);
      const float stretch = 1 + 0.08f * std::sin(t * 7.7f + p2);
      Mesh m = M("Candle_flame 01");
      const int rows = 6;
      std::vector<uint16_t> idx;
      for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= 2; ++c) {
          const float fv = static_cast<float>(r) / rows, fu = c / 2.0f;
          const float z = fv * 72 * stretch;
          const float x = (fu - 0.5f) * 28 + sway * fv * fv;
          idx.push_back(m.Add({{x, 0, z}, {0, -1, 0}, fu, 1 - fv, fu, 1 - fv}));
        }
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 2; ++c) {
          const uint16_t a = idx[r * 3 + c], b = idx[r * 3 + c + 1], cc = idx[(r + 1) * 3 + c + 1], d = idx[(r + 1) * 3 + c];
          m.Tri(a, b, cc, {0, -1, 0});
          m.Tri(a, cc, d, {0, -1, 0});
        }
      flame.frames.push_back({frame * 1000 / 30, {m}});
    }
    m_Scene.objects.push_back(flame);

    // The dummy that carries the candle light flickers with the flame.
    ObjectDef dummy;
    dummy.name = "Dummy_flame01";
    for (int frame = 0; frame <= 80; frame = frame == 78 ? 80 : frame + 3) {
      const float t = frame / 30.0f;
      const V3 offset{3 * std::sin(t * 5.1f + p1), 0, 30 + 3 * std::sin(t * 7.7f + p2)};
      dummy.keys.push_back({frame * 1000 / 30, Translation(flameFoot + offset)});
    }
    m_Scene.objects.push_back(dummy);

    Mesh halo = M("Halo 01");
    const float s = 120;
    halo.Quad({{-s, 0, -s}, {0, -1, 0}, 0, 1, 0, 1}, {{s, 0, -s}, {0, -1, 0}, 1, 1, 1, 1},
              {{s, 0, s}, {0, -1, 0}, 1, 0, 1, 0}, {{-s, 0, s}, {0, -1, 0}, 0, 0, 0, 0});
    LocalObject("Halo01", Translation(flameFoot + V3{0, -30, 32}), {halo});
  }

  void Stockings() {
    const float xs[4] = {-720, -320, 320, 720};
    const float top = kMantelTop - 75, y = -660;
    const char* materials[4] = {"Socks_red 01", "Socks_green 01", "Socks_red 01", "Socks_green 01"};
    for (int i = 0; i < 4; ++i) {
      const float dir = i < 2 ? 1.0f : -1.0f;  // toes point towards the middle
      const V3 at{xs[i], y, top};
      Mesh knit = M(materials[i]);
      AddTube(knit, at + V3{0, 0, -60}, at + V3{0, 0, -270}, 58, 56, 14, 1, 300, false, false);
      AddSphere(knit, at + V3{0, 0, -270}, 56, 14);  // heel
      AddTube(knit, at + V3{0, 0, -290}, at + V3{dir * 105, 0, -300}, 52, 46, 14, 1, 300, false, false);
      AddSphere(knit, at + V3{dir * 105, 0, -300}, 46, 14);  // toe
      Mesh cuff = M("Cuff 01");
      AddTube(cuff, at + V3{0, 0, 5}, at + V3{0, 0, -70}, 66, 64, 14, 1, 300, true, true);
      // Flatten front to back, as a stocking hangs.
      for (Mesh* m : {&knit, &cuff})
        for (auto& v : m->vertices) {
          v.p.y = y + (v.p.y - y) * 0.42f;
          v.n = Normalize({v.n.x, v.n.y / 0.42f, v.n.z});
        }
      char name[16];
      std::snprintf(name, sizeof(name), "Socks%02i", i + 1);
      Object(name, at, {knit, cuff});
    }
    // Threads swag between the stockings' hanging points.
    for (int i = 0; i < 3; ++i) {
      Mesh thread = M("Ribbon 01");
      const V3 a{xs[i], y - 12, top + 4}, b{xs[i + 1], y - 12, top + 4};
      const int n = 12;
      V3 prev = a;
      for (int k = 1; k <= n; ++k) {
        const float t = static_cast<float>(k) / n;
        const V3 p = a + (b - a) * t + V3{0, 0, -90 * 4 * t * (1 - t)};
        AddTube(thread, prev, p, 4, 4, 6, 1, 100, false, false);
        prev = p;
      }
      char name[16];
      std::snprintf(name, sizeof(name), "Thread%02i", i + 1);
      Object(name, a, {thread});
    }
    Mesh bow = M("Ribbon 01");
    const V3 knot{0, y - 14, top + 10};
    AddSphere(bow, knot, 14, 10);
    for (int side = -1; side <= 1; side += 2) {
      Mesh loop;
      AddSphere(loop, {0, 0, 0}, 1, 12);
      for (auto& v : loop.vertices) {
        v.p = knot + V3{side * (30 + v.p.x * 34), v.p.y * 8, v.p.z * 20};
      }
      const uint16_t base = static_cast<uint16_t>(bow.vertices.size());
      for (auto& v : loop.vertices) bow.vertices.push_back(v);
      for (auto i : loop.indices) bow.indices.push_back(static_cast<uint16_t>(base + i));
      AddTube(bow, knot, knot + V3{side * 25.0f, -2, -110}, 8, 6, 6, 1, 100, false, true);
    }
    Object("Bow01", knot, {bow});
  }

  // ---- tree and picture
  void Tree() {
    const V3 base{1420, -700, 0};
    Mesh pot = M("Terracotta 01");
    AddTube(pot, base, base + V3{0, 0, 260}, 150, 185, 20, 3, 300, true, true);
    Mesh trunk = M("Bark 01");
    AddTube(trunk, base + V3{0, 0, 250}, base + V3{0, 0, 520}, 32, 26, 10, 1, 300, false, false);
    Mesh needles = M("Tree 01");
    const int tiers = 6;
    for (int t = 0; t < tiers; ++t) {
      const float z0 = 420 + t * 190.0f, r = 430 - t * 62.0f;
      AddTube(needles, base + V3{0, 0, z0}, base + V3{0, 0, z0 + 330}, r, 20, 18, 3, 300, true, false);
    }
    Mesh red = M("Ornament_red 01"), gold = M("Ornament_gold 01");
    Random rnd(13);
    for (int k = 0; k < 24; ++k) {
      const int t = k % tiers;
      const float z0 = 420 + t * 190.0f, r = 430 - t * 62.0f;
      const float a = rnd.Range(0, 6.28f);
      const float r2 = r * 0.92f;
      AddSphere(k % 2 ? red : gold, base + V3{std::cos(a) * r2, std::sin(a) * r2, z0 - 25}, 26, 10);
    }
    AddSphere(gold, base + V3{0, 0, 420 + tiers * 190.0f + 150}, 40, 10);
    Object("Tree01", base, {pot, trunk, needles, red, gold});
  }

  void Picture() {
    const float cx = -1600, cz = 1560, hw = 290, hh = 360, depth = 38, rail = 62;
    Mesh canvas = M("Baby 01");
    AddPanel(canvas, {cx - hw, -depth + 10, cz - hh}, {2 * hw, 0, 0}, {0, 0, 2 * hh}, {0, -1, 0}, 4, 4, 1);
    for (auto& v : canvas.vertices) v.u = v.u2, v.v = v.v2;
    Mesh frame = M("Gilt 01");
    AddBox(frame, {cx - hw - rail, -depth, cz - hh - rail}, {cx + hw + rail, 0, cz - hh}, 300, 63 & ~4);
    AddBox(frame, {cx - hw - rail, -depth, cz + hh}, {cx + hw + rail, 0, cz + hh + rail}, 300, 63 & ~4);
    AddBox(frame, {cx - hw - rail, -depth, cz - hh}, {cx - hw, 0, cz + hh}, 300, 63 & ~4);
    AddBox(frame, {cx + hw, -depth, cz - hh}, {cx + hw + rail, 0, cz + hh}, 300, 63 & ~4);
    Object("Picture01", {cx, -depth, cz}, {canvas, frame});
  }

  // ---- markers
  void Markers() {
    Dummy("Dummy_meter01", {-500, -1500, 0});
    Dummy("Dummy_meter02", {500, -1500, 0});
    // The heat-haze sheet's corners: the grid runs from the first to the
    // second, right to left and bottom to top, so that its triangles face
    // the camera (clockwise on screen).
    Dummy("Dummy01", {430, -470, kOpeningBottom});
    Dummy("Dummy02", {-430, -470, kOpeningTop + 30});
    Dummy("Dummy_sparcle01", {0, -230, 300});
    // The smoke columns start over the flames' tips, laid out for the
    // columns' own drift (the tuning leaves SP1 to SP5: 3 leans far to the
    // left, 4 far to the right, the others rise nearly straight), so that
    // any two of them stand apart.
    const V3 smoke[5] = {{-250, -200, 560}, {240, -250, 580}, {70, -180, 590}, {40, -240, 570}, {-140, -210, 560}};
    char name[32];
    for (int i = 0; i < 5; ++i) {
      std::snprintf(name, sizeof(name), "Dummy_smoke%02i", i + 1);
      Dummy(name, smoke[i]);
    }
    Random rnd(19);
    for (int i = 1; i <= 19; ++i) {
      std::snprintf(name, sizeof(name), "Dummy_crack%02i", i);
      V3 at;
      if (i % 2) {
        const float around = rnd.Range(-0.6f, 0.6f);
        const float along = rnd.Range(0.1f, 0.9f);
        at = OnLog(i % 3, along, around);
      } else {
        const float x = rnd.Range(-340, 340), y = rnd.Range(-420, -100);
        at = {x, y, BedHeight(x, y) + 10};
      }
      Dummy(name, at);
    }
  }

  void Haze() {
    // 91 x 71 vertices in 71 rows of 91: row 0 at the top of the sheet. The
    // height is lowest (strongest shimmer) over the flames and 0 at the rim.
    Mesh sheet = M("Airplane 01");
    const int cols = 91, rows = 71;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        const float fu = static_cast<float>(c) / (cols - 1), fz = 1 - static_cast<float>(r) / (rows - 1);
        const float sx = std::max(0.0f, std::sin(fu * kPi));
        const float sz = std::max(0.0f, std::sin(std::min(1.0f, fz * 1.15f) * kPi));
        const float rise = Smoothstep(0.0f, 0.45f, fz);
        // Adding 0 turns the rim's -0 into 0: the rim is exactly the highest.
        const float depth = -100 * std::pow(sx, 1.5f) * sz * (0.4f + 0.6f * rise) + 0.0f;
        sheet.Add({{fu * 860, depth, fz * 680}, {0, -1, 0}, fu, 1 - fz, fu, 1 - fz});
      }
    for (int r = 0; r < rows - 1; ++r)
      for (int c = 0; c < cols - 1; ++c) {
        const uint16_t a = static_cast<uint16_t>(r * cols + c), b = static_cast<uint16_t>(a + 1);
        const uint16_t d = static_cast<uint16_t>(a + cols), e = static_cast<uint16_t>(d + 1);
        sheet.Tri(a, b, e, {0, -1, 0});
        sheet.Tri(a, e, d, {0, -1, 0});
      }
    LocalObject("Airplane01", Translation({-430, -470, kOpeningBottom}), {sheet}).previewHidden = true;
  }

  // ---- lights and cameras
  void Lights() {
    const V3 fire[8] = {{-190, -260, 330}, {200, -230, 360}, {0, -150, 450}, {0, -320, 290},
                        {-260, -640, 430}, {260, -640, 430}, {0, -950, 700}, {0, -560, 300}};
    char name[16];
    for (int i = 0; i < 8; ++i) {
      LightDef l;
      std::snprintf(name, sizeof(name), "Omni%02i", i + 1);
      l.name = name;
      l.local = Translation(fire[i]);
      const float k = i < 4 ? 0.55f : 0.34f;
      l.diffuse = C(1.0f * k, 0.55f * k, 0.2f * k);
      l.range = 6000;
      // The product's flicker keeps the linear attenuation A it finds and
      // sets the quadratic one to 5000 A^2, a fall-off over 0.01 / A units
      // (1,000 here, a third of the way to the camera); its noise moves
      // that distance by a few tens of units. The quadratic value below is
      // the same rule, so the pack looks the same without the flicker.
      l.attenConst = 0.36f;
      l.attenLinear = 0.00001f;
      l.attenQuad = 5000.0f * 0.00001f * 0.00001f;
      m_Scene.lights.push_back(l);
    }
    LightDef candle;
    candle.name = "Omni09";
    candle.parent = "Dummy_flame01";
    candle.local = Translation({0, -20, 0});
    candle.diffuse = C(0.5f, 0.4f, 0.2f);
    candle.range = 2500;
    candle.attenConst = 0.6f;
    candle.attenLinear = 0.01f / 300.0f;  // a fall-off over 300 units
    candle.attenQuad = 5000.0f * candle.attenLinear * candle.attenLinear;
    m_Scene.lights.push_back(candle);
    m_Scene.ambient = C(0.04f, 0.04f, 0.06f);
  }

  void Cameras() {
    // Seated in front of the fire, looking slightly down into it. The camera
    // looks along its local -Z with local +Y up.
    const V3 eye{0, -3050, 1080}, target{0, kBreastFront, 820};
    const V3 forward = Normalize(target - eye);
    const V3 right = Normalize(Cross(forward, {0, 0, 1}));
    const V3 up = Cross(right, forward);
    CameraDef cam;
    cam.name = "Camera01";
    cam.world = FromAxes(right, up, forward * -1, eye);
    cam.fovY = 54.0f * kPi / 180;
    m_Scene.cameras.push_back(cam);
    cam.name = "Camera01_rt";
    m_Scene.cameras.push_back(cam);
  }
};

}  // namespace

void BuildRoom(SceneModel& scene) { RoomBuilder(scene).Build(); }

}  // namespace content
