// Image file codecs.
//
// Sections: sniffing, JPEG (libjpeg), PNG (libpng), BMP and TGA (stb_image,
// built here for those two formats only), DDS, encoders, entry points.
#include "image_codec.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

#include "stb/stb_image.h"

namespace d3dx {
namespace {

bool Fail(std::string* error, const std::string& msg) {
  if (error) *error = msg;
  return false;
}

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

UINT FullMipCount(UINT w, UINT h, UINT d = 1) {
  UINT m = std::max(w, std::max(h, d)), n = 1;
  while (m > 1) { m >>= 1; ++n; }
  return n;
}

// Whether a file of `size` bytes can hold w x h pixels at all, given the best
// compression its format allows (bytes of file per pixel at least
// 1 / maxPixelsPerByte): a small file cannot make the decoder allocate an
// image it cannot fill.
bool PlausibleSize(uint64_t w, uint64_t h, size_t size, uint64_t maxPixelsPerByte, std::string* error, const char* name) {
  const uint64_t pixels = w * h;
  if (pixels > kMaxImagePixels) return Fail(error, std::string(name) + ": image of " + std::to_string(w) + " x " +
                                                       std::to_string(h) + " pixels is too large");
  if (pixels > 65536 && pixels / maxPixelsPerByte > size)
    return Fail(error, std::string(name) + ": " + std::to_string(w) + " x " + std::to_string(h) +
                           " pixels cannot come from " + std::to_string(size) + " bytes");
  return true;
}

// A single 32-bit BGRA surface (the A8R8G8B8 / X8R8G8B8 memory layout).
void SetBgra(ImageFile* out, UINT w, UINT h, D3DFORMAT reported, D3DXIMAGE_FILEFORMAT ff, bool alpha) {
  out->info.Width = w;
  out->info.Height = h;
  out->info.Depth = 1;
  out->info.MipLevels = 1;
  out->info.Format = reported;
  out->info.ResourceType = D3DRTYPE_TEXTURE;
  out->info.ImageFileFormat = ff;
  out->dataFormat = alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
  out->faces = 1;
  out->levels = 1;
}

// ---------------------------------------------------------------------------
// JPEG
// ---------------------------------------------------------------------------

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  int warnings;
};

void JpegErrorExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  longjmp(e->jump, 1);
}

void JpegMessage(j_common_ptr cinfo, int level) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  if (level < 0 && e->warnings++ == 0) (*cinfo->err->format_message)(cinfo, e->message);
}

bool DecodeJpeg(const uint8_t* data, size_t size, bool headerOnly, ImageFile* out, std::string* error) {
  jpeg_decompress_struct cinfo;
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.emit_message = JpegMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return Fail(error, std::string("JPEG: ") + err.message);
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  const UINT w = cinfo.image_width, h = cinfo.image_height;
  if (w == 0 || h == 0 || w > kMaxImageDimension || h > kMaxImageDimension) {
    jpeg_destroy_decompress(&cinfo);
    return Fail(error, "JPEG: image size " + std::to_string(w) + " x " + std::to_string(h) + " out of range");
  }
  if (!PlausibleSize(w, h, size, 1024, error, "JPEG")) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&cinfo);
    return Fail(error, "JPEG: CMYK images are not supported");
  }
  SetBgra(out, w, h, D3DFMT_X8R8G8B8, D3DXIFF_JPG, false);
  if (headerOnly) {
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  cinfo.out_color_space = JCS_EXT_BGRX;
  jpeg_start_decompress(&cinfo);
  out->surfaces.assign(1, ImageSurface{});
  ImageSurface& s = out->surfaces[0];
  s.width = w;
  s.height = h;
  s.pitch = static_cast<size_t>(w) * 4;
  s.bits.assign(s.pitch * h, 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = s.bits.data() + s.pitch * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  for (size_t i = 3; i < s.bits.size(); i += 4) s.bits[i] = 0xFF;
  if (err.warnings && error) *error = std::string("JPEG warning: ") + err.message;
  return true;
}

bool EncodeJpeg(const RgbaImage& img, std::vector<uint8_t>* out, std::string* error) {
  std::vector<uint8_t> row(static_cast<size_t>(img.width) * 3);
  jpeg_compress_struct cinfo;
  JpegError err{};
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(mem);
    return Fail(error, std::string("JPEG: ") + err.message);
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &mem, &memSize);
  cinfo.image_width = img.width;
  cinfo.image_height = img.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    const UINT y = cinfo.next_scanline;
    for (UINT x = 0; x < img.width; ++x)
      for (int k = 0; k < 3; ++k)
        row[x * 3 + k] = static_cast<uint8_t>(std::lrint(std::clamp(img.At(x, y)[k], 0.0f, 1.0f) * 255.0f));
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  out->assign(mem, mem + memSize);
  std::free(mem);
  return true;
}

// ---------------------------------------------------------------------------
// PNG
// ---------------------------------------------------------------------------

struct PngReader {
  const uint8_t* data;
  size_t size;
  size_t pos;
  char message[256];
};

void PngRead(png_structp png, png_bytep dst, png_size_t n) {
  auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
  if (n > r->size - r->pos) png_error(png, "truncated data");
  std::memcpy(dst, r->data + r->pos, n);
  r->pos += n;
}

void PngError(png_structp png, png_const_charp msg) {
  auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
  std::snprintf(r->message, sizeof r->message, "%s", msg ? msg : "error");
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

bool DecodePng(const uint8_t* data, size_t size, bool headerOnly, ImageFile* out, std::string* error) {
  PngReader reader{data, size, 0, {0}};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, PngError, PngWarning);
  if (!png) return Fail(error, "PNG: out of memory");
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep>* volatile rows = nullptr;  // survives a longjmp
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    delete rows;
    return Fail(error, std::string("PNG: ") + reader.message);
  }
  png_set_read_fn(png, &reader, PngRead);
  png_set_user_limits(png, kMaxImageDimension, kMaxImageDimension);
  png_read_info(png, info);
  const UINT w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (!PlausibleSize(w, h, size, 8300, nullptr, "PNG")) png_error(png, "image size out of proportion to its data");
  const int colorType = png_get_color_type(png, info);
  const bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
  SetBgra(out, w, h, alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8, D3DXIFF_PNG, alpha);
  if (headerOnly) {
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
  }
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_bgr(png);
  if (!alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * 4) png_error(png, "unexpected row size");
  out->surfaces.assign(1, ImageSurface{});
  ImageSurface& s = out->surfaces[0];
  s.width = w;
  s.height = h;
  s.pitch = static_cast<size_t>(w) * 4;
  s.bits.assign(s.pitch * h, 0);
  rows = new std::vector<png_bytep>(h);
  for (UINT y = 0; y < h; ++y) (*rows)[y] = s.bits.data() + s.pitch * y;
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  delete rows;
  return true;
}

void PngWrite(png_structp png, png_bytep src, png_size_t n) {
  auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  v->insert(v->end(), src, src + n);
}
void PngFlush(png_structp) {}

bool EncodePng(const RgbaImage& img, bool alpha, std::vector<uint8_t>* out, std::string* error) {
  PngReader msg{nullptr, 0, 0, {0}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &msg, PngError, PngWarning);
  if (!png) return Fail(error, "PNG: out of memory");
  png_infop info = png_create_info_struct(png);
  const int comps = alpha ? 4 : 3;
  std::vector<uint8_t> pixels(static_cast<size_t>(img.width) * img.height * comps);
  for (UINT y = 0; y < img.height; ++y)
    for (UINT x = 0; x < img.width; ++x)
      for (int k = 0; k < comps; ++k)
        pixels[(static_cast<size_t>(y) * img.width + x) * comps + k] =
            static_cast<uint8_t>(std::lrint(std::clamp(img.At(x, y)[k], 0.0f, 1.0f) * 255.0f));
  std::vector<png_bytep> rows(img.height);
  for (UINT y = 0; y < img.height; ++y) rows[y] = pixels.data() + static_cast<size_t>(y) * img.width * comps;
  out->clear();
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return Fail(error, std::string("PNG: ") + msg.message);
  }
  png_set_write_fn(png, out, PngWrite, PngFlush);
  png_set_IHDR(png, info, img.width, img.height, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// ---------------------------------------------------------------------------
// BMP and TGA
// ---------------------------------------------------------------------------

// The decoder reads zeros past the end of the data: uncompressed BMP and TGA
// pixel data is checked against the file size here.
bool UncompressedDataFits(const uint8_t* p, size_t size, D3DXIMAGE_FILEFORMAT ff, int w, int h) {
  uint64_t need = 0;
  if (ff == D3DXIFF_BMP) {
    if (size < 34) return false;
    const uint32_t offset = Le32(p + 10), compression = Le32(p + 30);
    const unsigned bpp = p[28] | (p[29] << 8);
    if (compression != 0 && compression != 3) return true;  // run-length data: the decoder bounds it
    need = offset + ((static_cast<uint64_t>(w) * bpp + 31) / 32) * 4 * static_cast<uint64_t>(h);
  } else {
    if (size < 18) return false;
    const unsigned type = p[2], bpp = p[16];
    if (type != 1 && type != 2 && type != 3) return true;  // run-length data
    const uint64_t mapBytes = p[1] ? static_cast<uint64_t>(p[5] | (p[6] << 8)) * ((p[7] + 7) / 8) : 0;
    need = 18 + p[0] + mapBytes + static_cast<uint64_t>(w) * h * ((bpp + 7) / 8);
  }
  return need <= size;
}

bool DecodeStb(const uint8_t* data, size_t size, D3DXIMAGE_FILEFORMAT ff, bool headerOnly, ImageFile* out,
               std::string* error) {
  const char* name = ff == D3DXIFF_BMP ? "BMP" : "TGA";
  if (size > 0x7FFFFFFF) return Fail(error, std::string(name) + ": file too large");
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &comp))
    return Fail(error, std::string(name) + ": " + (stbi_failure_reason() ? stbi_failure_reason() : "not an image"));
  if (w <= 0 || h <= 0 || static_cast<UINT>(w) > kMaxImageDimension || static_cast<UINT>(h) > kMaxImageDimension)
    return Fail(error, std::string(name) + ": image size out of range");
  if (!UncompressedDataFits(data, size, ff, w, h)) return Fail(error, std::string(name) + ": pixel data truncated");
  if (!PlausibleSize(static_cast<uint64_t>(w), static_cast<uint64_t>(h), size, 256, error, name)) return false;
  const bool alpha = comp == 4 || comp == 2;
  const D3DFORMAT reported = alpha ? D3DFMT_A8R8G8B8 : (ff == D3DXIFF_BMP && comp == 3 ? D3DFMT_R8G8B8 : D3DFMT_X8R8G8B8);
  SetBgra(out, static_cast<UINT>(w), static_cast<UINT>(h), reported, ff, alpha);
  if (headerOnly) return true;
  int w2 = 0, h2 = 0, c2 = 0;
  stbi_uc* px = stbi_load_from_memory(data, static_cast<int>(size), &w2, &h2, &c2, 4);
  if (!px) return Fail(error, std::string(name) + ": " + (stbi_failure_reason() ? stbi_failure_reason() : "bad data"));
  if (w2 != w || h2 != h) {
    stbi_image_free(px);
    return Fail(error, std::string(name) + ": inconsistent size");
  }
  out->surfaces.assign(1, ImageSurface{});
  ImageSurface& s = out->surfaces[0];
  s.width = static_cast<UINT>(w);
  s.height = static_cast<UINT>(h);
  s.pitch = static_cast<size_t>(w) * 4;
  s.bits.resize(s.pitch * static_cast<size_t>(h));
  for (size_t i = 0; i < s.bits.size(); i += 4) {
    s.bits[i + 0] = px[i + 2];
    s.bits[i + 1] = px[i + 1];
    s.bits[i + 2] = px[i + 0];
    s.bits[i + 3] = alpha ? px[i + 3] : 0xFF;
  }
  stbi_image_free(px);
  return true;
}

void Put16(std::vector<uint8_t>& v, unsigned x) { v.push_back(x & 0xFF); v.push_back((x >> 8) & 0xFF); }
void Put32(std::vector<uint8_t>& v, uint32_t x) { for (int i = 0; i < 4; ++i) v.push_back((x >> (8 * i)) & 0xFF); }

uint8_t Byte(float f) { return static_cast<uint8_t>(std::lrint(std::clamp(f, 0.0f, 1.0f) * 255.0f)); }

bool EncodeBmp(const RgbaImage& img, bool alpha, std::vector<uint8_t>* out) {
  const unsigned bpp = alpha ? 4 : 3;
  const size_t rowBytes = (static_cast<size_t>(img.width) * bpp + 3) & ~size_t(3);
  const size_t dataBytes = rowBytes * img.height;
  out->clear();
  out->reserve(54 + dataBytes);
  out->push_back('B');
  out->push_back('M');
  Put32(*out, static_cast<uint32_t>(54 + dataBytes));
  Put32(*out, 0);
  Put32(*out, 54);
  Put32(*out, 40);
  Put32(*out, img.width);
  Put32(*out, img.height);  // positive: bottom-up rows
  Put16(*out, 1);
  Put16(*out, bpp * 8);
  Put32(*out, 0);  // BI_RGB
  Put32(*out, static_cast<uint32_t>(dataBytes));
  Put32(*out, 2835);
  Put32(*out, 2835);
  Put32(*out, 0);
  Put32(*out, 0);
  for (UINT y = img.height; y-- > 0;) {
    const size_t start = out->size();
    for (UINT x = 0; x < img.width; ++x) {
      const float* p = img.At(x, y);
      out->push_back(Byte(p[2]));
      out->push_back(Byte(p[1]));
      out->push_back(Byte(p[0]));
      if (alpha) out->push_back(Byte(p[3]));
    }
    out->resize(start + rowBytes, 0);
  }
  return true;
}

bool EncodeTga(const RgbaImage& img, bool alpha, std::vector<uint8_t>* out) {
  out->assign(18, 0);
  (*out)[2] = 2;  // uncompressed true colour
  (*out)[12] = img.width & 0xFF;
  (*out)[13] = (img.width >> 8) & 0xFF;
  (*out)[14] = img.height & 0xFF;
  (*out)[15] = (img.height >> 8) & 0xFF;
  (*out)[16] = alpha ? 32 : 24;
  (*out)[17] = static_cast<uint8_t>(0x20 | (alpha ? 8 : 0));  // top-left origin
  for (UINT y = 0; y < img.height; ++y)
    for (UINT x = 0; x < img.width; ++x) {
      const float* p = img.At(x, y);
      out->push_back(Byte(p[2]));
      out->push_back(Byte(p[1]));
      out->push_back(Byte(p[0]));
      if (alpha) out->push_back(Byte(p[3]));
    }
  return true;
}

// ---------------------------------------------------------------------------
// DDS
// ---------------------------------------------------------------------------

constexpr uint32_t kDdsMagic = 0x20534444;  // "DDS "
constexpr uint32_t DDSD_MIPMAPCOUNT = 0x20000, DDSD_DEPTH = 0x800000;
constexpr uint32_t DDPF_ALPHAPIXELS = 0x1, DDPF_ALPHA = 0x2, DDPF_FOURCC = 0x4, DDPF_PALETTEINDEXED8 = 0x20,
                   DDPF_RGB = 0x40, DDPF_LUMINANCE = 0x20000, DDPF_BUMPLUMINANCE = 0x40000, DDPF_BUMPDUDV = 0x80000;
constexpr uint32_t DDSCAPS_COMPLEX = 0x8, DDSCAPS_TEXTURE = 0x1000, DDSCAPS_MIPMAP = 0x400000;
constexpr uint32_t DDSCAPS2_CUBEMAP = 0x200, DDSCAPS2_ALLFACES = 0xFC00, DDSCAPS2_VOLUME = 0x200000;

struct MaskFormat {
  uint32_t flags, bits, r, g, b, a;
  D3DFORMAT fmt;
};

const MaskFormat kMaskFormats[] = {
    {DDPF_RGB, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, D3DFMT_A8R8G8B8},
    {DDPF_RGB, 32, 0xFF0000, 0xFF00, 0xFF, 0, D3DFMT_X8R8G8B8},
    {DDPF_RGB, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, D3DFMT_A8B8G8R8},
    {DDPF_RGB, 32, 0xFF, 0xFF00, 0xFF0000, 0, D3DFMT_X8B8G8R8},
    {DDPF_RGB, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, D3DFMT_A2R10G10B10},
    {DDPF_RGB, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, D3DFMT_A2B10G10R10},
    {DDPF_RGB, 32, 0xFFFF, 0xFFFF0000, 0, 0, D3DFMT_G16R16},
    {DDPF_RGB, 24, 0xFF0000, 0xFF00, 0xFF, 0, D3DFMT_R8G8B8},
    {DDPF_RGB, 16, 0xF800, 0x7E0, 0x1F, 0, D3DFMT_R5G6B5},
    {DDPF_RGB, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, D3DFMT_A1R5G5B5},
    {DDPF_RGB, 16, 0x7C00, 0x3E0, 0x1F, 0, D3DFMT_X1R5G5B5},
    {DDPF_RGB, 16, 0xF00, 0xF0, 0xF, 0xF000, D3DFMT_A4R4G4B4},
    {DDPF_RGB, 16, 0xF00, 0xF0, 0xF, 0, D3DFMT_X4R4G4B4},
    {DDPF_RGB, 16, 0xE0, 0x1C, 0x3, 0xFF00, D3DFMT_A8R3G3B2},
    {DDPF_RGB, 8, 0xE0, 0x1C, 0x3, 0, D3DFMT_R3G3B2},
    {DDPF_LUMINANCE, 8, 0xFF, 0, 0, 0, D3DFMT_L8},
    {DDPF_LUMINANCE, 16, 0xFFFF, 0, 0, 0, D3DFMT_L16},
    {DDPF_LUMINANCE, 16, 0xFF, 0, 0, 0xFF00, D3DFMT_A8L8},
    {DDPF_LUMINANCE, 8, 0xF, 0, 0, 0xF0, D3DFMT_A4L4},
    {DDPF_ALPHA, 8, 0, 0, 0, 0xFF, D3DFMT_A8},
    {DDPF_BUMPDUDV, 16, 0xFF, 0xFF00, 0, 0, D3DFMT_V8U8},
    {DDPF_BUMPDUDV, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, D3DFMT_Q8W8V8U8},
    {DDPF_BUMPDUDV, 32, 0xFFFF, 0xFFFF0000, 0, 0, D3DFMT_V16U16},
    {DDPF_BUMPLUMINANCE, 16, 0x1F, 0x3E0, 0xFC00, 0, D3DFMT_L6V5U5},
    {DDPF_BUMPLUMINANCE, 32, 0xFF, 0xFF00, 0xFF0000, 0, D3DFMT_X8L8V8U8},
};

D3DFORMAT DdsFormat(const uint8_t* pf) {
  const uint32_t flags = Le32(pf + 4), fourcc = Le32(pf + 8), bits = Le32(pf + 12);
  const uint32_t r = Le32(pf + 16), g = Le32(pf + 20), b = Le32(pf + 24), a = Le32(pf + 28);
  if (flags & DDPF_FOURCC) {
    D3DFORMAT f = D3DFMT_UNKNOWN;
    return FormatFromValue(fourcc, &f) && f != D3DFMT_P8 && f != D3DFMT_A8P8 ? f : D3DFMT_UNKNOWN;
  }
  if (flags & DDPF_PALETTEINDEXED8) return bits == 8 ? D3DFMT_P8 : D3DFMT_UNKNOWN;
  for (const auto& m : kMaskFormats) {
    if (!(flags & m.flags) || bits != m.bits) continue;
    const uint32_t alpha = (flags & (DDPF_ALPHAPIXELS | DDPF_ALPHA)) ? a : 0;
    if (r == m.r && g == m.g && (m.flags == DDPF_LUMINANCE || m.flags == DDPF_ALPHA || b == m.b) && alpha == m.a)
      return m.fmt;
  }
  return D3DFMT_UNKNOWN;
}

bool DecodeDds(const uint8_t* data, size_t size, bool headerOnly, ImageFile* out, std::string* error) {
  if (size < 128) return Fail(error, "DDS: header truncated");
  const uint8_t* h = data + 4;
  if (Le32(h) != 124 || Le32(h + 72) != 32) return Fail(error, "DDS: bad header size");
  const uint32_t flags = Le32(h + 4);
  const UINT height = Le32(h + 8), width = Le32(h + 12);
  UINT depth = (flags & DDSD_DEPTH) ? Le32(h + 20) : 1;
  UINT mips = (flags & DDSD_MIPMAPCOUNT) ? Le32(h + 24) : 1;
  const uint32_t caps2 = Le32(h + 108);
  if (width == 0 || height == 0 || width > kMaxImageDimension || height > kMaxImageDimension)
    return Fail(error, "DDS: size " + std::to_string(width) + " x " + std::to_string(height) + " out of range");
  if (static_cast<uint64_t>(width) * height > kMaxImagePixels) return Fail(error, "DDS: image too large");
  const bool volume = (caps2 & DDSCAPS2_VOLUME) && depth > 1;
  if (!volume) depth = 1;
  if (depth == 0 || depth > 2048) return Fail(error, "DDS: depth out of range");
  if (mips == 0) mips = 1;
  const UINT full = FullMipCount(width, height, depth);
  if (mips > full) return Fail(error, "DDS: " + std::to_string(mips) + " mip levels for a " + std::to_string(width) + " x " +
                                          std::to_string(height) + " image");
  const bool cube = (caps2 & DDSCAPS2_CUBEMAP) != 0;
  if (cube && (caps2 & DDSCAPS2_ALLFACES) != DDSCAPS2_ALLFACES) return Fail(error, "DDS: cube map without all six faces");
  if (cube && width != height) return Fail(error, "DDS: cube faces are not square");
  const D3DFORMAT fmt = DdsFormat(h + 72);
  if (fmt == D3DFMT_UNKNOWN) return Fail(error, "DDS: unsupported pixel format");

  out->info.Width = width;
  out->info.Height = height;
  out->info.Depth = depth;
  out->info.MipLevels = mips;
  out->info.Format = fmt;
  out->info.ResourceType = cube ? D3DRTYPE_CUBETEXTURE : volume ? D3DRTYPE_VOLUMETEXTURE : D3DRTYPE_TEXTURE;
  out->info.ImageFileFormat = D3DXIFF_DDS;
  out->dataFormat = fmt;
  out->faces = cube ? 6 : 1;
  out->levels = mips;

  size_t pos = 128;
  if (fmt == D3DFMT_P8) {
    if (size - pos < 1024) return Fail(error, "DDS: palette truncated");
    out->palette.assign(data + pos, data + pos + 1024);
    pos += 1024;
  }
  // Every surface must lie inside the file.
  size_t need = 0;
  for (UINT f = 0; f < out->faces; ++f)
    for (UINT l = 0; l < mips; ++l) {
      const UINT w = std::max(1u, width >> l), hh = std::max(1u, height >> l), d = std::max(1u, depth >> l);
      const size_t bytes = SurfaceBytes(fmt, w, hh);
      if (bytes == 0) return Fail(error, "DDS: surface size out of range");
      need += bytes * d;
      if (need > size) break;
    }
  if (need > size - pos)
    return Fail(error, "DDS: data truncated (" + std::to_string(size - pos) + " of " + std::to_string(need) + " bytes)");
  if (headerOnly) return true;
  out->surfaces.clear();
  out->surfaces.reserve(out->faces * mips);
  for (UINT f = 0; f < out->faces; ++f)
    for (UINT l = 0; l < mips; ++l) {
      ImageSurface s;
      s.width = std::max(1u, width >> l);
      s.height = std::max(1u, height >> l);
      s.depth = std::max(1u, depth >> l);
      s.pitch = RowPitch(fmt, s.width);
      const size_t bytes = SurfaceBytes(fmt, s.width, s.height) * s.depth;
      s.bits.assign(data + pos, data + pos + bytes);
      pos += bytes;
      out->surfaces.push_back(std::move(s));
    }
  return true;
}

void DdsPixelFormat(D3DFORMAT fmt, std::vector<uint8_t>& v) {
  Put32(v, 32);
  if (IsCompressed(fmt) || fmt == D3DFMT_R16F || fmt == D3DFMT_G16R16F || fmt == D3DFMT_A16B16G16R16F ||
      fmt == D3DFMT_R32F || fmt == D3DFMT_G32R32F || fmt == D3DFMT_A32B32G32R32F || fmt == D3DFMT_A16B16G16R16) {
    Put32(v, DDPF_FOURCC);
    Put32(v, static_cast<uint32_t>(fmt));
    for (int i = 0; i < 5; ++i) Put32(v, 0);
    return;
  }
  for (const auto& m : kMaskFormats)
    if (m.fmt == fmt) {
      Put32(v, m.flags | (m.a && m.flags != DDPF_ALPHA ? DDPF_ALPHAPIXELS : 0));
      Put32(v, 0);
      Put32(v, m.bits);
      Put32(v, m.r);
      Put32(v, m.g);
      Put32(v, m.b);
      Put32(v, m.a);
      return;
    }
  Put32(v, DDPF_FOURCC);
  Put32(v, static_cast<uint32_t>(fmt));
  for (int i = 0; i < 5; ++i) Put32(v, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

HRESULT DecodeImage(const void* data, size_t size, bool headerOnly, ImageFile* out, std::string* error) {
  *out = ImageFile{};
  const auto* p = static_cast<const uint8_t*>(data);
  bool ok = false;
  std::string why;
  if (!p || size < 4) {
    why = "image data missing or too short";
  } else if (Le32(p) == kDdsMagic) {
    ok = DecodeDds(p, size, headerOnly, out, &why);
  } else if (size >= 8 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0) {
    ok = DecodePng(p, size, headerOnly, out, &why);
  } else if (p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) {
    ok = DecodeJpeg(p, size, headerOnly, out, &why);
  } else if (p[0] == 'B' && p[1] == 'M') {
    ok = DecodeStb(p, size, D3DXIFF_BMP, headerOnly, out, &why);
  } else {
    // TGA has no signature: its header must make sense to the decoder.
    ok = DecodeStb(p, size, D3DXIFF_TGA, headerOnly, out, &why);
    if (!ok) why = "not a BMP, DDS, JPEG, PNG or TGA image";
  }
  if (error) *error = why;
  return ok ? S_OK : D3DXERR_INVALIDDATA;
}

bool SurfaceToRgba(const ImageFile& img, UINT face, UINT level, RgbaImage* out) {
  if (face >= img.faces || level >= img.levels || face * img.levels + level >= img.surfaces.size()) return false;
  const ImageSurface& s = img.Surface(face, level);
  if (s.bits.size() < SurfaceBytes(img.dataFormat, s.width, s.height)) return false;
  return ReadSurface(s.bits.data(), s.pitch, img.dataFormat, s.width, s.height,
                     img.palette.empty() ? nullptr : img.palette.data(), out);
}

bool EncodeImage(D3DXIMAGE_FILEFORMAT format, const RgbaImage& img, bool alpha, std::vector<uint8_t>* out,
                 std::string* error) {
  if (img.width == 0 || img.height == 0) return Fail(error, "empty image");
  switch (format) {
    case D3DXIFF_BMP: case D3DXIFF_DIB: return EncodeBmp(img, alpha, out);
    case D3DXIFF_JPG: return EncodeJpeg(img, out, error);
    case D3DXIFF_PNG: return EncodePng(img, alpha, out, error);
    case D3DXIFF_TGA:
      if (img.width > 65535 || img.height > 65535) return Fail(error, "TGA: image too large");
      return EncodeTga(img, alpha, out);
    default: return Fail(error, "file format " + std::to_string(format) + " cannot be written");
  }
}

bool EncodeDds(const ImageFile& img, std::vector<uint8_t>* out, std::string* error) {
  if (img.surfaces.empty() || !IsKnownFormat(img.dataFormat) || img.dataFormat == D3DFMT_P8 || img.dataFormat == D3DFMT_A8P8)
    return Fail(error, "DDS: nothing to write in this format");
  const ImageSurface& top = img.surfaces[0];
  out->clear();
  Put32(*out, kDdsMagic);
  Put32(*out, 124);
  Put32(*out, 0x1 | 0x2 | 0x4 | 0x1000 | (img.levels > 1 ? DDSD_MIPMAPCOUNT : 0) | 0x80000);
  Put32(*out, top.height);
  Put32(*out, top.width);
  Put32(*out, static_cast<uint32_t>(SurfaceBytes(img.dataFormat, top.width, top.height)));
  Put32(*out, 0);
  Put32(*out, img.levels);
  for (int i = 0; i < 11; ++i) Put32(*out, 0);
  DdsPixelFormat(img.dataFormat, *out);
  Put32(*out, DDSCAPS_TEXTURE | (img.levels > 1 ? DDSCAPS_MIPMAP | DDSCAPS_COMPLEX : 0) | (img.faces == 6 ? DDSCAPS_COMPLEX : 0));
  Put32(*out, img.faces == 6 ? DDSCAPS2_CUBEMAP | DDSCAPS2_ALLFACES : 0);
  Put32(*out, 0);
  Put32(*out, 0);
  Put32(*out, 0);
  for (const ImageSurface& s : img.surfaces) {
    const size_t row = RowPitch(img.dataFormat, s.width);
    const UINT rows = RowCount(img.dataFormat, s.height);
    for (UINT y = 0; y < rows; ++y) {
      const uint8_t* src = s.bits.data() + s.pitch * y;
      out->insert(out->end(), src, src + row);
    }
  }
  return true;
}

}  // namespace d3dx
