// The thread count of the software rasteriser (Mesa's llvmpipe, which reads
// LP_NUM_THREADS when it opens a screen: the first GL window on a display,
// the first EGL display; other drivers do not read it).
//
// Where the user has not set it, the layer sizes it for the largest picture
// the process may draw (its largest monitor) so that the frame cap holds at
// the least CPU: each rasteriser thread beyond what the picture needs costs
// processor time on every frame (its share of binning, waking and the tiles'
// set-up) without making the frame come sooner. The rule:
//   threads = ceil(pixels / kPixelsPerRasteriserThread), within
//   [1, the processors this process may run on];
// 2 for 1280 x 720, 5 for 1920 x 1080. A value the user set is kept.
#pragma once

#include <cstdint>

namespace platform {

// Half a 1280 x 720 picture: what one rasteriser thread draws within a
// 30 fps frame's period, after the thread that builds the frame, in the
// product's costliest settings.
inline constexpr uint64_t kPixelsPerRasteriserThread = 1280 * 720 / 2;

// The rule above.
unsigned SoftwareRasteriserThreads(uint64_t pixels, unsigned processors);

// Sets LP_NUM_THREADS by the rule for pictures of up to `pixels`, once per
// process, before its first GL screen opens; nothing when the user set the
// variable. A child process inherits the value as the layer's choice (it
// chooses again), not as the user's.
void ChooseSoftwareRasteriserThreads(uint64_t pixels);

}  // namespace platform
