// Procedural textures of the fireplace room. Each function makes one image;
// the tileable ones repeat seamlessly at their edges.
#pragma once

#include <vector>

#include "Image.h"

namespace content {

// Height field of a surface beside its colour, for normal maps.
struct Surface {
  Image color;
  std::vector<float> height;  // width x height values in 0..1
};

// A tangent-space normal map (x right, y up the image, z out; 0.5 + 0.5 n).
Image NormalMap(const Surface& surface, float strength);

Surface BrickWall(int size, uint32_t seed);      // chimney breast
Image FireboxBrick(int size);                    // sooty firebrick of the firebox sides
Image SootBack(int size);                        // the firebox back, soot darkening upwards
Surface HearthStone(int size);                   // dressed stone slabs
Image FloorBoards(int size);
Image Rug(int size);
Image Wallpaper(int size);
Image Plaster(int size);
Image PaintedWood(int size, Color base);         // mantel, skirting, clock case
Image Iron(int size);
Image Brass(int size);
Image Knit(int size, Color a, Color b);          // striped knitted fabric
Image Felt(int size, Color base);                // cuffs, bow, plain cloth
Image Needles(int size);
Image Bark(int size);
Image LogEnd(int size);
Image Coals(int size);
Image Lava(int size, uint32_t seed);             // glowing cracks, tileable (the mixer source)
Image EmberMask(int size, uint32_t seed);        // where the glow shows, for alpha maps
// Frame `frame` of `frames` of a looping flame animation; `shape` picks a
// distinct tongue (0, 1, 2 ...). Black is transparent (alpha from intensity).
Image FlameFrame(int width, int height, int frame, int frames, uint32_t shape);
Image CandleFlame(int width, int height);
Image Halo(int size);
Image Wax(int size);
Image ClockDial(int size);
Image Grey(int size, float level);
Image Painting(int size);                        // the framed picture
Surface PaintingSurface(int size);               // with its canvas and brush relief
// The painting's bump: a subtle one, as a canvas catches the light.
constexpr float kCanvasBumpStrength = 1.0f;
Image Gilt(int size);
Image Spark(int size);                           // "Fireparticle.jpg"
Image SmokePuff(int size);                       // "Smoke.jpg"
Image Ornament(int size, Color base);            // glossy bauble

}  // namespace content
