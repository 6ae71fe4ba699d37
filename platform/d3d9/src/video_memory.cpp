// Video memory of the GL renderer (see d3d9/video_memory.h).
#include "d3d9/video_memory.h"

#include <dirent.h>
#include <epoxy/gl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <string>

#include "gl_context.h"

namespace bqd3d9 {
namespace {

constexpr GLenum kNvxTotalAvailableKb = 0x9048;  // GL_GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX
constexpr GLenum kAtiTextureFreeKb = 0x87FC;     // GL_TEXTURE_FREE_MEMORY_ATI (4 values, first = total free)

// Looks at entries of /sys/class/drm whose names start with "card" and contain no dash, and keeps
// the largest mem_info_vram_total among them. Returns 0 when none can be read.
uint64_t KernelVram() {
  uint64_t best = 0;
  if (DIR* dir = opendir("/sys/class/drm")) {
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name.rfind("card", 0) != 0 || name.find('-') != std::string::npos) continue;
      std::ifstream in("/sys/class/drm/" + name + "/device/mem_info_vram_total");
      uint64_t bytes = 0;
      if (in >> bytes) best = std::max(best, bytes);
    }
    closedir(dir);
  }
  return best;
}

// Tries the sources in this order. First the NVX, then the ATI memory query on a headless context,
// whose values are in KiB and are multiplied by 1024. Next the kernel's VRAM size, unless the
// renderer is a software one. Last, a quarter of physical memory, capped at 2 GiB. For example, 16
// GiB of RAM gives 4 GiB, capped to 2 GiB, while 4 GiB of RAM gives 1 GiB.
uint64_t Query() {
  const RendererStrings& strings = GetRendererStrings();
  auto context = CreateHeadlessContext();
  if (context) {
    bool nvx = false, ati = false;
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
      const char* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
      if (!e) continue;
      if (std::string(e) == "GL_NVX_gpu_memory_info") nvx = true;
      if (std::string(e) == "GL_ATI_meminfo") ati = true;
    }
    // Four entries, because the ATI query writes four values.
    GLint kb[4] = {0, 0, 0, 0};
    if (nvx) {
      glGetIntegerv(kNvxTotalAvailableKb, kb);
      if (kb[0] > 0) return static_cast<uint64_t>(kb[0]) * 1024u;
    }
    if (ati) {
      glGetIntegerv(kAtiTextureFreeKb, kb);
      if (kb[0] > 0) return static_cast<uint64_t>(kb[0]) * 1024u;
    }
  }
  const bool software = strings.renderer.find("llvmpipe") != std::string::npos ||
                        strings.renderer.find("softpipe") != std::string::npos ||
                        strings.renderer.find("Software") != std::string::npos;
  if (!software) {
    if (uint64_t vram = KernelVram()) return vram;
  }
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  // Returns 0 when sysconf cannot tell the memory size.
  if (pages <= 0 || pageSize <= 0) return 0;
  const uint64_t quarter = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 4u;
  return std::min<uint64_t>(quarter, 2ull * 1024u * 1024u * 1024u);
}

}  // namespace

// Queries once per process. Concurrent first callers wait in call_once, and every later call
// returns the cached value, 0 included.
uint64_t GetRendererVideoMemory() {
  static std::once_flag once;
  static uint64_t bytes = 0;
  std::call_once(once, [] { bytes = Query(); });
  return bytes;
}

}  // namespace bqd3d9
