// contentgen: makes the product's content at build time.
//
//   contentgen pack <out folder>            the scene pack "brasmore.sss" with its textures,
//                                           the textures the program loads by name, and the
//                                           152 x 112 preview still
//   contentgen sounds <out folder>          the Ogg Vorbis sounds
//   contentgen images <out folder> <font>   logo, icon and the overlay-mode wallpaper
//   contentgen view <file> <w> <h>          a larger rendering of "Camera01", to look at
//
// Output is the same on every run: every random choice is seeded.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "Images.h"
#include "SceneModel.h"
#include "ScenePackIO.h"
#include "Sounds.h"
#include "Textures.h"

using namespace content;

namespace {

void Write(const std::string& path, const std::string& bytes) {
  if (!WriteFile(path, bytes)) {
    std::fprintf(stderr, "contentgen: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

int Pack(const std::string& out) {
  ScenePack::RegisterDescriptors();
  SceneModel scene;
  BuildRoom(scene);
  EncodeTextures(scene);
  Write(out + "/brasmore.sss", WritePack(scene));
  // Loaded by name through the program's storage.
  const Surface painting = PaintingSurface(256);
  Write(out + "/Baby01.tga", EncodeTga(painting.color, false));
  Write(out + "/Baby01_bump.tga", EncodeTga(NormalMap(painting, kCanvasBumpStrength), false));
  Write(out + "/Fireparticle.jpg", EncodeJpeg(Spark(32), 92));
  Write(out + "/Smoke.jpg", EncodeJpeg(SmokePuff(64), 90));
  Write(out + "/preview.jpg", EncodeJpeg(RenderPreview(scene, "Camera01", 152, 112, 4), 90));
  return 0;
}

int Sounds(const std::string& out) {
  for (const Sound& s : MakeSounds()) {
    const std::string bytes = EncodeVorbis(s, 0.5f);
    if (bytes.empty()) {
      std::fprintf(stderr, "contentgen: cannot encode %s\n", s.name.c_str());
      return 1;
    }
    Write(out + "/" + s.name, bytes);
  }
  return 0;
}

int Images(const std::string& out, const std::string& font) {
  Write(out + "/logo.jpg", EncodeJpeg(Logo(font), 90));
  Write(out + "/icon.ico", EncodeIco(IconImages()));
  // The icon theme's copies: icon-16.png ... icon-128.png.
  for (int size : {16, 32, 48, 128}) Write(out + "/icon-" + std::to_string(size) + ".png", EncodePng(IconImage(size)));
  Write(out + "/Background.bmp", EncodeBmp(KeyColourBackground()));
  return 0;
}

int View(const std::string& file, int width, int height) {
  SceneModel scene;
  BuildRoom(scene);
  const Image picture = RenderPreview(scene, "Camera01", width, height, 2);
  const bool bmp = file.size() > 4 && file.compare(file.size() - 4, 4, ".bmp") == 0;
  Write(file, bmp ? EncodeBmp(picture) : EncodeJpeg(picture, 92));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "pack" && argc == 3) return Pack(argv[2]);
    if (command == "sounds" && argc == 3) return Sounds(argv[2]);
    if (command == "images" && argc == 4) return Images(argv[2], argv[3]);
    if (command == "view" && argc == 5) return View(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "contentgen: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: contentgen pack <folder> | sounds <folder> | images <folder> <font.ttf> | "
               "view <file.jpg|.bmp> <width> <height>\n");
  return 2;
}
