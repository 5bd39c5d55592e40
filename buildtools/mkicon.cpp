// Draws the development icon: a Windows icon file with six images (16, 32, 48, 64, 128 and 256
// pixels square, 32 bits per pixel, each stored as PNG). A publisher replaces it with the
// real artwork through the VH_ICON build setting.
//
// Usage: vh-mkicon OUT.ico

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void put32be(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put16le(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32le(Bytes& out, std::uint32_t v) {
  put16le(out, static_cast<std::uint16_t>(v));
  put16le(out, static_cast<std::uint16_t>(v >> 16));
}

void chunk(Bytes& png, const char* type, const Bytes& data) {
  put32be(png, static_cast<std::uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  put32be(png, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A slate-blue rounded tile with a pale mountain and an amber beacon: readable at 16 pixels.
std::uint32_t pixel(int x, int y, int size) {
  const double u = (x + 0.5) / size, v = (y + 0.5) / size;
  const double r = 0.18, dx = std::max({r - u, u - (1 - r), 0.0}), dy = std::max({r - v, v - (1 - r), 0.0});
  if (dx * dx + dy * dy > r * r) return 0;  // transparent corner
  std::uint32_t red = 38, green = 58, blue = 88;
  const double peak = 0.3 + 1.1 * std::abs(u - 0.45);
  if (v > peak && v < 0.82) red = 214, green = 222, blue = 230;
  const double bx = u - 0.72, by = v - 0.3;
  if (bx * bx + by * by < 0.012) red = 243, green = 156, blue = 18;
  return 0xFF000000u | (blue << 16) | (green << 8) | red;  // little-endian RGBA
}

Bytes png(int size) {
  Bytes raw;
  for (int y = 0; y < size; ++y) {
    raw.push_back(0);  // filter: none
    for (int x = 0; x < size; ++x) {
      std::uint32_t p = pixel(x, y, size);
      for (int i = 0; i < 4; ++i) raw.push_back(static_cast<std::uint8_t>(p >> (8 * i)));
    }
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packedSize);
  compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9);
  packed.resize(packedSize);

  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  put32be(header, static_cast<std::uint32_t>(size));
  put32be(header, static_cast<std::uint32_t>(size));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter set, no interlace
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", {});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vh-mkicon OUT.ico\n");
    return 2;
  }
  const int sizes[] = {16, 32, 48, 64, 128, 256};
  std::vector<Bytes> images;
  for (int s : sizes) images.push_back(png(s));

  Bytes ico;
  put16le(ico, 0);
  put16le(ico, 1);  // icon
  put16le(ico, static_cast<std::uint16_t>(images.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    ico.push_back(static_cast<std::uint8_t>(sizes[i] & 0xFF));  // 256 is written as 0
    ico.push_back(static_cast<std::uint8_t>(sizes[i] & 0xFF));
    ico.push_back(0);  // no palette
    ico.push_back(0);
    put16le(ico, 1);   // planes
    put16le(ico, 32);  // bits per pixel
    put32le(ico, static_cast<std::uint32_t>(images[i].size()));
    put32le(ico, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images) ico.insert(ico.end(), image.begin(), image.end());

  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(ico.data(), 1, ico.size(), f) != ico.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "vh-mkicon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
