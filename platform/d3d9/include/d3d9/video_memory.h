// The video memory of the renderer the Direct3D layer draws with, as the GL
// driver reports it. The platform's own routes (DirectDraw, WMI) do not exist
// here; callers that asked them ask this instead.
#pragma once

#include <cstdint>

namespace bqd3d9 {

// Bytes of dedicated video memory: the driver's memory-info extension
// (GL_NVX_gpu_memory_info, GL_ATI_meminfo), else the kernel driver's VRAM
// size (/sys/class/drm/card*/device/mem_info_vram_total), else, for a
// renderer drawing into system memory (llvmpipe and the like), a quarter of
// the physical memory capped at 2 GiB. 0 when nothing can be found. Read once.
uint64_t GetRendererVideoMemory();

}  // namespace bqd3d9
