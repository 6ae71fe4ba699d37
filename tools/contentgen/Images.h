// The product's pictures other than textures.
#pragma once

#include <string>
#include <vector>

#include "Image.h"

namespace content {

// 480 x 480: the emblem and the product name, lettered with `fontFile`.
Image Logo(const std::string& fontFile);
// The program icon at 48, 32 and 16 pixels, transparent outside its disc.
std::vector<Image> IconImages();
// The same icon at any size (the desktop's icon theme takes several).
Image IconImage(int size);
// The overlay-mode wallpaper in the key colour.
Image KeyColourBackground();

}  // namespace content
