// The thread count of the software rasteriser (Mesa's llvmpipe, which reads
// LP_NUM_THREADS when it opens a screen: the first GL window on a display,
// the first EGL display; other drivers do not read it).
//
// Where the user has not set it, the layer sizes it for the largest picture
// the process may draw (its largest monitor) so that the frame cap holds at
// the least CPU: each rasteriser thread beyond what the picture needs costs
// processor time on every frame (its share of binning, waking and the tiles'
// set-up) without making the frame come sooner. The rule:
//   threads = ceil(pixels * workload / 100 / kPixelsPerRasteriserThread),
//   within [1, the processors this process may run on, less one where it
//   may run on more than two];
// the workload is how much more the program's pictures cost per pixel than
// the reference (100 unless the program sets it, SetSoftwareRasteriserWorkload).
// 2 for 1280 x 720, 5 for 1920 x 1080 at 100; 3 and 7 at 150. A value the
// user set is kept.
//
// Measured (the real renderer full screen at its 30 fps cap, 1280 x 720, six
// processors): without the heat haze 2 threads hold the cap (29.99 fps,
// 1.14 cores; 3 threads: 1.39 cores); with the haze 2 threads show 26.3 fps
// and 3 hold the cap (30.09 fps): the haze's pass costs about half a
// picture's rasterising again. At 1920 x 1080 with the haze, 6 threads on
// six processors showed 24.6 fps, 5 threads 27.9 fps.
#pragma once

#include <cstdint>

namespace platform {

// Half a 1280 x 720 picture: what one rasteriser thread draws within a
// 30 fps frame's period, after the thread that builds the frame, at the
// reference workload (the product with shaders, without the heat haze).
inline constexpr uint64_t kPixelsPerRasteriserThread = 1280 * 720 / 2;
inline constexpr unsigned kReferenceRasteriserWorkload = 100;

// The rule above.
unsigned SoftwareRasteriserThreads(uint64_t pixels, unsigned processors,
                                   unsigned workload = kReferenceRasteriserWorkload);

// The program's pictures' cost per pixel against the reference, in percent
// (0 is taken as the reference); takes effect when set before the choice.
void SetSoftwareRasteriserWorkload(unsigned workload);

// Sets LP_NUM_THREADS by the rule for pictures of up to `pixels`, once per
// process, before its first GL screen opens; nothing when the user set the
// variable. A child process inherits the value as the layer's choice (it
// chooses again), not as the user's.
void ChooseSoftwareRasteriserThreads(uint64_t pixels);

}  // namespace platform
