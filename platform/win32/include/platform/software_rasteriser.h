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
// At 100: 2 for 1280 x 720, 4 for 1920 x 1080; at 150: 3 and 6; at 80: 2
// and 3. A value the user set is kept.
//
// The rule counts on the rasterising of a frame overlapping the building of
// the next (the Direct3D layer's Present returns once the frame is queued).
// Measured (the real renderer full screen at its 30 fps cap on Xvfb, six
// processors; fps, cores):
//   1280 x 720   1 thread       2 threads      3 threads
//   no shaders   26.9-30.1,     30.1, 1.17-1.26  30.1, 1.30
//                0.90-1.03
//   shaders      20.5, 1.02     29.1-30.0,     30.1, 1.77
//                               1.57-1.81
//   heat haze    15.9, 1.01     28.5-29.0, 1.82  30.1, 2.05
//   1920 x 1080  2 threads      3 threads      4 threads      5 threads
//   no shaders   25.2, 1.87     30.1, 2.10     30.0, 2.22
//   shaders      18.4, 1.90     26.1, 2.74     29.8, 3.18     30.1, 3.10
//   heat haze    16.7, 1.87     22.9, 2.62     30.0, 3.24     30.1, 3.52
// On one thread the picture without shaders costs two thirds to four
// fifths of the one with them (27-35 against 23 frames a second uncapped,
// so one thread holds its cap in some runs and not in others); the haze's
// pass costs about half a picture's rasterising again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Two thirds of a 1280 x 720 picture: what one rasteriser thread draws
// within a 30 fps frame's period, beside the thread that builds the next
// frame, at the reference workload (the product with shaders, without the
// heat haze).
inline constexpr uint64_t kPixelsPerRasteriserThread = 1280 * 720 * 2 / 3;
inline constexpr unsigned kReferenceRasteriserWorkload = 100;

// The rule above.
unsigned SoftwareRasteriserThreads(uint64_t pixels, unsigned processors,
                                   unsigned workload = kReferenceRasteriserWorkload);

// The program's pictures' cost per pixel against the reference, in percent
// (0 is taken as the reference); takes effect when set before the choice.
void SetSoftwareRasteriserWorkload(unsigned workload);

// Sets LP_NUM_THREADS by the rule for pictures of up to `pixels`, once per
// process, before its first GL screen opens; nothing when the user set the
// variable. It is set before the driver is known (opening the screen picks
// the driver, which reads it then); other drivers ignore it. The choice is
// noted beside it (BQ_LP_NUM_THREADS_CHOSEN): a process that inherits the
// two takes the value as the layer's choice (it chooses again), not as the
// user's.
void ChooseSoftwareRasteriserThreads(uint64_t pixels);

// The environment of a program this process starts (CreateProcess without a
// block of the caller's, ShellExecute, the mail client): this process's own
// without the layer's choice, which is for this process's pictures only.
// LP_NUM_THREADS goes where it holds the noted choice (this process's or one
// it inherited) and the note always goes, so a browser or a mail client gets
// the values the user gave.
std::vector<std::string> EnvironmentForChildProcess();

}  // namespace platform
