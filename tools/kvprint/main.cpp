// kvprint: feeds a raster to the KVPrintAPI library the way a RIP does:
// dlopen of the shared library, the eleven exports, one colour plane of one
// raster line per PrintALine call. The raster is the built-in test chart or
// one PNG per colour plane.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "printapi.h"
#include "raster.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr int kExitLibrary = 3;
constexpr int kExitLink = 4;

const char kUsage[] =
    "usage: kvprint [options]\n"
    "\n"
    "Feeds a raster to the KVPrintAPI library through its exports, as a RIP does,\n"
    "and so prints it on the control board the library connects to.\n"
    "\n"
    "job:\n"
    "  --xdpi N            horizontal resolution (720)\n"
    "  --ydpi N            vertical resolution (720)\n"
    "  --colors N          colour planes Y M C K LC LM, 1..6 (4; with --png: one per file)\n"
    "  --bits 1|2          bits per pixel the raster is sent with (2)\n"
    "  --vsd N             the job record's VsdMode (0)\n"
    "  --reserved N        the job record's Reserved word, e.g. 0xABCF (0)\n"
    "raster:\n"
    "  --width N           test chart width in pixels (2 inches at the XDPI)\n"
    "  --height N          test chart height in lines (1 inch at the YDPI)\n"
    "  --png FILE          a plane from a PNG (grey levels: white 0 .. black dot size 3);\n"
    "                      give one per colour plane, in the order Y M C K LC LM\n"
    "  --reference FILE    write the raster as fed, for the board's print preview\n"
    "  --dot-size N        dot size a 1-bit pixel prints with, for the reference (3)\n"
    "job controls:\n"
    "  --pause-at N        PausePrint after N lines, ContinuePrint after --pause-ms\n"
    "  --pause-ms N        how long to stay paused (2000)\n"
    "  --abort-at N        AbortPrint after N lines and stop feeding\n"
    "output:\n"
    "  --lib PATH          the library ($KVPRINT_LIB, else libKVPrintAPI.so of this build)\n"
    "  --board-log FILE    the board's packet log, to count the swaths it accepted\n"
    "  --no-progress       no progress bar (it shows only on a terminal anyway)\n"
    "  --help              this text\n"
    "\n"
    "exit status: 0 printed (or aborted as asked), 1 the library refused the job\n"
    "(its message is printed above), 2 bad options, 3 the library cannot be loaded,\n"
    "4 the link to the board failed during the job.\n";

struct Options {
  uint32_t xdpi = 720, ydpi = 720, colors = 0, bits = 2, vsd = 0, reserved = 0;
  uint32_t width = 0, height = 0, dotSize = 3;
  std::vector<std::string> pngs;
  std::string reference, lib, boardLog;
  int64_t pauseAt = -1, abortAt = -1;
  uint32_t pauseMs = 2000;
  bool progress = true;
};

// The eleven exports, by ordinal.
struct Library {
  void* handle = nullptr;
  int32_t (*InitPrinter)(uint32_t) = nullptr;
  int32_t (*StartPrint)(JobProp*, uint32_t) = nullptr;
  int32_t (*PrintALine)(const uint8_t*, uint32_t) = nullptr;
  int32_t (*EndPrint)() = nullptr;
  int32_t (*AbortPrint)() = nullptr;
  int32_t (*PausePrint)() = nullptr;
  int32_t (*ContinuePrint)() = nullptr;
  int32_t (*ClosePrint)() = nullptr;
  int32_t (*WriteRipData)(const uint8_t*, uint32_t) = nullptr;
  int32_t (*EndRipData)() = nullptr;
  int32_t (*ExitPrinter)() = nullptr;
};

bool Number(const char* text, uint32_t* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (end == text || *end != '\0' || errno != 0 || v > 0xFFFFFFFFull || text[0] == '-')
    return false;
  *out = uint32_t(v);
  return true;
}

// -> 0 parsed, else the exit status (usage printed).
int ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(kExitOk);
    }
    if (arg == "--no-progress") {
      o->progress = false;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "kvprint: %s needs a value (see --help)\n", arg.c_str());
      return kExitUsage;
    }
    const char* v = argv[++i];
    uint32_t n = 0;
    bool ok = true;
    if (arg == "--png") {
      o->pngs.push_back(v);
    } else if (arg == "--reference") {
      o->reference = v;
    } else if (arg == "--lib") {
      o->lib = v;
    } else if (arg == "--board-log") {
      o->boardLog = v;
    } else if (!(ok = Number(v, &n))) {
    } else if (arg == "--xdpi") {
      o->xdpi = n;
    } else if (arg == "--ydpi") {
      o->ydpi = n;
    } else if (arg == "--colors") {
      o->colors = n;
      ok = n >= 1 && n <= 6;
    } else if (arg == "--bits") {
      o->bits = n;
      ok = n == 1 || n == 2;
    } else if (arg == "--vsd") {
      o->vsd = n;
    } else if (arg == "--reserved") {
      o->reserved = n;
    } else if (arg == "--width") {
      o->width = n;
      ok = n >= 8;
    } else if (arg == "--height") {
      o->height = n;
      ok = n >= 1;
    } else if (arg == "--dot-size") {
      o->dotSize = n;
      ok = n >= 1 && n <= 3;
    } else if (arg == "--pause-at") {
      o->pauseAt = n;
    } else if (arg == "--pause-ms") {
      o->pauseMs = n;
    } else if (arg == "--abort-at") {
      o->abortAt = n;
    } else {
      std::fprintf(stderr, "kvprint: unknown option %s (see --help)\n", arg.c_str());
      return kExitUsage;
    }
    if (!ok) {
      std::fprintf(stderr, "kvprint: bad value for %s: %s\n", arg.c_str(), v);
      return kExitUsage;
    }
  }
  if (!o->pngs.empty() && o->colors != 0 && o->colors != o->pngs.size()) {
    std::fprintf(stderr, "kvprint: --colors %u but %zu PNG planes\n", o->colors, o->pngs.size());
    return kExitUsage;
  }
  if (o->pngs.size() > 6) {
    std::fprintf(stderr, "kvprint: at most 6 PNG planes (Y M C K LC LM)\n");
    return kExitUsage;
  }
  if (o->xdpi == 0 || o->ydpi == 0) {
    std::fprintf(stderr, "kvprint: resolutions must not be 0\n");
    return kExitUsage;
  }
  return 0;
}

// The library of this build: build/libKVPrintAPI.so, two folders above
// build/tools/kvprint/kvprint.
std::string DefaultLibrary() {
  if (const char* env = std::getenv("KVPRINT_LIB"); env != nullptr && *env != '\0') return env;
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n > 0) {
    self[n] = '\0';
    std::string dir(self);
    dir.erase(dir.rfind('/'));
    std::string candidate = dir + "/../../libKVPrintAPI.so";
    if (access(candidate.c_str(), R_OK) == 0) return candidate;
  }
  return "build/libKVPrintAPI.so";
}

template <typename Fn>
bool Bind(void* handle, const char* name, Fn* out) {
  void* sym = dlsym(handle, name);
  if (sym == nullptr) {
    std::fprintf(stderr, "kvprint: the library has no export %s\n", name);
    return false;
  }
  *out = reinterpret_cast<Fn>(sym);
  return true;
}

bool LoadLibrary(const std::string& path, Library* lib) {
  lib->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib->handle == nullptr) {
    std::fprintf(stderr, "kvprint: cannot load %s: %s\n", path.c_str(), dlerror());
    return false;
  }
  void* h = lib->handle;
  return Bind(h, "InitPrinter", &lib->InitPrinter) && Bind(h, "StartPrint", &lib->StartPrint) &&
         Bind(h, "PrintALine", &lib->PrintALine) && Bind(h, "EndPrint", &lib->EndPrint) &&
         Bind(h, "AbortPrint", &lib->AbortPrint) && Bind(h, "PausePrint", &lib->PausePrint) &&
         Bind(h, "ContinuePrint", &lib->ContinuePrint) &&
         Bind(h, "ClosePrint", &lib->ClosePrint) && Bind(h, "WriteRipData", &lib->WriteRipData) &&
         Bind(h, "EndRipData", &lib->EndRipData) && Bind(h, "ExitPrinter", &lib->ExitPrinter);
}

// The raster is read (or drawn) a line at a time as it is fed, so a job of
// any size needs a few lines of memory.
bool OpenRaster(const Options& o, RasterLines* r) {
  if (o.pngs.empty()) {
    const uint32_t colors = o.colors != 0 ? o.colors : 4;
    const uint32_t width = o.width != 0 ? o.width : 2 * o.xdpi;
    const uint32_t height = o.height != 0 ? o.height : o.ydpi;
    r->OpenChart(o.xdpi, o.ydpi, width, height, colors);
    return true;
  }
  std::string error;
  if (!r->OpenPngs(o.pngs, o.xdpi, o.ydpi, &error)) {
    std::fprintf(stderr, "kvprint: %s\n", error.c_str());
    return false;
  }
  if (r->WholePlanes() != 0)
    std::fprintf(stderr,
                 "kvprint: %u PNG plane(s) interlaced, so read whole (one byte per pixel), not "
                 "row by row\n",
                 r->WholePlanes());
  return true;
}

// The raster's lines in order, each line of every plane, and the reference
// file written as they pass: what a 1-bit pixel becomes on the paper.
class LineFeed {
 public:
  LineFeed(RasterLines* raster, uint32_t bits, uint32_t dotSize)
      : raster_(raster), bits_(bits), dotSize_(dotSize),
        dots_(size_t(raster->width) * raster->colors), refDots_(raster->width) {}
  bool OpenReference(const std::string& path) {
    if (path.empty()) return true;
    if (reference_.Open(path, raster_->xdpi, raster_->ydpi, raster_->width, raster_->height,
                        raster_->colors, &error_))
      return true;
    std::fprintf(stderr, "kvprint: %s\n", error_.c_str());
    return false;
  }
  // The next line -> planes' dot sizes (plane c at c x width); false when it
  // cannot be read (message printed).
  const uint8_t* Next() {
    if (!raster_->Next(dots_.data(), &error_)) {
      std::fprintf(stderr, "kvprint: %s\n", error_.c_str());
      readFailed_ = true;
      return nullptr;
    }
    if (reference_.IsOpen()) Record(raster_->NextLine() - 1);
    return dots_.data();
  }
  // The lines the feed did not reach still go into the reference, so it
  // holds the whole raster however the job ended. -> false when the
  // reference is incomplete (message printed).
  bool FinishReference() {
    if (!reference_.IsOpen() && !refFailed_) return true;
    while (reference_.IsOpen() && !readFailed_ && raster_->NextLine() < raster_->height)
      if (Next() == nullptr) break;
    if (reference_.IsOpen() && !reference_.Close(&error_)) Fail();
    if (readFailed_ && !refFailed_) {
      std::fprintf(stderr, "kvprint: the reference raster is incomplete\n");
      refFailed_ = true;
    }
    return !refFailed_;
  }

 private:
  void Record(uint32_t y) {
    const uint32_t w = raster_->width;
    for (uint32_t c = 0; c < raster_->colors; ++c) {
      const uint8_t* row = dots_.data() + size_t(c) * w;
      if (bits_ == 1)
        for (uint32_t x = 0; x < w; ++x) refDots_[x] = row[x] != 0 ? uint8_t(dotSize_) : 0;
      if (!reference_.WriteLine(c, y, bits_ == 1 ? refDots_.data() : row, &error_)) {
        Fail();
        return;
      }
    }
  }
  void Fail() {
    // The print goes on without it; the exit status says the reference failed.
    std::fprintf(stderr, "kvprint: %s; the reference raster is incomplete\n", error_.c_str());
    std::string ignored;
    reference_.Close(&ignored);
    refFailed_ = true;
  }

  RasterLines* raster_;
  uint32_t bits_, dotSize_;
  std::vector<uint8_t> dots_, refDots_;
  ReferenceWriter reference_;
  std::string error_;
  bool readFailed_ = false, refFailed_ = false;
};

// Counts the swaths the board accepted, from the tail of its packet log.
class SwathCounter {
 public:
  explicit SwathCounter(std::string path) : path_(std::move(path)) {}
  bool Known() const { return !path_.empty(); }
  uint32_t Poll() {
    if (path_.empty()) return 0;
    std::ifstream in(path_);
    if (!in) return count_;
    in.seekg(offset_);
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line still being written: read it next time
      offset_ = in.tellg();
      if (line.rfind("reply code=9 status=0", 0) == 0) ++count_;
    }
    return count_;
  }

 private:
  std::string path_;
  std::streamoff offset_ = 0;
  uint32_t count_ = 0;
};

class Progress {
 public:
  Progress(bool on, uint32_t total, SwathCounter* swaths)
      : on_(on && isatty(STDERR_FILENO)), total_(total), swaths_(swaths) {}
  void Update(uint32_t lines, bool force = false) {
    if (!on_) return;
    auto now = std::chrono::steady_clock::now();
    if (!force && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    constexpr int kBar = 30;
    const int filled = total_ == 0 ? kBar : int(uint64_t(lines) * kBar / total_);
    char bar[kBar + 1];
    for (int i = 0; i < kBar; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kBar] = '\0';
    if (swaths_->Known())
      std::fprintf(stderr, "\r[%s] lines %u/%u  swaths %u ", bar, lines, total_, swaths_->Poll());
    else
      std::fprintf(stderr, "\r[%s] lines %u/%u ", bar, lines, total_);
    std::fflush(stderr);
  }
  void Done(uint32_t lines) {
    if (!on_) return;
    Update(lines, true);
    std::fputc('\n', stderr);
  }

 private:
  bool on_;
  uint32_t total_;
  SwathCounter* swaths_;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (int status = ParseOptions(argc, argv, &o); status != 0) return status;
  RasterLines raster;
  if (!OpenRaster(o, &raster)) return kExitUsage;

  const uint32_t bits = o.bits;
  LineFeed feed(&raster, bits, o.dotSize);
  if (!feed.OpenReference(o.reference)) return kExitUsage;

  Library lib;
  const std::string libPath = o.lib.empty() ? DefaultLibrary() : o.lib;
  if (!LoadLibrary(libPath, &lib)) {
    feed.FinishReference();
    return kExitLibrary;
  }

  JobProp job{};
  job.Signature = 0x4B565052;  // "KVPR"
  job.XDPI = o.xdpi;
  job.YDPI = o.ydpi;
  job.Width = raster.width;
  job.BytesPerLine = LineBytes(raster.width, bits);
  job.Height = raster.height;
  job.PaperWidth = raster.width;
  job.Colors = raster.colors;
  job.Bits = bits;
  job.VsdMode = o.vsd;
  job.Reserved = o.reserved;

  std::printf("kvprint: %s, %u x %u dpi, %u x %u pixels, %u planes, %u-bit\n",
              o.pngs.empty() ? "test chart" : "PNG planes", o.xdpi, o.ydpi, raster.width,
              raster.height, raster.colors, bits);
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  lib.InitPrinter(0);
  if (lib.StartPrint(&job, 0) != 1) {
    std::fprintf(stderr, "kvprint: the library refused the job (its message is above)\n");
    lib.ClosePrint();
    feed.FinishReference();
    return kExitRefused;
  }

  SwathCounter swaths(o.boardLog);
  Progress progress(o.progress, raster.height, &swaths);
  std::vector<uint8_t> line(job.BytesPerLine);
  uint32_t fed = 0;
  bool failed = false, aborted = false, paused = false, badInput = false;
  for (uint32_t y = 0; y < raster.height && !failed && !aborted; ++y) {
    const uint8_t* dots = feed.Next();
    if (dots == nullptr) {  // a damaged file: the job must not end as if complete
      badInput = true;
      lib.AbortPrint();
      break;
    }
    for (uint32_t c = 0; c < raster.colors; ++c) {
      PackDots(dots + size_t(c) * raster.width, raster.width, bits, line.data());
      if (lib.PrintALine(line.data(), job.BytesPerLine) < 0) {
        failed = true;
        break;
      }
    }
    if (failed) break;
    ++fed;
    progress.Update(fed);
    if (o.pauseAt >= 0 && fed == uint64_t(o.pauseAt)) {
      lib.PausePrint();
      paused = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(o.pauseMs));
      lib.ContinuePrint();
    }
    if (o.abortAt >= 0 && fed == uint64_t(o.abortAt)) {
      lib.AbortPrint();
      aborted = true;
    }
  }
  if (!failed && !aborted && !badInput) lib.EndPrint();
  lib.ClosePrint();
  progress.Done(fed);
  const bool referenceWritten = feed.FinishReference();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("kvprint: %u of %u lines fed (%llu bytes)%s%s in %.1f s", fed, raster.height,
              static_cast<unsigned long long>(uint64_t(fed) * raster.colors * job.BytesPerLine),
              paused ? ", paused once" : "", aborted ? ", aborted as asked" : "", seconds);
  if (swaths.Known()) std::printf(", %u swaths accepted by the board", swaths.Poll());
  std::printf("\n");
  if (!o.reference.empty() && referenceWritten)
    std::printf("kvprint: reference raster in %s\n", o.reference.c_str());
  if (failed) {
    std::fprintf(stderr, "kvprint: the link to the board failed after %u lines\n", fed);
    return kExitLink;
  }
  if (badInput || !referenceWritten) return kExitUsage;
  return kExitOk;
}
