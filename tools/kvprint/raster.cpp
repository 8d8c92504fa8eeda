#include "raster.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace {

// 4x4 ordered-dither thresholds 0..15: spreads a density evenly over a patch.
constexpr uint8_t kBayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

uint32_t Hash(uint32_t a, uint32_t b) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  return h ^ (h >> 13);
}

uint32_t SectionHeight(uint32_t height, uint32_t colors) {
  uint32_t hs = height / (colors + 2);
  return hs == 0 ? 1 : hs;
}

// Dot-size steps 0..3 from left to right, each filling from sparse to solid.
uint8_t RampPixel(uint32_t x, uint32_t y, uint32_t width) {
  uint32_t step = x * 4 / width;
  uint32_t stepWidth = (width + 3) / 4;
  uint32_t pos = x - step * width / 4;
  uint32_t density = pos * 17 / (stepWidth == 0 ? 1 : stepWidth);  // 0..16
  return kBayer4[y & 3][x & 3] < density ? uint8_t(step) : 0;
}

// Single-pixel vertical lines, thin horizontal lines, isolated dots.
uint8_t FineLinePixel(uint32_t x, uint32_t y) {
  if (x % 8 == 0) return 3;
  if (y % 4 == 0) return 2;
  if (x % 8 == 4 && y % 4 == 2) return 1;
  return 0;
}

// Glyph-like cells: a 5x7 pattern per 8x10 cell, one plane per cell.
bool MarkPixel(uint32_t x, uint32_t y, uint32_t colors, uint32_t* plane) {
  uint32_t cx = x / 8, cy = y / 10, gx = x % 8, gy = y % 10;
  *plane = (cx + cy) % colors;
  if (gx < 1 || gx > 5 || gy < 1 || gy > 7) return false;
  uint32_t bits = Hash(cx, cy);
  return ((bits >> ((gy - 1) * 5 + (gx - 1)) % 32) & 1) != 0 || gx == 1;
}

}  // namespace

void TestChartBlankBand(uint32_t height, uint32_t colors, uint32_t* first, uint32_t* last) {
  uint32_t hs = SectionHeight(height, colors);
  *first = colors * hs < height ? colors * hs : height;
  *last = (colors + 1) * hs < height ? (colors + 1) * hs : height;
  if (*last == height && height > 0 && *first < height) *last = height - 1;  // keep the frame
}

Raster MakeTestChart(uint32_t xdpi, uint32_t ydpi, uint32_t width, uint32_t height,
                     uint32_t colors) {
  Raster r;
  r.xdpi = xdpi;
  r.ydpi = ydpi;
  r.Resize(width, height, colors);
  if (width == 0 || height == 0 || colors == 0) return r;
  const uint32_t hs = SectionHeight(height, colors);
  const uint32_t framePlane = colors >= 4 ? 3 : colors - 1;  // K when there is one
  uint32_t blankFirst = 0, blankLast = 0;
  TestChartBlankBand(height, colors, &blankFirst, &blankLast);
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t section = y / hs;
    const uint32_t yin = y - section * hs;
    for (uint32_t x = 0; x < width; ++x) {
      if (y == 0 || y == height - 1) {
        r.px[r.At(framePlane, y, x)] = 3;
        continue;
      }
      if (y >= blankFirst && y < blankLast) continue;
      if (section < colors) {
        r.px[r.At(section, y, x)] = yin < hs / 2 ? RampPixel(x, y, width) : FineLinePixel(x, y);
      } else {
        uint32_t plane = 0;
        if (MarkPixel(x, y, colors, &plane)) r.px[r.At(plane, y, x)] = 3 - (x / 8) % 2;
      }
    }
  }
  return r;
}

uint8_t GreyToDotSize(uint8_t grey) { return uint8_t((255 - grey) * 4 / 256); }

bool LoadPngPlane(const std::string& path, uint32_t* width, uint32_t* height,
                  std::vector<uint8_t>* plane, std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    *error = path + ": " + image.message;
    return false;
  }
  image.format = PNG_FORMAT_GRAY;  // libpng composes alpha over the background
  std::vector<uint8_t> grey(PNG_IMAGE_SIZE(image));
  png_color background = {255, 255, 255};
  if (!png_image_finish_read(&image, &background, grey.data(), 0, nullptr)) {
    *error = path + ": " + image.message;
    png_image_free(&image);
    return false;
  }
  *width = image.width;
  *height = image.height;
  plane->resize(grey.size());
  for (size_t i = 0; i < grey.size(); ++i) (*plane)[i] = GreyToDotSize(grey[i]);
  return true;
}

uint32_t LineBytes(uint32_t width, uint32_t bits) {
  return bits == 1 ? (width + 7) / 8 : (width + 3) / 4;
}

void PackLine(const Raster& r, uint32_t plane, uint32_t line, uint32_t bits, uint8_t* out) {
  std::memset(out, 0, LineBytes(r.width, bits));
  const uint8_t* row = r.px.data() + r.At(plane, line, 0);
  for (uint32_t x = 0; x < r.width; ++x) {
    if (bits == 1) {
      if (row[x] != 0) out[x / 8] |= uint8_t(0x80 >> (x % 8));
    } else {
      out[x / 4] |= uint8_t((row[x] & 3) << (6 - 2 * (x % 4)));
    }
  }
}

namespace {

constexpr char kRefMagic[8] = {'K', 'V', 'R', 'E', 'F', '1', '\n', '\0'};

struct RefHeader {
  char magic[8];
  uint32_t xdpi, ydpi, width, height, colors, reserved;
};
static_assert(sizeof(RefHeader) == 32);

// A reference larger than this is not a chart anyone prints through a test.
constexpr uint64_t kMaxRefPixels = uint64_t(1) << 32;

}  // namespace

bool WriteReference(const std::string& path, const Raster& r, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    *error = path + ": cannot be written";
    return false;
  }
  RefHeader h{};
  std::memcpy(h.magic, kRefMagic, sizeof kRefMagic);
  h.xdpi = r.xdpi;
  h.ydpi = r.ydpi;
  h.width = r.width;
  h.height = r.height;
  h.colors = r.colors;
  out.write(reinterpret_cast<const char*>(&h), sizeof h);
  std::vector<uint8_t> line(LineBytes(r.width, 2));
  for (uint32_t c = 0; c < r.colors; ++c)
    for (uint32_t y = 0; y < r.height; ++y) {
      PackLine(r, c, y, 2, line.data());
      out.write(reinterpret_cast<const char*>(line.data()), std::streamsize(line.size()));
    }
  if (!out.flush()) {
    *error = path + ": write failed";
    return false;
  }
  return true;
}

bool ReadReference(const std::string& path, Raster* r, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  RefHeader h{};
  if (!in || !in.read(reinterpret_cast<char*>(&h), sizeof h) ||
      std::memcmp(h.magic, kRefMagic, sizeof kRefMagic) != 0) {
    *error = path + ": not a reference raster";
    return false;
  }
  if (h.colors == 0 || h.colors > 6 || uint64_t(h.width) * h.height * h.colors > kMaxRefPixels) {
    *error = path + ": implausible size";
    return false;
  }
  r->xdpi = h.xdpi;
  r->ydpi = h.ydpi;
  r->Resize(h.width, h.height, h.colors);
  std::vector<uint8_t> line(LineBytes(h.width, 2));
  for (uint32_t c = 0; c < h.colors; ++c)
    for (uint32_t y = 0; y < h.height; ++y) {
      if (!in.read(reinterpret_cast<char*>(line.data()), std::streamsize(line.size()))) {
        *error = path + ": cut off";
        return false;
      }
      uint8_t* row = r->px.data() + r->At(c, y, 0);
      for (uint32_t x = 0; x < h.width; ++x) row[x] = (line[x / 4] >> (6 - 2 * (x % 4))) & 3;
    }
  return true;
}

bool WriteRgbPng(const std::string& path, uint32_t width, uint32_t height,
                 const std::vector<uint8_t>& rgb, std::string* error) {
  if (rgb.size() < size_t(width) * height * 3) {
    *error = path + ": image buffer too small";
    return false;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) {
    *error = path + ": " + image.message;
    return false;
  }
  return true;
}
