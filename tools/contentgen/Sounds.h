// The synthesised sounds of the fireplace and their Ogg Vorbis encoding.
#pragma once

#include <string>
#include <vector>

namespace content {

struct Sound {
  std::string name;  // file name
  int channels = 1;
  int rate = 44100;
  std::vector<float> samples;  // interleaved, -1..1
};

// Every sound of the product, in resource order: the fire loop, ten crackles,
// the clock, the ambient loop and the hour chime.
std::vector<Sound> MakeSounds();
std::string EncodeVorbis(const Sound& sound, float quality);

}  // namespace content
