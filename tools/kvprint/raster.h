// Rasters of 2-bit pixels as the raster feeder hands them to the library and
// as the print preview compares them: the built-in test chart, PNG planes,
// the reference file that records what was fed, and PNG writing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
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

// The test chart one line at a time, so a feeder holds a line and not the
// image: the same pixels MakeTestChart returns (which is built from it).
class TestChartLines {
 public:
  TestChartLines(uint32_t width, uint32_t height, uint32_t colors);
  // line y -> out[plane * width + x] for every plane (colors x width bytes).
  void Line(uint32_t y, uint8_t* out) const;

 private:
  uint32_t width_, height_, colors_;
  uint32_t sectionHeight_, framePlane_, blankFirst_, blankLast_;
};

// Grey value 0..255 -> dot size: white 0, black 3, evenly in between.
uint8_t GreyToDotSize(uint8_t grey);
// path -> *plane = one PNG's pixels as dot sizes (any PNG colour type; colour
// is taken as its luminance, alpha over white) -> false with *error.
bool LoadPngPlane(const std::string& path, uint32_t* width, uint32_t* height,
                  std::vector<uint8_t>* plane, std::string* error);

// One PNG's rows as dot sizes, read one at a time with LoadPngPlane's
// conversion. Interlaced files come in passes over the whole image: those
// are read whole at Open (one byte per pixel), and Streamed() says so.
class PngPlaneRows {
 public:
  PngPlaneRows();
  ~PngPlaneRows();
  PngPlaneRows(const PngPlaneRows&) = delete;
  PngPlaneRows& operator=(const PngPlaneRows&) = delete;

  // path -> header read, width and height known; false with *error.
  bool Open(const std::string& path, std::string* error);
  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  bool Streamed() const { return whole_.empty(); }
  // The next row -> out[0..Width()); false with *error (damaged data).
  bool NextRow(uint8_t* out, std::string* error);

 private:
  void Close();
  std::string path_;
  void* png_ = nullptr;   // png_structp
  void* info_ = nullptr;  // png_infop
  FILE* file_ = nullptr;
  uint32_t width_ = 0, height_ = 0, row_ = 0;
  bool withAlpha_ = false;      // rows of grey and alpha, put over white here
  std::vector<uint8_t> grey_;   // one converted row
  std::vector<uint8_t> whole_;  // the plane, when it is read whole
  std::string message_;         // libpng's last error
};

// The raster a feeder sends, one line of every plane at a time, in order:
// the test chart or one PNG per plane.
class RasterLines {
 public:
  void OpenChart(uint32_t xdpi, uint32_t ydpi, uint32_t width, uint32_t height, uint32_t colors);
  // paths = one PNG per plane, all of one size -> false with *error.
  bool OpenPngs(const std::vector<std::string>& paths, uint32_t xdpi, uint32_t ydpi,
                std::string* error);
  uint32_t xdpi = 0, ydpi = 0, width = 0, height = 0, colors = 0;
  // The next line (0, 1, ...) -> out[plane * width + x]; false with *error.
  bool Next(uint8_t* out, std::string* error);
  uint32_t NextLine() const { return next_; }
  // Planes read whole (see PngPlaneRows), for a note to the user.
  uint32_t WholePlanes() const;

 private:
  std::unique_ptr<TestChartLines> chart_;
  std::vector<std::unique_ptr<PngPlaneRows>> pngs_;
  uint32_t next_ = 0;
};

// Bytes of one plane line: 2-bit pixels, four per byte, first pixel in the
// two highest bits; or 1-bit pixels (set where the dot size is not 0).
uint32_t LineBytes(uint32_t width, uint32_t bits);
// raster plane/line -> out (LineBytes bytes) packed at bits 1 or 2.
void PackLine(const Raster& r, uint32_t plane, uint32_t line, uint32_t bits, uint8_t* out);
// dots[0..width) -> out (LineBytes bytes) packed at bits 1 or 2.
void PackDots(const uint8_t* dots, uint32_t width, uint32_t bits, uint8_t* out);

// Reference file: "KVREF1" header with the resolution, size and planes,
// then every plane line packed at 2 bits. -> false with *error.
bool WriteReference(const std::string& path, const Raster& r, std::string* error);
bool ReadReference(const std::string& path, Raster* r, std::string* error);
// Only the header: r's resolution and size, no pixels -> false with *error.
bool ReadReferenceHeader(const std::string& path, Raster* r, std::string* error);

// The same file written as the lines come, each plane line at its place, so
// nothing but one line is held. Open sizes the file; every plane line must
// be written once before Close.
class ReferenceWriter {
 public:
  ReferenceWriter() = default;
  ~ReferenceWriter();
  ReferenceWriter(const ReferenceWriter&) = delete;
  ReferenceWriter& operator=(const ReferenceWriter&) = delete;

  bool Open(const std::string& path, uint32_t xdpi, uint32_t ydpi, uint32_t width,
            uint32_t height, uint32_t colors, std::string* error);
  bool IsOpen() const { return fd_ >= 0; }
  // dots[0..width) of plane line (plane, line) -> written; false with *error.
  bool WriteLine(uint32_t plane, uint32_t line, const uint8_t* dots, std::string* error);
  bool Close(std::string* error);

 private:
  std::string path_;
  int fd_ = -1;
  uint32_t width_ = 0, height_ = 0;
  std::vector<uint8_t> packed_;
};

// rgb = width x height x 3 bytes -> an 8-bit RGB PNG at path; false with *error.
bool WriteRgbPng(const std::string& path, uint32_t width, uint32_t height,
                 const std::vector<uint8_t>& rgb, std::string* error);
