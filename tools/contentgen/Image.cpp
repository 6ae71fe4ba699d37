/*
 * Turns float RGBA images into complete files held in strings: JPEG through libjpeg, and TGA, BMP,
 * ICO and PNG written byte by byte. Colours stay floats while images are filled, sampled and
 * resized. Every encoder converts channels through ToByte, which clamps to 0..1 and rounds.
 * Little-endian helpers serve the Windows formats, while big-endian fields, CRC-32 and Adler-32
 * serve PNG. WriteFile puts any of the strings on disk through a temporary file.
 */
#include "Image.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace content {

namespace {

uint8_t ToByte(float v) {
  // Clamping lets painting overshoot: 1.3 and -0.2 become 255 and 0, and 0.5 rounds to 128.
  v = std::clamp(v, 0.0f, 1.0f);
  return static_cast<uint8_t>(std::lround(v * 255.0f));
}

void Put16(std::string& s, uint32_t v) {
  // Low byte first; any bits above 16 are dropped.
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

}  // namespace

Color Lerp(const Color& a, const Color& b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}
// Scaling and adding keep the first colour's alpha, whereas the product of two colours multiplies
// alpha too.
Color operator*(const Color& c, float k) { return {c.r * k, c.g * k, c.b * k, c.a}; }
Color operator+(const Color& a, const Color& b) { return {a.r + b.r, a.g + b.g, a.b + b.b, a.a}; }
Color operator*(const Color& a, const Color& b) { return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; }

Color Ramp(const std::vector<std::pair<float, Color>>& stops, float t) {
  // stops must not be empty; a t outside the stops takes the nearer end's colour. Stops (0, black)
  // and (1, white) at t = 0.25 give quarter grey.
  if (t <= stops.front().first) return stops.front().second;
  for (size_t i = 1; i < stops.size(); ++i) {
    if (t <= stops[i].first) {
      const float span = stops[i].first - stops[i - 1].first;
      // Two stops at one position give span 0 and take the later colour, a hard step.
      return Lerp(stops[i - 1].second, stops[i].second, span > 0 ? (t - stops[i - 1].first) / span : 1.0f);
    }
  }
  return stops.back().second;
}

Image::Image(int width, int height, Color fill)
    : m_nWidth(width), m_nHeight(height), m_Pixels(static_cast<size_t>(width) * height, fill) {}

Color Image::Sample(float u, float v, bool wrap) const {
  // Pixel centres sit at (i + 0.5) / n: width 4 and u = 0.5 give x = 1.5, blending columns 1 and 2
  // equally.
  float x = u * m_nWidth - 0.5f, y = v * m_nHeight - 0.5f;
  const float fx = std::floor(x), fy = std::floor(y);
  const float tx = x - fx, ty = y - fy;
  auto index = [&](int i, int n) {
    // The double modulo keeps negatives in range: i = -1 with n = 4 gives 3.
    if (wrap) return ((i % n) + n) % n;
    return std::clamp(i, 0, n - 1);
  };
  const int x0 = index(static_cast<int>(fx), m_nWidth), x1 = index(static_cast<int>(fx) + 1, m_nWidth);
  const int y0 = index(static_cast<int>(fy), m_nHeight), y1 = index(static_cast<int>(fy) + 1, m_nHeight);
  return Lerp(Lerp(At(x0, y0), At(x1, y0), tx), Lerp(At(x0, y1), At(x1, y1), tx), ty);
}

Image Image::Resized(int width, int height) const {
  Image out(width, height);
  for (int y = 0; y < height; ++y) {
    // Going from 10 rows to 4 gives source blocks 0-2, 2-5, 5-7 and 7-10; the max keeps at least
    // one source row when the output is taller.
    const int y0 = y * m_nHeight / height, y1 = std::max(y0 + 1, (y + 1) * m_nHeight / height);
    for (int x = 0; x < width; ++x) {
      const int x0 = x * m_nWidth / width, x1 = std::max(x0 + 1, (x + 1) * m_nWidth / width);
      Color sum{0, 0, 0, 0};
      for (int j = y0; j < y1; ++j)
        for (int i = x0; i < x1; ++i) {
          const Color& c = At(i, j);
          sum.r += c.r, sum.g += c.g, sum.b += c.b, sum.a += c.a;
        }
      // Dividing by the block's own count keeps uneven blocks an average.
      const float n = static_cast<float>((x1 - x0) * (y1 - y0));
      out.At(x, y) = {sum.r / n, sum.g / n, sum.b / n, sum.a / n};
    }
  }
  return out;
}

std::string EncodeJpeg(const Image& image, int quality) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  // libjpeg's standard error manager ends the program on an error rather than returning here.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates buffer and sets size once compression finishes; the bytes are copied out
  // before it is freed.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(image.Width());
  cinfo.image_height = static_cast<JDIMENSION>(image.Height());
  // Three components, so alpha is dropped.
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // TRUE keeps the quantisation tables within baseline limits.
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(image.Width()) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = static_cast<int>(cinfo.next_scanline);
    for (int x = 0; x < image.Width(); ++x) {
      const Color& c = image.At(x, y);
      row[x * 3 + 0] = ToByte(c.r);
      row[x * 3 + 1] = ToByte(c.g);
      row[x * 3 + 2] = ToByte(c.b);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

std::string EncodeTga(const Image& image, bool alpha) {
  std::string s;
  s.push_back(0);  // no image id
  s.push_back(0);  // no colour map
  s.push_back(2);  // uncompressed true colour
  // Five zero bytes of colour-map specification, then the x and y origin; width and height are
  // stored in 16 bits.
  s.append(5, '\0');
  Put16(s, 0);
  Put16(s, 0);
  Put16(s, static_cast<uint32_t>(image.Width()));
  Put16(s, static_cast<uint32_t>(image.Height()));
  s.push_back(static_cast<char>(alpha ? 32 : 24));
  // Bit 5 stores rows top first, matching the loop; the low bits give the alpha depth, 8 or 0.
  s.push_back(static_cast<char>(0x20 | (alpha ? 8 : 0)));  // top-left origin
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      const Color& c = image.At(x, y);
      s.push_back(static_cast<char>(ToByte(c.b)));
      s.push_back(static_cast<char>(ToByte(c.g)));
      s.push_back(static_cast<char>(ToByte(c.r)));
      if (alpha) s.push_back(static_cast<char>(ToByte(c.a)));
    }
  return s;
}

std::string EncodeBmp(const Image& image) {
  // Rows pad to 4 bytes: width 5 gives 15 bytes and a pitch of 16.
  const uint32_t pitch = (static_cast<uint32_t>(image.Width()) * 3 + 3) & ~3u;
  const uint32_t dataSize = pitch * static_cast<uint32_t>(image.Height());
  std::string s = "BM";
  // Offset 54 is the 14-byte file header plus the 40-byte info header that follows.
  Put32(s, 54 + dataSize);
  Put32(s, 0);
  Put32(s, 54);
  Put32(s, 40);
  Put32(s, static_cast<uint32_t>(image.Width()));
  // A positive height means the rows are stored bottom first, hence the loop from the last row.
  Put32(s, static_cast<uint32_t>(image.Height()));
  Put16(s, 1);
  Put16(s, 24);
  // No compression, the pixel size, 2835 pixels per metre both ways, and no palette.
  Put32(s, 0);
  Put32(s, dataSize);
  Put32(s, 2835);
  Put32(s, 2835);
  Put32(s, 0);
  Put32(s, 0);
  for (int y = image.Height() - 1; y >= 0; --y) {
    std::string row;
    for (int x = 0; x < image.Width(); ++x) {
      const Color& c = image.At(x, y);
      row.push_back(static_cast<char>(ToByte(c.b)));
      row.push_back(static_cast<char>(ToByte(c.g)));
      row.push_back(static_cast<char>(ToByte(c.r)));
    }
    row.resize(pitch, '\0');
    s += row;
  }
  return s;
}

std::string EncodeIco(const std::vector<Image>& images) {
  std::string header;
  Put16(header, 0);
  Put16(header, 1);
  Put16(header, static_cast<uint32_t>(images.size()));
  std::vector<std::string> bodies;
  for (const Image& img : images) {
    const uint32_t w = static_cast<uint32_t>(img.Width()), h = static_cast<uint32_t>(img.Height());
    // One mask bit per pixel, rows padded to 32 bits: width 16 gives 4 bytes, and width 48 gives
    // 8.
    const uint32_t maskPitch = ((w + 31) / 32) * 4;
    std::string b;
    Put32(b, 40);
    Put32(b, w);
    Put32(b, h * 2);  // colour plus mask
    Put16(b, 1);
    Put16(b, 32);
    Put32(b, 0);
    Put32(b, w * h * 4 + maskPitch * h);
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 0);
    for (int y = static_cast<int>(h) - 1; y >= 0; --y)
      for (uint32_t x = 0; x < w; ++x) {
        const Color& c = img.At(static_cast<int>(x), y);
        b.push_back(static_cast<char>(ToByte(c.b)));
        b.push_back(static_cast<char>(ToByte(c.g)));
        b.push_back(static_cast<char>(ToByte(c.r)));
        b.push_back(static_cast<char>(ToByte(c.a)));
      }
    for (int y = static_cast<int>(h) - 1; y >= 0; --y) {
      std::string row(maskPitch, '\0');
      for (uint32_t x = 0; x < w; ++x)
        if (img.At(static_cast<int>(x), y).a < 0.5f) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
      b += row;
    }
    bodies.push_back(std::move(b));
  }
  // Bodies follow the 6-byte header and a 16-byte entry per image: three images put the first at
  // byte 54.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    // A size of 256 is stored as 0, as are larger sizes.
    header.push_back(static_cast<char>(images[i].Width() >= 256 ? 0 : images[i].Width()));
    header.push_back(static_cast<char>(images[i].Height() >= 256 ? 0 : images[i].Height()));
    header.push_back(0);
    header.push_back(0);
    Put16(header, 1);
    Put16(header, 32);
    Put32(header, static_cast<uint32_t>(bodies[i].size()));
    Put32(header, offset);
    offset += static_cast<uint32_t>(bodies[i].size());
  }
  for (const auto& b : bodies) header += b;
  return header;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  // Written beside and renamed, so an interrupted build never leaves half a file.
  const std::string temp = path + ".part";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !ok) return false;
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

namespace {

uint32_t Crc32(const std::string& bytes, size_t from) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = from; i < bytes.size(); ++i) {
    crc ^= static_cast<uint8_t>(bytes[i]);
    // Reflected CRC-32; 0u - (crc & 1u) is all ones when the low bit is set, choosing the XOR
    // without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutBig32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void PutChunk(std::string& png, const char* type, const std::string& data) {
  PutBig32(png, static_cast<uint32_t>(data.size()));
  // The CRC covers the type and data but not the length.
  const size_t start = png.size();
  png += type;
  png += data;
  PutBig32(png, Crc32(png, start));
}

}  // namespace

std::string EncodePng(const Image& image) {
  std::string raw;
  for (int y = 0; y < image.Height(); ++y) {
    raw.push_back('\0');  // no filter
    for (int x = 0; x < image.Width(); ++x) {
      const Color& c = image.At(x, y);
      for (float v : {c.r, c.g, c.b, c.a}) raw.push_back(static_cast<char>(ToByte(v)));
    }
  }
  // A zlib stream of stored blocks (at most 65535 bytes each) and its Adler-32.
  std::string z = {'\x78', '\x01'};
  // The header 0x78 0x01 passes zlib's check, since 0x7801 is a multiple of 31.
  size_t at = 0;
  // The do-while always gives at least one block; 100000 bytes become blocks of 65535 and 34465,
  // and only the last is marked final by the leading 1.
  do {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    z.push_back(at + n == raw.size() ? '\x01' : '\x00');
    z.push_back(static_cast<char>(n & 0xFF));
    z.push_back(static_cast<char>(n >> 8));
    // The length's one's complement follows it, both low byte first.
    z.push_back(static_cast<char>(~n & 0xFF));
    z.push_back(static_cast<char>((~n >> 8) & 0xFF));
    z.append(raw, at, n);
    at += n;
  } while (at < raw.size());
  // Adler-32 runs over the uncompressed bytes and is written with b in the high half.
  uint32_t a = 1, b = 0;
  for (char ch : raw) {
    a = (a + static_cast<uint8_t>(ch)) % 65521u;
    b = (b + a) % 65521u;
  }
  PutBig32(z, (b << 16) | a);

  std::string png = "\x89PNG\r\n\x1A\n";
  std::string header;
  PutBig32(header, static_cast<uint32_t>(image.Width()));
  PutBig32(header, static_cast<uint32_t>(image.Height()));
  header += std::string{'\x08', '\x06', '\0', '\0', '\0'};  // 8 bits, RGBA, deflate, no filter set, no interlace
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", z);
  // IEND has no data, only its zero length and CRC.
  PutChunk(png, "IEND", "");
  return png;
}

}  // namespace content
