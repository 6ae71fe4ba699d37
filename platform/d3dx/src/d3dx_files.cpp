// Files and program resources for the D3DX entry points that take names.
#include <cstdint>
#include <cstdio>

#include <sys/types.h>

#include "d3dx_internal.h"
#include "platform/log.h"
#include "windows.h"

namespace d3dx {
namespace {

// Far above any image the layer decodes (an 8192 x 8192 picture of 32 bits
// with its mip chain is about 341 MiB) or any shader source.
constexpr uint64_t kMaxFileBytes = uint64_t{1} << 30;

}  // namespace

bool ReadWholeFile(const char* path, std::vector<unsigned char>* out) {
  if (!path || !*path) return false;
  FILE* f = platform::OpenFile(path, "rb");
  if (!f) return false;
  out->clear();
  // The size is looked at before anything is read: a file of several GiB
  // at an image's name is refused at once instead of filling memory first.
  off_t size = -1;
  if (fseeko(f, 0, SEEK_END) == 0) size = ftello(f);
  if (size < 0 || fseeko(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return false;
  }
  if (static_cast<uint64_t>(size) > kMaxFileBytes) {
    std::fclose(f);
    platform::Log("D3DX: file \"%s\" has %llu bytes, more than any image or shader can have (%llu); not read", path,
                  static_cast<unsigned long long>(size), static_cast<unsigned long long>(kMaxFileBytes));
    return false;
  }
  out->reserve(static_cast<size_t>(size));
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    if (out->size() + n > kMaxFileBytes) {  // grew while being read
      std::fclose(f);
      out->clear();
      platform::Log("D3DX: file \"%s\" is too large", path);
      return false;
    }
    out->insert(out->end(), buf, buf + n);
  }
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool WriteWholeFile(const char* path, const std::vector<unsigned char>& bytes) {
  if (!path || !*path) return false;
  FILE* f = platform::OpenFile(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

bool FindResourceBytes(HMODULE module, LPCSTR name, const void** data, size_t* size) {
  if (!name) return false;
  HRSRC res = FindResourceA(module, name, RT_RCDATA);
  if (!res) res = FindResourceA(module, name, RT_BITMAP);
  if (!res) return false;
  HGLOBAL h = LoadResource(module, res);
  const void* p = h ? LockResource(h) : nullptr;
  if (!p) return false;
  *data = p;
  *size = SizeofResource(module, res);
  return true;
}

}  // namespace d3dx
