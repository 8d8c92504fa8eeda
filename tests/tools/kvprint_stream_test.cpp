// The raster feeder streams: the chart drawn a line at a time, PNG planes
// read row by row and the reference file written as the lines go, with the
// same pixels and bytes as the whole-image code, and a large job fed in a
// few megabytes.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <csetjmp>
#include <cstring>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/process_kit.h"
#include "support/scratch_kit.h"
#include "raster.h"

namespace {

namespace fs = std::filesystem;

// Folds each byte in with an xor and then a multiply modulo 2^64, so both the values and their
// order count. The expected hashes in these tests hold for this start value and multiplier only;
// changing either breaks them. With n zero the start value comes back.
uint64_t Fnv(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// A file that cannot be opened gives an empty vector and no error, so a missing file shows up in
// the callers' size and hash checks.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Hashes of the chart's pixels and of its reference file as the whole-image
// code made them.
struct ChartCase {
  uint32_t xdpi, ydpi, width, height, colors;
  uint64_t pixels, file;
  // Two bits per pixel, each line of a plane rounded up to whole bytes, plus 32 bytes: 101 pixels
  // take 26 bytes, times 37 lines and 3 planes is 2886, and 32 more make 2918.
  size_t fileBytes;
};
// The largest chart comes first and each case writes the same c.ref, so a writer that left the old
// file's tail in place would fail the size check of the second case.
const ChartCase kCharts[] = {
    {720, 720, 1440, 600, 6, 0xfa830c12f5ae82ccull, 0xbc6c89b5898f212cull, 1296032},
    {360, 720, 101, 37, 3, 0xf696f8dc9fe9fb77ull, 0xe72e4b3b389de353ull, 2918},
    {720, 720, 8, 1, 1, 0x44fc7df200f7efabull, 0x1fd6fd9d8717c6faull, 34},
    {720, 540, 333, 97, 4, 0x51cf08a4eb3a47e8ull, 0x1696dee5787decbfull, 32624},
    {360, 360, 64, 16, 2, 0x7fd114b7b54a4b76ull, 0xd178191fbba9f45full, 544},
    {720, 720, 1000, 9, 5, 0x4ac1c0ded392366eull, 0x2ec12d8480bfefe1ull, 11282},
};

// Ties three routes together: the whole chart to its recorded hash, each streamed line to the
// matching rows of that chart, and the file written line by line to both its recorded hash and the
// output of WriteReference. A failure therefore shows whether the drawing or the writing changed.
TEST(ChartLines, EveryLineIsTheChartsAndTheReferenceWrittenLineByLineIsTheSameFile) {
  KvScratchDir dir("kvprint-stream");
  for (const ChartCase& t : kCharts) {
    SCOPED_TRACE(std::to_string(t.width) + "x" + std::to_string(t.height) + "x" +
                 std::to_string(t.colors));
    const Raster chart = MakeTestChart(t.xdpi, t.ydpi, t.width, t.height, t.colors);
    EXPECT_EQ(Fnv(chart.px.data(), chart.px.size()), t.pixels);
    // Line by line, as the feeder draws it.
    RasterLines lines;
    lines.OpenChart(t.xdpi, t.ydpi, t.width, t.height, t.colors);
    ReferenceWriter ref;
    std::string error;
    ASSERT_TRUE(ref.Open(dir / "c.ref", t.xdpi, t.ydpi, t.width, t.height, t.colors, &error))
        << error;
    // One line of every plane, a byte per pixel, plane after plane: plane c starts at byte c *
    // width, so at width 333 plane 2 starts at byte 666.
    std::vector<uint8_t> line(size_t(t.width) * t.colors);
    for (uint32_t y = 0; y < t.height; ++y) {
      ASSERT_TRUE(lines.Next(line.data(), &error)) << error;
      for (uint32_t c = 0; c < t.colors; ++c) {
        ASSERT_EQ(0, std::memcmp(line.data() + size_t(c) * t.width,
                                 chart.px.data() + chart.At(c, y, 0), t.width))
            << "line " << y << " plane " << c;
        ASSERT_TRUE(ref.WriteLine(c, y, line.data() + size_t(c) * t.width, &error)) << error;
      }
    }
    // One call past the last line has to fail: the source itself knows the height and must not
    // repeat or invent a line.
    EXPECT_FALSE(lines.Next(line.data(), &error));
    // Closing comes before reading back, since buffered bytes may reach the file, or fail to, only
    // then.
    ASSERT_TRUE(ref.Close(&error)) << error;
    const std::vector<uint8_t> bytes = FileBytes(dir / "c.ref");
    EXPECT_EQ(bytes.size(), t.fileBytes);
    EXPECT_EQ(Fnv(bytes.data(), bytes.size()), t.file);
    ASSERT_TRUE(WriteReference(dir / "whole.ref", chart, &error)) << error;
    EXPECT_EQ(FileBytes(dir / "whole.ref"), bytes);
  }
}

// ---- PNGs of every colour type ----

struct PngCase {
  const char* name;
  // The libpng colour type and the bits per sample, not per pixel: RGB at depth 16 takes 6 bytes a
  // pixel.
  int type, depth;
  int trans;          // tRNS entries (palette) or 1 (a grey or RGB key), 0 none
  double gamma;       // a gAMA chunk, 0 none
  bool interlaced;
  bool streamed;      // expected: read row by row
};

// A w x h PNG of the given type with varied pixels -> path.
bool WriteTestPng(const std::string& path, const PngCase& k, uint32_t w, uint32_t h) {
  // Opening with "wb" empties an existing file, so a caller can reuse one name for case after
  // case.
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, so this must be set before the calls that write.
  // The branch frees the structs and closes the file, and the caller sees false.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  // The header fields go in first because the palette and transparency that follow are interpreted
  // by colour type.
  png_set_IHDR(png, info, w, h, k.depth, k.type,
               k.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (k.type == PNG_COLOR_TYPE_PALETTE) {
    // Sixteen entries serve both depths. Red rises from 0 to 255 while green falls from 255 to 60,
    // so that the indices give differing greys.
    png_color pal[16];
    for (int i = 0; i < 16; ++i)
      pal[i] = {png_byte(i * 17), png_byte(255 - i * 13), png_byte((i * 71) & 255)};
    png_set_PLTE(png, info, pal, 16);
    if (k.trans > 0) {
      // Alpha runs from 0 for entry 0 to 240 for entry 15, so the first entry is fully transparent
      // and the others are partly so. The array size limits trans to 16.
      png_byte alpha[16];
      for (int i = 0; i < 16; ++i) alpha[i] = png_byte(i * 16);
      png_set_tRNS(png, info, alpha, k.trans, nullptr);
    }
  } else if (k.trans > 0) {
    // For grey and RGB images tRNS names one colour as transparent instead of listing alphas: here
    // grey 1, or the RGB pixel whose three samples are all 1.
    png_color_16 key{};
    key.gray = 1;
    key.red = key.green = key.blue = 1;
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  if (k.gamma > 0) png_set_gAMA(png, info, k.gamma);
  // Writes the chunks that precede the image data, so palette, transparency and gamma must all be
  // set by now.
  png_write_info(png, info);
  const int channels = k.type == PNG_COLOR_TYPE_GRAY         ? 1
                       : k.type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                       : k.type == PNG_COLOR_TYPE_RGB        ? 3
                       : k.type == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                                                             : 1;
  // A palette sample is an index and must stay below the 16 entries even at depth 8, where the
  // sample could hold 255. Other types use the full range: 1 at depth 1, 65535 at depth 16.
  const uint32_t maxValue = k.type == PNG_COLOR_TYPE_PALETTE ? 15 : (1u << k.depth) - 1;
  const uint32_t samples = w * uint32_t(channels);
  // Two bytes per sample cover depth 16, the widest. The zero fill matters below depth 8, where
  // samples are ORed into their byte.
  std::vector<std::vector<png_byte>> rows(h, std::vector<png_byte>(size_t(samples) * 2 + 8, 0));
  std::vector<png_bytep> pointers(h);
  for (uint32_t y = 0; y < h; ++y) {
    png_byte* row = rows[y].data();
    for (uint32_t s = 0; s < samples; ++s) {
      uint32_t v = (s * 2654435761u ^ y * 40503u) >> 7;
      // Forces full-scale and zero samples at regular places and scatters the rest: in row 0,
      // sample 0 is maxValue, sample 5 is 0 and sample 7 is maxValue again. Both ends of the range
      // thus occur at every depth.
      v = (s + y) % 7 == 0 ? maxValue : (s + y) % 5 == 0 ? 0 : v % (maxValue + 1);
      if (k.depth == 16) {
        // PNG stores 16-bit samples high byte first: 0x1234 becomes 0x12, 0x34.
        row[2 * s] = png_byte(v >> 8);
        row[2 * s + 1] = png_byte(v);
      } else if (k.depth == 8) {
        row[s] = png_byte(v);
      } else {
        const uint32_t perByte = 8 / uint32_t(k.depth);
        // The leftmost sample takes the highest bits. At depth 2, sample 1 gets shift 8 - 2 * 2 =
        // 4, which is bits 5 and 4; sample 4 starts the next byte at shift 6.
        const uint32_t shift = 8 - uint32_t(k.depth) * (s % perByte + 1);
        row[s / perByte] |= png_byte(v << shift);
      }
    }
    pointers[y] = row;
  }
  // Takes the whole image at once, so libpng can make the Adam7 passes itself when the case is
  // interlaced.
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // The last buffered bytes are written on closing, so a failure there also counts as a failed
  // write.
  return std::fclose(f) == 0;
}

// The whole-plane reader supplies the expected pixels, so this checks that the two readers agree,
// not that either converts a colour correctly.
TEST(PngRows, EveryColourTypeReadsRowByRowAsTheWholePlaneReaderReadsIt) {
  const PngCase cases[] = {
      {"grey 1-bit", PNG_COLOR_TYPE_GRAY, 1, 0, 0, false, true},
      {"grey 2-bit", PNG_COLOR_TYPE_GRAY, 2, 0, 0, false, true},
      {"grey 4-bit", PNG_COLOR_TYPE_GRAY, 4, 0, 0, false, true},
      {"grey 8-bit", PNG_COLOR_TYPE_GRAY, 8, 0, 0, false, true},
      {"grey 16-bit", PNG_COLOR_TYPE_GRAY, 16, 0, 0, false, true},
      {"grey 8-bit key", PNG_COLOR_TYPE_GRAY, 8, 1, 0, false, true},
      {"grey 8-bit gamma 1.0", PNG_COLOR_TYPE_GRAY, 8, 0, 1.0, false, true},
      {"grey+alpha 8-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 0, 0, false, true},
      {"grey+alpha 16-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 16, 0, 0, false, true},
      {"RGB 8-bit", PNG_COLOR_TYPE_RGB, 8, 0, 0, false, true},
      {"RGB 16-bit", PNG_COLOR_TYPE_RGB, 16, 0, 0, false, true},
      {"RGB 8-bit key", PNG_COLOR_TYPE_RGB, 8, 1, 0, false, true},
      {"RGB 8-bit gamma 1.0", PNG_COLOR_TYPE_RGB, 8, 0, 1.0, false, true},
      {"RGBA 8-bit", PNG_COLOR_TYPE_RGB_ALPHA, 8, 0, 0, false, true},
      {"RGBA 8-bit gamma 1/2.2", PNG_COLOR_TYPE_RGB_ALPHA, 8, 0, 1 / 2.2, false, true},
      {"RGBA 16-bit", PNG_COLOR_TYPE_RGB_ALPHA, 16, 0, 0, false, true},
      {"RGBA 8-bit gamma 1.0", PNG_COLOR_TYPE_RGB_ALPHA, 8, 0, 1.0, false, true},
      {"RGBA 16-bit gamma 1/2.2", PNG_COLOR_TYPE_RGB_ALPHA, 16, 0, 1 / 2.2, false, true},
      {"palette 4-bit", PNG_COLOR_TYPE_PALETTE, 4, 0, 0, false, true},
      {"palette 8-bit alpha", PNG_COLOR_TYPE_PALETTE, 8, 16, 0, false, true},
      {"RGB 8-bit interlaced", PNG_COLOR_TYPE_RGB, 8, 0, 0, true, false},
  };
  KvScratchDir dir("kvprint-stream");
  // A width of 37 leaves the last byte of a row partly used at depths 1, 2 and 4: at 1 bit a row
  // is 5 bytes with 3 bits over. A reader that counts whole bytes as pixels would go wrong here.
  const uint32_t w = 37, h = 11;
  for (const PngCase& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(WriteTestPng(dir / "t.png", k, w, h));
    uint32_t ww = 0, hh = 0;
    std::vector<uint8_t> whole;
    std::string error;
    ASSERT_TRUE(LoadPngPlane(dir / "t.png", &ww, &hh, &whole, &error)) << error;
    PngPlaneRows rows;
    ASSERT_TRUE(rows.Open(dir / "t.png", &error)) << error;
    EXPECT_EQ(rows.Width(), w);
    EXPECT_EQ(rows.Height(), h);
    // Adam7 spreads the pixels of a row over several passes, so the interlaced case is expected
    // not to stream, yet its rows must come out the same.
    EXPECT_EQ(rows.Streamed(), k.streamed);
    std::vector<uint8_t> row(w), got;
    for (uint32_t y = 0; y < h; ++y) {
      ASSERT_TRUE(rows.NextRow(row.data(), &error)) << error;
      got.insert(got.end(), row.begin(), row.end());
    }
    EXPECT_FALSE(rows.NextRow(row.data(), &error));
    EXPECT_EQ(got, whole);
    // The picture is not flat.
    bool seen[4] = {};
    for (uint8_t v : got) seen[v & 3] = true;
    EXPECT_GE(seen[0] + seen[1] + seen[2] + seen[3], 2) << k.name;
  }
}

// One reader object goes through two failed opens and then a good one, so Open must work again
// after a failure. The error string is shared too: finding the new name in it proves the message
// was replaced.
TEST(PngRows, DamagedAndMissingFilesSayWhichFile) {
  KvScratchDir dir("kvprint-stream");
  std::string error;
  PngPlaneRows rows;
  EXPECT_FALSE(rows.Open(dir / "missing.png", &error));
  EXPECT_NE(error.find("missing.png"), std::string::npos);
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // Open reads it.
  std::ofstream(dir / "junk.png") << "not a PNG at all";
  EXPECT_FALSE(rows.Open(dir / "junk.png", &error));
  EXPECT_NE(error.find("junk.png"), std::string::npos);
  // A file cut off inside its image data: the header reads, a row does not.
  const PngCase grey = {"grey", PNG_COLOR_TYPE_GRAY, 8, 0, 0, false, true};
  ASSERT_TRUE(WriteTestPng(dir / "cut.png", grey, 500, 400));
  fs::resize_file(dir / "cut.png", fs::file_size(dir / "cut.png") / 2);
  ASSERT_TRUE(rows.Open(dir / "cut.png", &error)) << error;
  std::vector<uint8_t> row(500);
  bool failed = false;
  // Stops at the first failing row, which keeps that row's message in error for the check below.
  // How many rows succeed first depends on the compression, so no row number is expected.
  for (uint32_t y = 0; y < 400 && !failed; ++y) failed = !rows.NextRow(row.data(), &error);
  EXPECT_TRUE(failed);
  EXPECT_NE(error.find("cut.png"), std::string::npos);
}

// ---- The program ----

struct Outcome {
  // Stays -1 when the program could not be started or ran out of time, which no expected status
  // equals.
  int status = -1;
  std::string out, err;
  long maxRssKb = 0;
};

// The library is looked for beside the program: /x/bin/kvprint gives
// /x/bin/libkvprint_null_printer.so. The tool path must contain a slash for this to work.
std::string NullPrinter() {
  std::string kvprint = proc::ToolPath("kvprint");
  return kvprint.substr(0, kvprint.rfind('/')) + "/libkvprint_null_printer.so";
}

// Runs kvprint to its end -> status, output and its peak resident memory.
Outcome RunKvprint(const KvScratchDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {proc::ToolPath("kvprint"), "--no-progress"};
  argv.insert(argv.end(), args.begin(), args.end());
  proc::Child c = proc::Spawn(
      argv, {"KVPRINT_PRNLOG_DIR=" + (dir / "Prnlog"), "KVPRINT_LOCALE=1033"}, dir / "out",
      dir / "err");
  Outcome o;
  if (c.pid < 0) return o;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    int st = 0;
    rusage use{};
    // wait4 returns this one child's resource use along with its status, so earlier runs do not
    // affect the peak. With WNOHANG it returns 0 while the child still runs, which leaves room for
    // the time limit.
    pid_t r = wait4(c.pid, &st, WNOHANG, &use);
    if (r == c.pid) {
      // A death by signal is reported as a shell does it: signal 11 gives 139.
      o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      o.maxRssKb = use.ru_maxrss;
      break;
    }
    if (std::chrono::steady_clock::now() > end) {
      kill(c.pid, SIGKILL);
      // Collects the killed child so that no zombie is left; its status is not used.
      waitpid(c.pid, &st, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  o.out = proc::ReadFile(dir / "out");
  o.err = proc::ReadFile(dir / "err");
  return o;
}

TEST(KvprintStreaming, TheReferenceIsTheWholeRasterHoweverTheJobEnds) {
  KvScratchDir dir("kvprint-stream");
  // The chart of 333 x 97 pixels, 6 planes, as the whole-image code wrote it:
  // at 2 bits, and at 1 bit with 1-bit pixels printing at dot size 2.
  const struct {
    std::vector<std::string> bits;
    uint64_t hash;
  } kinds[] = {{{}, 0xa7e21b9f6cb8354cull}, {{"--bits", "1", "--dot-size", "2"}, 0x16cda7df3034d597ull}};
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
  } endings[] = {
      {"refused", {}, 1},  // the library's resolution gate, before any line
      {"fed to its end", {"--lib", NullPrinter()}, 0},
      {"aborted", {"--lib", NullPrinter(), "--abort-at", "10"}, 0},
      {"no library", {"--lib", dir / "none.so"}, 3},
  };
  for (const auto& kind : kinds)
    for (const auto& ending : endings) {
      SCOPED_TRACE(std::string(ending.name) + (kind.bits.empty() ? " 2-bit" : " 1-bit"));
      // Without this, a run that wrote no reference would pass on the file left by the run before.
      fs::remove(dir / "c.ref");
      std::vector<std::string> args = {"--xdpi", "720", "--ydpi", "540", "--width", "333", "--height", "97", "--colors", "6",
                                       "--reference", dir / "c.ref"};
      args.insert(args.end(), kind.bits.begin(), kind.bits.end());
      args.insert(args.end(), ending.args.begin(), ending.args.end());
      const Outcome r = RunKvprint(dir, args);
      EXPECT_EQ(r.status, ending.status) << r.err;
      const std::vector<uint8_t> bytes = FileBytes(dir / "c.ref");
      // 333 pixels at 2 bits take 84 bytes, times 97 lines and 6 planes is 48888, plus 32. The
      // 1-bit jobs give the same size because the reference keeps dot sizes, not the bits fed.
      EXPECT_EQ(bytes.size(), 48920u);
      EXPECT_EQ(Fnv(bytes.data(), bytes.size()), kind.hash);
    }
}

TEST(KvprintStreaming, AWideLongJobIsFedInAFewMegabytes) {
  KvScratchDir dir("kvprint-stream");
  // 90,720 pixels (3.2 m at 720 dpi) x 600 lines x 6 planes: 326 MB at one
  // byte per pixel, which the feeder used to hold twice.
  const Outcome r = RunKvprint(dir, {"--lib", NullPrinter(), "--colors", "6", "--width", "90720",
                                     "--height", "600", "--reference", "/dev/null"});
  ASSERT_EQ(r.status, 0) << r.err;
  // 90720 pixels at 2 bits are 22680 bytes, times 600 lines and 6 planes is 81648000, so this
  // confirms that the full job was fed and the low memory is not due to a short one.
  EXPECT_NE(r.out.find("600 of 600 lines fed (81648000 bytes)"), std::string::npos) << r.out;
  EXPECT_GT(r.maxRssKb, 0);
  // The limit is 64 MiB, about a fifth of the raster at one byte per pixel, so holding even one
  // whole copy would fail.
  EXPECT_LT(r.maxRssKb, 64 * 1024) << "peak resident memory in kB";
}

TEST(KvprintStreaming, ADamagedPngStopsTheJobAndSaysSo) {
  KvScratchDir dir("kvprint-stream");
  const PngCase grey = {"grey", PNG_COLOR_TYPE_GRAY, 8, 0, 0, false, true};
  ASSERT_TRUE(WriteTestPng(dir / "cut.png", grey, 500, 400));
  fs::resize_file(dir / "cut.png", fs::file_size(dir / "cut.png") / 2);
  // The header survives the cut, so the failure comes while rows are being read, and the program
  // must still turn it into an exit status and a message naming the file.
  const Outcome r = RunKvprint(dir, {"--lib", NullPrinter(), "--png", dir / "cut.png"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("cut.png"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("400 of 400 lines fed"), std::string::npos) << r.out;
}

}  // namespace
