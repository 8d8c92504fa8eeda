/*
 * Produces test pages and print planes as dot sizes 0..3, one byte per dot, and packs them into
 * printer lines and reference files. Dots come from the computed chart or from one grey PNG per
 * colour, and either source can be built whole or drawn line by line. RasterLines puts one Next()
 * call over both sources and fills a buffer holding the planes back to back. ReferenceWriter
 * stores such lines, given one plane at a time, in the same layout as WriteReference, so
 * ReadReference reads either result. Readers and writers must be opened first, and rows of a PNG
 * come strictly in order, while chart lines and reference lines may be taken in any order.
 */
#include "raster.h"

#include <errno.h>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace {

// 4x4 ordered-dither thresholds 0..15: spreads a density evenly over a patch.
constexpr uint8_t kBayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Unsigned arithmetic wraps by definition, so a cell gets the same bits on every run and a chart
// can be drawn again for comparison.
uint32_t Hash(uint32_t a, uint32_t b) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  return h ^ (h >> 13);
}

// The page splits into one section per colour, a blank band and a section of marks, hence colors +
// 2: 600 lines in 4 colours give 100 each. The floor of 1 keeps Line() from dividing by zero on
// very short pages.
uint32_t SectionHeight(uint32_t height, uint32_t colors) {
  uint32_t hs = height / (colors + 2);
  return hs == 0 ? 1 : hs;
}

// Dot-size steps 0..3 from left to right, each filling from sparse to solid.
uint8_t RampPixel(uint32_t x, uint32_t y, uint32_t width) {
  // With width 800, x = 300 falls in step 1, at pos 100 of 200, so density is 100 * 17 / 200 = 8
  // and half of the 16 thresholds pass. The factor 17 lets the density reach 16, which beats even
  // threshold 15 and fills the patch solid. Step 0 stays blank, since its dot size is 0. Width
  // must not be zero; Line() returns before that.
  uint32_t step = x * 4 / width;
  uint32_t stepWidth = (width + 3) / 4;
  uint32_t pos = x - step * width / 4;
  uint32_t density = pos * 17 / (stepWidth == 0 ? 1 : stepWidth);  // 0..16
  return kBayer4[y & 3][x & 3] < density ? uint8_t(step) : 0;
}

// Single-pixel vertical lines, thin horizontal lines, isolated dots.
uint8_t FineLinePixel(uint32_t x, uint32_t y) {
  // The order settles crossings: at x = 8, y = 4 the vertical line wins with size 3. The isolated
  // dots sit midway between the lines, so they touch neither.
  if (x % 8 == 0) return 3;
  if (y % 4 == 0) return 2;
  if (x % 8 == 4 && y % 4 == 2) return 1;
  return 0;
}

// Glyph-like cells: a 5x7 pattern per 8x10 cell, one plane per cell.
bool MarkPixel(uint32_t x, uint32_t y, uint32_t colors, uint32_t* plane) {
  uint32_t cx = x / 8, cy = y / 10, gx = x % 8, gy = y % 10;
  *plane = (cx + cy) % colors;
  // The pattern fills columns 1..5 and rows 1..7, so blank margins separate neighbouring cells.
  if (gx < 1 || gx > 5 || gy < 1 || gy > 7) return false;
  uint32_t bits = Hash(cx, cy);
  // The remainder binds tighter than the shift, so it limits the shift count, not the result. The
  // 35 positions outnumber the 32 hash bits: row 7, column 3 has index 32 and reuses bit 0. Column
  // 1 is set regardless of the hash, which gives each cell a solid stem.
  return ((bits >> ((gy - 1) * 5 + (gx - 1)) % 32) & 1) != 0 || gx == 1;
}

}  // namespace

void TestChartBlankBand(uint32_t height, uint32_t colors, uint32_t* first, uint32_t* last) {
  // The band is half open, first included and last not. For 600 lines in 4 colours it is 400..499.
  uint32_t hs = SectionHeight(height, colors);
  *first = colors * hs < height ? colors * hs : height;
  *last = (colors + 1) * hs < height ? (colors + 1) * hs : height;
  if (*last == height && height > 0 && *first < height) *last = height - 1;  // keep the frame
}

TestChartLines::TestChartLines(uint32_t width, uint32_t height, uint32_t colors)
    : width_(width), height_(height), colors_(colors) {
  sectionHeight_ = SectionHeight(height, colors);
  // Three colours give plane 2 and one gives plane 0. Zero colours are handled apart because
  // colors - 1 would wrap around.
  framePlane_ = colors >= 4 ? 3 : (colors == 0 ? 0 : colors - 1);  // K when there is one
  TestChartBlankBand(height, colors, &blankFirst_, &blankLast_);
}

// Draws line y from the dimensions alone, without keeping state between calls. The buffer must
// hold colors * width bytes, plane after plane.
void TestChartLines::Line(uint32_t y, uint8_t* out) const {
  // Clearing comes before the range checks, so a line past the end comes back blank, and the code
  // below needs to set only inked dots.
  std::memset(out, 0, size_t(colors_) * width_);
  if (width_ == 0 || height_ == 0 || colors_ == 0 || y >= height_) return;
  if (y == 0 || y == height_ - 1) {
    std::memset(out + size_t(framePlane_) * width_, 3, width_);
    return;
  }
  if (y >= blankFirst_ && y < blankLast_) return;
  const uint32_t hs = sectionHeight_;
  const uint32_t section = y / hs;
  const uint32_t yin = y - section * hs;
  if (section < colors_) {
    uint8_t* row = out + size_t(section) * width_;
    // The upper half of a colour's section shows the density ramp and the lower half the fine
    // lines. With one-line sections hs / 2 is 0, so only fine lines appear.
    for (uint32_t x = 0; x < width_; ++x)
      row[x] = yin < hs / 2 ? RampPixel(x, y, width_) : FineLinePixel(x, y);
    return;
  }
  for (uint32_t x = 0; x < width_; ++x) {
    uint32_t plane = 0;
    // Cells in even columns use dot size 3 and those in odd columns size 2.
    if (MarkPixel(x, y, colors_, &plane)) out[size_t(plane) * width_ + x] = uint8_t(3 - (x / 8) % 2);
  }
}

// Draws through TestChartLines, as RasterLines does, so the whole chart and the streamed one match
// dot for dot.
Raster MakeTestChart(uint32_t xdpi, uint32_t ydpi, uint32_t width, uint32_t height,
                     uint32_t colors) {
  Raster r;
  r.xdpi = xdpi;
  r.ydpi = ydpi;
  r.Resize(width, height, colors);
  if (width == 0 || height == 0 || colors == 0) return r;
  const TestChartLines chart(width, height, colors);
  std::vector<uint8_t> line(size_t(width) * colors);
  for (uint32_t y = 0; y < height; ++y) {
    chart.Line(y, line.data());
    for (uint32_t c = 0; c < colors; ++c)
      std::memcpy(r.px.data() + r.At(c, y, 0), line.data() + size_t(c) * width, width);
  }
  return r;
}

// Darker grey gives a larger dot, in bands of 64: 255..192 give 0, 191..128 give 1, 127..64 give 2
// and 63..0 give 3.
uint8_t GreyToDotSize(uint8_t grey) { return uint8_t((255 - grey) * 4 / 256); }

// Width, height and plane are set only on success; on failure only the error text changes.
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
  // PNG_IMAGE_SIZE depends on the format, so the format must be chosen before the buffer is sized.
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

// Any depth other than 1 counts as 2 bits per dot. Partial bytes round up: 10 dots take 2 bytes at
// 1 bit and 3 bytes at 2 bits.
uint32_t LineBytes(uint32_t width, uint32_t bits) {
  return bits == 1 ? (width + 7) / 8 : (width + 3) / 4;
}

// The leftmost dot goes into the highest bits. Dots 3, 0, 1, 2 become 11 00 01 10 = 0xC6 at 2
// bits, and 1011 followed by zero padding = 0xB0 at 1 bit.
void PackDots(const uint8_t* dots, uint32_t width, uint32_t bits, uint8_t* out) {
  // The loop only ORs bits in, so old contents would show through without this; it also zeroes the
  // padding after the last dot.
  std::memset(out, 0, LineBytes(width, bits));
  for (uint32_t x = 0; x < width; ++x) {
    if (bits == 1) {
      // One bit cannot carry a size, so every non-zero dot prints alike.
      if (dots[x] != 0) out[x / 8] |= uint8_t(0x80 >> (x % 8));
    } else {
      out[x / 4] |= uint8_t((dots[x] & 3) << (6 - 2 * (x % 4)));
    }
  }
}

void PackLine(const Raster& r, uint32_t plane, uint32_t line, uint32_t bits, uint8_t* out) {
  PackDots(r.px.data() + r.At(plane, line, 0), r.width, bits, out);
}

namespace {

constexpr char kRefMagic[8] = {'K', 'V', 'R', 'E', 'F', '1', '\n', '\0'};

// Written and read as raw memory, so the field order and widths are the file format itself, in the
// machine's own byte order.
struct RefHeader {
  char magic[8];
  uint32_t xdpi, ydpi, width, height, colors, reserved;
};
// Eight magic bytes and six 4-byte fields make 32 with no padding; the line offsets in
// ReferenceWriter start after exactly this many bytes.
static_assert(sizeof(RefHeader) == 32);

// A reference larger than this is not a chart anyone prints through a test.
constexpr uint64_t kMaxRefPixels = uint64_t(1) << 32;

}  // namespace

// After the header come all lines of plane 0, then those of plane 1 and so on, each packed at 2
// bits and padded to a whole byte.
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
  // A failed write leaves the stream in its failed state, so this one test also catches errors
  // from the loop above.
  if (!out.flush()) {
    *error = path + ": write failed";
    return false;
  }
  return true;
}

// Fills in the dimensions and resolution without reading any dots; the raster is reset first, so
// nothing from an earlier use remains.
bool ReadReferenceHeader(const std::string& path, Raster* r, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  RefHeader h{};
  if (!in || !in.read(reinterpret_cast<char*>(&h), sizeof h) ||
      std::memcmp(h.magic, kRefMagic, sizeof kRefMagic) != 0) {
    *error = path + ": not a reference raster";
    return false;
  }
  *r = Raster{};
  r->xdpi = h.xdpi;
  r->ydpi = h.ydpi;
  r->width = h.width;
  r->height = h.height;
  r->colors = h.colors;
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
      // The raster already has its new size and some filled rows at this point, so a caller must
      // discard it when false is returned.
      if (!in.read(reinterpret_cast<char*>(line.data()), std::streamsize(line.size()))) {
        *error = path + ": cut off";
        return false;
      }
      uint8_t* row = r->px.data() + r->At(c, y, 0);
      // The inverse of PackDots at 2 bits: 0xC6 gives back 3, 0, 1, 2.
      for (uint32_t x = 0; x < h.width; ++x) row[x] = (line[x / 4] >> (6 - 2 * (x % 4))) & 3;
    }
  return true;
}

bool WriteRgbPng(const std::string& path, uint32_t width, uint32_t height,
                 const std::vector<uint8_t>& rgb, std::string* error) {
  // libpng gets only a pointer and cannot know the vector's length, so a short buffer has to be
  // refused here.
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

// ---- PNG rows one at a time ----

namespace {

// libpng does not allow its error handler to return. The text goes into the string registered at
// creation, then control jumps to the setjmp of PngRowsBegin or PngRowsRead, whichever is running.
[[noreturn]] void PngRowsError(png_structp png, png_const_charp message) {
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  if (text != nullptr) *text = message;
  png_longjmp(png, 1);
}

void PngRowsWarning(png_structp, png_const_charp) {}

// The header, and the same transforms the simplified reader sets up for
// 8-bit grey over a white background. -> 1 rows of grey, 3 rows of grey
// and alpha, 2 to be read whole, 0 failed (message set by the error handler).
int PngRowsBegin(png_structp png, png_infop info, FILE* file) {
  // Errors in the calls below land here. Nothing in this function may need a destructor, because
  // the jump would skip it.
  if (setjmp(png_jmpbuf(png))) return 0;
  png_set_benign_errors(png, 1);
  png_init_io(png, file);
  png_read_info(png, info);
  const int type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  // Stays 0 when the file has no tRNS chunk, which is how transparency without an alpha channel is
  // detected.
  int numTrans = 0;
  png_get_tRNS(png, info, nullptr, &numTrans, nullptr);
  const bool colour = (type & PNG_COLOR_MASK_COLOR) != 0;
  const bool alpha = (type & PNG_COLOR_MASK_ALPHA) != 0 || numTrans > 0;
  const bool wide = depth == 16;
  // Interlaced rows come in seven passes over the whole image.
  if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) return 2;
  png_set_expand(png);
  if (colour)
    png_set_rgb_to_gray_fixed(png, PNG_ERROR_ACTION_NONE, PNG_RGB_TO_GRAY_DEFAULT,
                              PNG_RGB_TO_GRAY_DEFAULT);
  // This first call supplies the gamma assumed for files that state none: linear at 16 bits, sRGB
  // below. The second call further down sets the sRGB output and leaves that assumption alone, so
  // their order matters.
  png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, wide ? PNG_GAMMA_LINEAR : PNG_DEFAULT_sRGB);
  if (wide) png_set_scale_16(png);
  // Colour with alpha: libpng leaves grey and alpha, and the white goes
  // under them here (OverWhite), as the simplified reader does it.
  const bool keepAlpha = colour && alpha;
  if (alpha && !keepAlpha) {
    png_color_16 white{};
    white.red = white.green = white.blue = white.gray = 255;
    png_set_background_fixed(png, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, 0);
  }
  png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
  // The checks below must see the layout after the transforms, which libpng reports only once this
  // call has been made.
  png_read_update_info(png, info);
  const png_byte channels = keepAlpha ? 2 : 1;
  // Open() sizes its row buffer as width times 1 or 2 bytes, so any other layout would overrun it.
  // png_error goes through the handler to the setjmp above, and the result is 0.
  if (png_get_channels(png, info) != channels || png_get_bit_depth(png, info) != 8 ||
      png_get_rowbytes(png, info) != size_t(png_get_image_width(png, info)) * channels)
    png_error(png, "unexpected grey conversion");
  return keepAlpha ? 3 : 1;
}

// Grey g with alpha a over white -> the grey the simplified reader makes of
// it, [a][g]. Taken from libpng itself, through an image of every pair, so
// the row reader cannot drift from the whole-plane one. Empty when that
// image does not come back as expected.
const std::vector<uint8_t>& OverWhiteTable() {
  // Built once, on the first call, and shared by every reader afterwards.
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> rgba(size_t(256) * 256 * 4);
    // The row of this 256x256 image is the alpha and the column the grey, which gives the index a
    // * 256 + g that NextRow uses.
    for (uint32_t a = 0; a < 256; ++a)
      for (uint32_t g = 0; g < 256; ++g) {
        uint8_t* px = rgba.data() + (size_t(a) * 256 + g) * 4;
        px[0] = px[1] = px[2] = uint8_t(g);
        px[3] = uint8_t(a);
      }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = image.height = 256;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the encoded size; the second call does the encoding.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr))
      return std::vector<uint8_t>();
    std::vector<uint8_t> encoded(size);
    if (!png_image_write_to_memory(&image, encoded.data(), &size, 0, rgba.data(), 0, nullptr))
      return std::vector<uint8_t>();
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, encoded.data(), size))
      return std::vector<uint8_t>();
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> out(size_t(256) * 256);
    png_color background = {255, 255, 255};
    if (!png_image_finish_read(&image, &background, out.data(), 0, nullptr)) {
      png_image_free(&image);
      return std::vector<uint8_t>();
    }
    // Opaque grey must come back as itself, else the pairs are not what they seem.
    for (uint32_t g = 0; g < 256; ++g)
      if (out[size_t(255) * 256 + g] != g) return std::vector<uint8_t>();
    return out;
  }();
  return table;
}

bool PngRowsRead(png_structp png, uint8_t* row) {
  // The jump target set in PngRowsBegin died when that function returned, so each row read needs
  // its own.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_row(png, row, nullptr);
  return true;
}

}  // namespace

PngPlaneRows::PngPlaneRows() = default;
PngPlaneRows::~PngPlaneRows() { Close(); }

// May be called repeatedly. It releases the libpng state and the file but keeps the dimensions,
// the row position and a plane loaded whole, so NextRow can still serve such a plane.
void PngPlaneRows::Close() {
  if (png_ != nullptr) {
    png_structp png = static_cast<png_structp>(png_);
    png_infop info = static_cast<png_infop>(info_);
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
  png_ = info_ = nullptr;
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

bool PngPlaneRows::Open(const std::string& path, std::string* error) {
  Close();
  path_ = path;
  row_ = width_ = height_ = 0;
  whole_.clear();
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  // libpng keeps the address of message_, so this object must stay where it is while the reader is
  // open.
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &message_, PngRowsError, PngRowsWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  png_ = png;
  info_ = info;
  if (info == nullptr) {
    *error = path + ": out of memory";
    Close();
    return false;
  }
  int how = PngRowsBegin(png, info, file_);
  if (how == 0) {
    *error = path + ": " + message_;
    Close();
    return false;
  }
  width_ = png_get_image_width(png, info);
  height_ = png_get_image_height(png, info);
  // Without the table, grey with alpha cannot be converted row by row, so the plane is loaded
  // whole instead.
  if (how == 3 && OverWhiteTable().empty()) how = 2;
  if (how == 2) {
    // The row reader has already consumed the header, so it is dropped and LoadPngPlane starts
    // again from the path.
    Close();
    uint32_t w = 0, h = 0;
    if (!LoadPngPlane(path, &w, &h, &whole_, error)) return false;
    width_ = w;
    height_ = h;
    return true;
  }
  withAlpha_ = how == 3;
  // Grey with alpha arrives as two bytes per pixel, grey first.
  grey_.assign(size_t(width_) * (withAlpha_ ? 2 : 1), 0);
  return true;
}

bool PngPlaneRows::NextRow(uint8_t* out, std::string* error) {
  if (row_ >= height_) {
    *error = path_ + ": no more rows";
    return false;
  }
  // A whole plane was turned into dot sizes while loading, so its rows are copied as they are.
  if (!whole_.empty()) {
    std::memcpy(out, whole_.data() + size_t(row_) * width_, width_);
  } else {
    if (png_ == nullptr || !PngRowsRead(static_cast<png_structp>(png_), grey_.data())) {
      *error = path_ + ": " + (message_.empty() ? std::string("read failed") : message_);
      // After a failed read the decoder cannot go on; once closed, later calls fail on the null
      // png_.
      Close();
      return false;
    }
    if (withAlpha_) {
      const uint8_t* overWhite = OverWhiteTable().data();
      for (uint32_t x = 0; x < width_; ++x)
        out[x] = GreyToDotSize(overWhite[size_t(grey_[2 * x + 1]) * 256 + grey_[2 * x]]);
    } else {
      for (uint32_t x = 0; x < width_; ++x) out[x] = GreyToDotSize(grey_[x]);
    }
  }
  // Resources go as soon as the last row is delivered, not when the object is destroyed.
  if (++row_ == height_) Close();
  return true;
}

// ---- The raster, line by line ----

void RasterLines::OpenChart(uint32_t xdpi_, uint32_t ydpi_, uint32_t width_, uint32_t height_,
                            uint32_t colors_) {
  xdpi = xdpi_;
  ydpi = ydpi_;
  width = width_;
  height = height_;
  colors = colors_;
  // Exactly one source is active: Next() uses the chart whenever chart_ is set, so OpenPngs resets
  // it and this method drops the PNG readers.
  chart_ = std::make_unique<TestChartLines>(width, height, colors);
  pngs_.clear();
  next_ = 0;
}

// Each path is one colour plane, in order. The first sets the size and the others must match it;
// on false the object may hold only some of the planes.
bool RasterLines::OpenPngs(const std::vector<std::string>& paths, uint32_t xdpi_, uint32_t ydpi_,
                           std::string* error) {
  chart_.reset();
  pngs_.clear();
  next_ = 0;
  xdpi = xdpi_;
  ydpi = ydpi_;
  colors = uint32_t(paths.size());
  for (size_t c = 0; c < paths.size(); ++c) {
    auto rows = std::make_unique<PngPlaneRows>();
    if (!rows->Open(paths[c], error)) return false;
    if (c == 0) {
      width = rows->Width();
      height = rows->Height();
    } else if (rows->Width() != width || rows->Height() != height) {
      *error = paths[c] + " is " + std::to_string(rows->Width()) + "x" +
               std::to_string(rows->Height()) + ", the first plane " + std::to_string(width) +
               "x" + std::to_string(height);
      return false;
    }
    pngs_.push_back(std::move(rows));
  }
  if (width < 8) {
    *error = "the PNG planes are narrower than 8 pixels";
    return false;
  }
  return true;
}

bool RasterLines::Next(uint8_t* out, std::string* error) {
  if (next_ >= height) {
    *error = "no more lines";
    return false;
  }
  if (chart_ != nullptr) {
    chart_->Line(next_, out);
  } else {
    // Plane c starts at c * width, the same layout as a chart line. If one plane fails, those
    // before it have already advanced, so a failure ends the raster and the call cannot be
    // repeated.
    for (size_t c = 0; c < pngs_.size(); ++c)
      if (!pngs_[c]->NextRow(out + c * width, error)) return false;
  }
  ++next_;
  return true;
}

uint32_t RasterLines::WholePlanes() const {
  uint32_t n = 0;
  for (const auto& p : pngs_) n += p->Streamed() ? 0 : 1;
  return n;
}

// ---- The reference, line by line ----

ReferenceWriter::~ReferenceWriter() {
  // An error from close is lost here; call Close() to learn whether the file was completed.
  if (fd_ >= 0) ::close(fd_);
}

bool ReferenceWriter::Open(const std::string& path, uint32_t xdpi, uint32_t ydpi, uint32_t width,
                           uint32_t height, uint32_t colors, std::string* error) {
  path_ = path;
  width_ = width;
  height_ = height;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    *error = path + ": cannot be written";
    return false;
  }
  RefHeader h{};
  std::memcpy(h.magic, kRefMagic, sizeof kRefMagic);
  h.xdpi = xdpi;
  h.ydpi = ydpi;
  h.width = width;
  h.height = height;
  h.colors = colors;
  // Computed in 64 bits, since large pages can exceed 32. With width 10, height 100 and 4 colours
  // a line takes 3 bytes and the file 32 + 4 * 100 * 3 = 1232.
  const uint64_t size = sizeof h + uint64_t(colors) * height * LineBytes(width, 2);
  struct stat st {};
  // A file gets its full size at once (lines land at their places later);
  // a device such as /dev/null takes the lines as they come.
  if (::pwrite(fd_, &h, sizeof h, 0) != ssize_t(sizeof h) ||
      (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd_, off_t(size)) != 0)) {
    *error = path + ": write failed";
    ::close(fd_);
    // Marks the descriptor as gone, so the destructor does not close it a second time.
    fd_ = -1;
    return false;
  }
  packed_.assign(LineBytes(width, 2), 0);
  return true;
}

// Lines may arrive in any order because each has a fixed place. In a regular file, one that is
// never written reads back as zeros, that is, blank.
bool ReferenceWriter::WriteLine(uint32_t plane, uint32_t line, const uint8_t* dots,
                                std::string* error) {
  if (fd_ < 0) {
    *error = path_ + ": not open";
    return false;
  }
  PackDots(dots, width_, 2, packed_.data());
  uint64_t at = sizeof(RefHeader) + (uint64_t(plane) * height_ + line) * packed_.size();
  const uint8_t* p = packed_.data();
  size_t left = packed_.size();
  while (left > 0) {
    // pwrite may take fewer bytes than asked, so the loop moves on by what was written. An
    // interrupted call is repeated, while a result of 0 counts as failure, as it would otherwise
    // loop forever.
    const ssize_t n = ::pwrite(fd_, p, left, off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = path_ + ": write failed";
      return false;
    }
    p += n;
    left -= size_t(n);
    at += uint64_t(n);
  }
  return true;
}

// Closing a writer that is not open succeeds. The descriptor is forgotten even when close fails,
// and that failure is reported because some file systems deliver write errors only at this point.
bool ReferenceWriter::Close(std::string* error) {
  if (fd_ < 0) return true;
  const int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) {
    *error = path_ + ": write failed";
    return false;
  }
  return true;
}
