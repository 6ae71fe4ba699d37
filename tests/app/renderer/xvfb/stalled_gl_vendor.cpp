// A GL vendor library whose loading never ends, as the GL driver's loading
// can take seconds on a busy machine: the entry point that the GL dispatch
// library calls when it loads a vendor (for EGL, __egl_Main; for GLX,
// __glx_Main) creates the file that BQ_STALLED_VENDOR_MARK names, so that a
// test knows the program is inside, and then waits until the process ends.
// Before it waits it registers an exit function, as a driver's libraries
// register their static objects' destructors while they load: run, that
// function creates the file that BQ_STALLED_VENDOR_EXIT_MARK names (a
// driver's clean-up at exit would tear down what its loading thread uses).
// A test points the renderer at it with __EGL_VENDOR_LIBRARY_FILENAMES (a
// vendor file naming this library).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

void MarkExitCleanUp() {
  if (const char* mark = std::getenv("BQ_STALLED_VENDOR_EXIT_MARK")) {
    const int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
  }
}

[[noreturn]] void Stall() {
  std::atexit(MarkExitCleanUp);
  if (const char* mark = std::getenv("BQ_STALLED_VENDOR_MARK")) {
    const int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
  }
  for (;;) pause();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) unsigned __egl_Main(uint32_t, const void*, void*, void*) {
  Stall();
}

extern "C" __attribute__((visibility("default"))) int __glx_Main(uint32_t, const void*, void*, void*) { Stall(); }
