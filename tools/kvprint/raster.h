// Rasters of 2-bit pixels as the raster feeder hands them to the library and
// as the print preview compares them: the built-in test chart, PNG planes,
// the reference file that records what was fed, and PNG writing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One job's image: colours planes (Y, M, C K, LC, LM order) of height lines
// of width pixels, each pixel a dot size 0..3.
struct Raster {
  uint32_t xdpi = 0, ydpi = 0;
  uint32_t width = 0, height = 0, colors = 0;
  std::vector<uint8_t> px;  // [plane][line][pixel]

  void Resize(uint32_t w, uint32_t h, uint32_t c) {
    width = w;
    height = h;
    colors = c;
    px.assign(size_t(w) * h * c, 0);
  }
  size_t At(uint32_t plane, uint32_t line, uint32_t x) const {
    return (size_t(plane) * height + line) * width + x;
  }
  uint8_t Get(uint32_t plane, uint32_t line, uint32_t x) const { return px[At(plane, line, x)]; }
};

// The test chart, width x height pixels, colors planes (1..6): per plane a
// band of dot-size steps 0..3 over fine vertical and horizontal lines, a
// blank band across all planes, text-like marks in every plane, and a frame
// line at the top and bottom of the chart (so the first line carries ink).
Raster MakeTestChart(uint32_t xdpi, uint32_t ydpi, uint32_t width, uint32_t height,
                     uint32_t colors);
// Lines [first, last) of the chart's blank band.
void TestChartBlankBand(uint32_t height, uint32_t colors, uint32_t* first, uint32_t* last);

// Grey value 0..255 -> dot size: white 0, black 3, evenly in between.
uint8_t GreyToDotSize(uint8_t grey);
// path -> *plane = one PNG's pixels as dot sizes (any PNG colour type; colour
// is taken as its luminance, alpha over white) -> false with *error.
bool LoadPngPlane(const std::string& path, uint32_t* width, uint32_t* height,
                  std::vector<uint8_t>* plane, std::string* error);

// Bytes of one plane line: 2-bit pixels, four per byte, first pixel in the
// two highest bits; or 1-bit pixels (set where the dot size is not 0).
uint32_t LineBytes(uint32_t width, uint32_t bits);
// raster plane/line -> out (LineBytes bytes) packed at bits 1 or 2.
void PackLine(const Raster& r, uint32_t plane, uint32_t line, uint32_t bits, uint8_t* out);

// Reference file: "KVREF1" header with the resolution, size and planes,
// then every plane line packed at 2 bits. -> false with *error.
bool WriteReference(const std::string& path, const Raster& r, std::string* error);
bool ReadReference(const std::string& path, Raster* r, std::string* error);

// rgb = width x height x 3 bytes -> an 8-bit RGB PNG at path; false with *error.
bool WriteRgbPng(const std::string& path, uint32_t width, uint32_t height,
                 const std::vector<uint8_t>& rgb, std::string* error);
