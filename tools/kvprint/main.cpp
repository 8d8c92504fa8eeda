// kvprint: feeds a raster to the KVPrintAPI library the way a RIP does:
// dlopen of the shared library, the eleven exports, one colour plane of one
// raster line per PrintALine call. The raster is the built-in test chart or
// one PNG per colour plane.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <limits.h>
#include <sys/stat.h>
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
#include "tool_options.h"

namespace {

// Takes one job from a raster to an exit status. LineFeed delivers each raster line as dot sizes
// and copies it to the reference file, PackDots packs one plane of it, and PrintALine passes that
// to the library. The library calls keep their order: InitPrinter, StartPrint, the lines, EndPrint
// unless feeding broke off, then ClosePrint, whose result tells whether the job printed to its
// end. The job id read just after StartPrint is compared with the state file's last report, to
// tell a cancel by the control program from a stop by the board.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr int kExitLibrary = 3;
constexpr int kExitLink = 4;
constexpr int kExitNotPrinted = 5;

enum OptionId {
  kOptHelp = 'h',
  kOptXdpi = 256, kOptYdpi, kOptColors, kOptBits, kOptVsd, kOptReserved,
  kOptWidth, kOptHeight, kOptPng, kOptReference, kOptDotSize,
  kOptPauseAt, kOptPauseMs, kOptAbortAt,
  kOptLib, kOptBoardLog, kOptNoProgress, kOptVersion,
};

// The options, in the order --help lists them; the parser takes the same table.
const ToolOption kOptions[] = {
    {nullptr, nullptr, 0, "job:"},
    {"xdpi", "N", kOptXdpi, "horizontal resolution (720)"},
    {"ydpi", "N", kOptYdpi, "vertical resolution (720)"},
    {"colors", "N", kOptColors, "colour planes Y M C K LC LM, 1..6 (4; with --png: one per file)"},
    {"bits", "1|2", kOptBits, "bits per pixel the raster is sent with (2)"},
    {"vsd", "N", kOptVsd, "the job record's VsdMode (0)"},
    {"reserved", "N", kOptReserved, "the job record's Reserved word, e.g. 0xABCF (0)"},
    {nullptr, nullptr, 0, "raster:"},
    {"width", "N", kOptWidth, "test chart width in pixels (2 inches at the XDPI)"},
    {"height", "N", kOptHeight, "test chart height in lines (1 inch at the YDPI)"},
    {"png", "FILE", kOptPng,
     "a plane from a PNG (grey levels: white 0 .. black dot size 3);\n"
     "give one per colour plane, in the order Y M C K LC LM"},
    {"reference", "FILE", kOptReference, "write the raster as fed, for the board's print preview"},
    {"dot-size", "N", kOptDotSize, "dot size a 1-bit pixel prints with, for the reference (3)"},
    {nullptr, nullptr, 0, "job controls:"},
    {"pause-at", "N", kOptPauseAt, "PausePrint after N lines, ContinuePrint after --pause-ms"},
    {"pause-ms", "N", kOptPauseMs, "how long to stay paused (2000)"},
    {"abort-at", "N", kOptAbortAt, "AbortPrint after N lines and stop feeding"},
    {nullptr, nullptr, 0, "output:"},
    {"lib", "PATH", kOptLib,
     "the library ($KVPRINT_LIB, else libKVPrintAPI.so of this build,\n"
     "else libKVPrintAPI.so.1 of this installation, else the system's)"},
    {"board-log", "FILE", kOptBoardLog, "the board's packet log, to count the swaths it accepted"},
    {"no-progress", nullptr, kOptNoProgress,
     "no progress bar (it shows only on a terminal anyway)"},
    {nullptr, nullptr, 0, "general:"},
    {"help", nullptr, kOptHelp, "this text"},
    {"version", nullptr, kOptVersion, "the tool's name and the library version it was built for"},
};

void Usage(FILE* out) {
  std::fputs("usage: kvprint [options]\n"
             "\n"
             "Feeds a raster to the KVPrintAPI library through its exports, as a RIP does,\n"
             "and so prints it on the control board the library connects to.\n"
             "\n",
             out);
  ToolPrintOptions(out, kOptions);
  std::fputs("\n"
             "exit status: 0 printed to its end, 1 the library refused the job (its message\n"
             "is printed above), 2 bad options, an unreadable PNG or a reference file that\n"
             "could not be written, 3 the library cannot be loaded, 4 the link to\n"
             "the board failed during the job, 5 the job did not print to its end (AbortPrint\n"
             "by --abort-at, a cancel from the control program, or the board stopped it: its\n"
             "cancel, the print width exceeded, a sequence error); the reason is printed.\n",
             out);
}

struct Options {
  // A 0 in colors, or in width and height below, means "not given"; OpenRaster then picks the
  // chart's own values, or the PNG files decide.
  uint32_t xdpi = 720, ydpi = 720, colors = 0, bits = 2, vsd = 0, reserved = 0;
  uint32_t width = 0, height = 0, dotSize = 3;
  std::vector<std::string> pngs;
  std::string reference, lib, boardLog;
  // -1 means never. The 64-bit type leaves room for it beside every 32-bit line number the option
  // can take.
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

// Base 0 lets the prefix choose the notation: 0xABCF gives 43983, and a leading zero means octal,
// so 010 gives 8.
bool Number(const char* text, uint32_t* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 0);
  // Refuses, in this order, a text without digits, trailing characters as in 720dpi, a value too
  // large for strtoull, one above 32 bits, and a leading minus, which strtoull would accept and
  // wrap to a large positive number.
  if (end == text || *end != '\0' || errno != 0 || v > 0xFFFFFFFFull || text[0] == '-')
    return false;
  *out = uint32_t(v);
  return true;
}

// -> 0 parsed, else the exit status (usage printed).
int ParseOptions(int argc, char** argv, Options* o) {
  // The parser calls this for each option; kToolGoOn continues and any other result ends the
  // parsing. Flags and text options return from the first switch, and the rest go on to be read as
  // numbers.
  auto take = [o](int id, const char* v) -> int {
    switch (id) {
      case kOptHelp:
        Usage(stdout);
        return kExitOk;
      case kOptVersion:
        ToolPrintVersion("kvprint");
        return kExitOk;
      case kOptNoProgress:
        o->progress = false;
        return kToolGoOn;
      case kOptPng:
        // The order on the command line becomes the plane order, so the first file is Y and the
        // second M.
        o->pngs.push_back(v);
        return kToolGoOn;
      case kOptReference:
        o->reference = v;
        return kToolGoOn;
      case kOptLib:
        o->lib = v;
        return kToolGoOn;
      case kOptBoardLog:
        o->boardLog = v;
        return kToolGoOn;
      default:
        break;
    }
    uint32_t n = 0;
    // ok starts as "is a number" and some cases narrow it to a range. The field is set before its
    // range is known, but a bad value ends the program before the field is used.
    bool ok = Number(v, &n);
    if (ok) {
      switch (id) {
        case kOptXdpi: o->xdpi = n; break;
        case kOptYdpi: o->ydpi = n; break;
        case kOptColors: o->colors = n; ok = n >= 1 && n <= 6; break;
        case kOptBits: o->bits = n; ok = n == 1 || n == 2; break;
        case kOptVsd: o->vsd = n; break;
        case kOptReserved: o->reserved = n; break;
        case kOptWidth: o->width = n; ok = n >= 8; break;
        case kOptHeight: o->height = n; ok = n >= 1; break;
        case kOptDotSize: o->dotSize = n; ok = n >= 1 && n <= 3; break;
        case kOptPauseAt: o->pauseAt = n; break;
        case kOptPauseMs: o->pauseMs = n; break;
        case kOptAbortAt: o->abortAt = n; break;
        default: break;
      }
    }
    if (!ok) {
      const char* name = "";
      // Only the id arrives here, so the name for the message is looked up in the option table.
      for (const ToolOption& t : kOptions)
        if (t.name != nullptr && t.id == id) name = t.name;
      std::fprintf(stderr, "kvprint: bad value for --%s: %s\n", name, v);
      return kExitUsage;
    }
    return kToolGoOn;
  };
  if (int status = ToolParseOptions("kvprint", argc, argv, kOptions, false, take);
      status != kToolGoOn) {
    // kExitOk is 0, the same value that tells main the options were parsed. Returning it after
    // --help or --version would start a print job, so the program ends here.
    if (status == kExitOk) std::exit(kExitOk);  // --help, --version
    return status;
  }
  // With PNG files --colors is only a cross-check: 4 with three files is refused, and without it
  // the number of files counts.
  if (!o->pngs.empty() && o->colors != 0 && o->colors != o->pngs.size()) {
    std::fprintf(stderr, "kvprint: --colors %u but %zu PNG planes\n", o->colors, o->pngs.size());
    return kExitUsage;
  }
  if (o->pngs.size() > 6) {
    std::fprintf(stderr, "kvprint: at most 6 PNG planes (Y M C K LC LM)\n");
    return kExitUsage;
  }
  // The switch sets no range for the resolutions. A 0 would also make the chart's default size 0,
  // since that is a multiple of them.
  if (o->xdpi == 0 || o->ydpi == 0) {
    std::fprintf(stderr, "kvprint: resolutions must not be 0\n");
    return kExitUsage;
  }
  return 0;
}

// The library kvprint loads without --lib: $KVPRINT_LIB; the library of
// this build (build/libKVPrintAPI.so, two folders above
// build/tools/kvprint/kvprint); for an installed kvprint the library of its
// own installation (<prefix>/bin/kvprint beside <prefix>/<libdir>, then
// <prefix>/lib*/); else the soname, for the system's library search.
std::string DefaultLibrary() {
  // An empty variable counts as unset, so the search goes on.
  if (const char* env = std::getenv("KVPRINT_LIB"); env != nullptr && *env != '\0') return env;
  char self[PATH_MAX];
  // readlink adds no terminator, so one byte of the buffer is held back for it. If the link cannot
  // be read, the folder searches are skipped and the soname is used.
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n > 0) {
    self[n] = '\0';
    std::string dir(self);
    dir.erase(dir.rfind('/'));
    std::string candidate = dir + "/../../libKVPrintAPI.so";
    if (access(candidate.c_str(), R_OK) == 0) return candidate;
#ifdef KVPRINT_INSTALL_LIBDIR
    const std::string libdir = KVPRINT_INSTALL_LIBDIR;
    // An absolute library folder is taken as it stands, a relative one is joined to the prefix:
    // lib64 becomes <prefix>/bin/../lib64.
    candidate = (libdir[0] == '/' ? libdir : dir + "/../" + libdir) + "/libKVPrintAPI.so.1";
    if (access(candidate.c_str(), R_OK) == 0) return candidate;
#endif
    glob_t found{};
    // The first match is copied into candidate before globfree releases the list. Without a match
    // candidate is cleared, because it still holds a path that was already found unreadable.
    if (glob((dir + "/../lib*/libKVPrintAPI.so.1").c_str(), 0, nullptr, &found) == 0 &&
        found.gl_pathc > 0)
      candidate = found.gl_pathv[0];
    else
      candidate.clear();
    globfree(&found);
    if (!candidate.empty()) return candidate;
  }
  // A name without a slash makes dlopen search the system's library folders and not the current
  // one.
  return "libKVPrintAPI.so.1";
}

// Fn is deduced from the field of Library that is passed in. dlsym knows no types, so that field's
// declaration must match the export exactly; a mismatch would show neither here nor in the
// compiler.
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
  // RTLD_NOW resolves all function symbols at once, so an unresolved one fails here with a message
  // and not in the middle of a job.
  lib->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib->handle == nullptr) {
    std::fprintf(stderr, "kvprint: cannot load %s: %s\n", path.c_str(), dlerror());
    return false;
  }
  void* h = lib->handle;
  // Stops at the first export that is not found, so a library lacking one is refused before any
  // job starts; the pointers after it stay null.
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
    // At the default 720 x 720 dpi the chart is 1440 pixels wide and 720 lines high, in four
    // planes.
    const uint32_t colors = o.colors != 0 ? o.colors : 4;
    const uint32_t width = o.width != 0 ? o.width : 2 * o.xdpi;
    const uint32_t height = o.height != 0 ? o.height : o.ydpi;
    r->OpenChart(o.xdpi, o.ydpi, width, height, colors);
    return true;
  }
  std::string error;
  // The size comes from the files; --width and --height are not passed on.
  if (!r->OpenPngs(o.pngs, o.xdpi, o.ydpi, &error)) {
    std::fprintf(stderr, "kvprint: %s\n", error.c_str());
    return false;
  }
  // Only a notice: such a plane prints like the others but needs memory for its whole picture.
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
  // The raster must be open already, because its width and colours size the buffers: 1440 pixels
  // in 4 planes make dots_ 5760 bytes. Only the pointer is kept, so the raster has to outlive the
  // feed.
  LineFeed(RasterLines* raster, uint32_t bits, uint32_t dotSize)
      : raster_(raster), bits_(bits), dotSize_(dotSize),
        dots_(size_t(raster->width) * raster->colors), refDots_(raster->width) {}
  bool OpenReference(const std::string& path) {
    // No path means no reference is wanted, which counts as success; the writer then stays closed
    // and Next records nothing.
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
    // The buffer is reused, so the returned pointer holds this line only until the next call.
    if (!raster_->Next(dots_.data(), &error_)) {
      std::fprintf(stderr, "kvprint: %s\n", error_.c_str());
      readFailed_ = true;
      return nullptr;
    }
    // Reading has already moved NextLine past this line, hence the minus 1.
    if (reference_.IsOpen()) Record(raster_->NextLine() - 1);
    return dots_.data();
  }
  // The lines the feed did not reach still go into the reference, so it
  // holds the whole raster however the job ended. -> false when the
  // reference is incomplete (message printed).
  bool FinishReference() {
    // Closed without a failure means that no reference was asked for. After a failed write the
    // writer is closed as well, but refFailed_ carries the call on to the false result.
    if (!reference_.IsOpen() && !refFailed_) return true;
    // Next is called only for its recording here, and the returned dots are dropped. A read or
    // write failure ends the loop.
    while (reference_.IsOpen() && !readFailed_ && raster_->NextLine() < raster_->height)
      if (Next() == nullptr) break;
    // The writer is tested again because a failed write in the loop above has already closed it
    // through Fail.
    if (reference_.IsOpen() && !reference_.Close(&error_)) Fail();
    // After a read failure the file may close without error and still lack lines, so it is marked
    // as failed here. The second test avoids repeating the message when a write had failed before.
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
      // One bit per pixel keeps only dot or no dot, so every dot is recorded in the one size it
      // prints with: 0 1 3 becomes 0 3 3 at dot size 3. With two bits the sizes go into the file
      // unchanged.
      if (bits_ == 1)
        for (uint32_t x = 0; x < w; ++x) refDots_[x] = row[x] != 0 ? uint8_t(dotSize_) : 0;
      if (!reference_.WriteLine(c, y, bits_ == 1 ? refDots_.data() : row, &error_)) {
        // The writer is closed by now, so the remaining planes of this line must not be written.
        Fail();
        return;
      }
    }
  }
  void Fail() {
    // The print goes on without it; the exit status says the reference failed.
    std::fprintf(stderr, "kvprint: %s; the reference raster is incomplete\n", error_.c_str());
    // The close error goes to a string of its own, since the message that matters was printed
    // above.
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
  // Each call opens the log anew and continues at offset_, so earlier lines are neither read nor
  // counted twice.
  uint32_t Poll() {
    if (path_.empty()) return 0;
    std::ifstream in(path_);
    // The board may not have created the log yet; the count so far is returned and the next call
    // tries again.
    if (!in) return count_;
    in.seekg(offset_);
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line still being written: read it next time
      // Moves on only past a complete line, so a half-written one is later read again from its
      // beginning.
      offset_ = in.tellg();
      // rfind with position 0 looks only at the start of the line, so the text further inside a
      // line does not count.
      if (line.rfind("reply code=9 status=0", 0) == 0) ++count_;
    }
    return count_;
  }

 private:
  std::string path_;
  std::streamoff offset_ = 0;
  uint32_t count_ = 0;
};

// Draws on stderr, and only when that is a terminal, so redirected output gets no bar. swaths is
// kept as a pointer and must outlive this object.
class Progress {
 public:
  Progress(bool on, uint32_t total, SwathCounter* swaths)
      : on_(on && isatty(STDERR_FILENO)), total_(total), swaths_(swaths) {}
  void Update(uint32_t lines, bool force = false) {
    if (!on_) return;
    auto now = std::chrono::steady_clock::now();
    // At most ten redraws a second, because a redraw may also read the packet log; force lets the
    // last state through.
    if (!force && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    constexpr int kBar = 30;
    // 360 of 720 lines fill 15 of the 30 places. The product is taken in 64 bits so large line
    // counts cannot wrap, and a total of 0 shows a full bar instead of dividing by zero.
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
    // Forced, since the last regular update may have been held back and the bar would stop short
    // of the real count.
    Update(lines, true);
    std::fputc('\n', stderr);
  }

 private:
  bool on_;
  uint32_t total_;
  SwathCounter* swaths_;
  std::chrono::steady_clock::time_point last_{};
};

// The driver's report in the state file (c:\Prnlog\printcfg.cfg): job id
// at offset 16 and report code at 21 of its 288 bytes. The control program's
// cancel leaves report 22 of this job there. -> false when unreadable.
bool ReadJobReport(uint16_t* jobId, uint8_t* code) {
  std::string path;
  // An empty variable counts as unset here too, for KVPRINT_PRNLOG_DIR as for HOME; without either
  // the folder is looked for in the current one.
  if (const char* dir = std::getenv("KVPRINT_PRNLOG_DIR"); dir != nullptr && *dir != '\0') {
    path = dir;
  } else {
    const char* home = std::getenv("HOME");
    path = std::string(home != nullptr && *home != '\0' ? home : ".") + "/.Prnlog";
  }
  // Never blocks: a FIFO or other non-regular file in its place is no report.
  const int fd = open((path + "/printcfg.cfg").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  uint8_t rec[288] = {};
  size_t have = 0;
  // The type is checked on the opened descriptor and not by path, so it is surely that of the file
  // being read.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // read may return less than was asked for, so it is repeated until the record is full; an
    // error or the end of the file stops it.
    while (have < sizeof rec) {
      const ssize_t n = read(fd, rec + have, sizeof rec - have);
      if (n <= 0) break;
      have += size_t(n);
    }
  }
  close(fd);
  // A short record yields nothing, and the outputs are set only after this test. The id is stored
  // low byte first: 0x34 at 16 and 0x12 at 17 give 0x1234.
  if (have != sizeof rec) return false;
  *jobId = uint16_t(rec[16] | rec[17] << 8);
  *code = rec[21];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (int status = ParseOptions(argc, argv, &o); status != 0) return status;
  RasterLines raster;
  if (!OpenRaster(o, &raster)) return kExitUsage;

  const uint32_t bits = o.bits;
  LineFeed feed(&raster, bits, o.dotSize);
  // Opened before the library is loaded, so a path that cannot be written ends the program before
  // anything is printed.
  if (!feed.OpenReference(o.reference)) return kExitUsage;

  Library lib;
  const std::string libPath = o.lib.empty() ? DefaultLibrary() : o.lib;
  if (!LoadLibrary(libPath, &lib)) {
    // The raster does not depend on the library, so the reference is completed here and also after
    // a refused job.
    feed.FinishReference();
    return kExitLibrary;
  }

  JobProp job{};
  job.Signature = 0x4B565052;  // "KVPR"
  job.XDPI = o.xdpi;
  job.YDPI = o.ydpi;
  job.Width = raster.width;
  // Length of one packed line of one plane; the same number goes to each PrintALine call and sizes
  // the line buffer.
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
  // Redirected output is buffered, so without the flush messages from the library could appear
  // ahead of this line.
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  lib.InitPrinter(0);
  if (lib.StartPrint(&job, 0) != 1) {
    std::fprintf(stderr, "kvprint: the library refused the job (its message is above)\n");
    lib.ClosePrint();
    feed.FinishReference();
    return kExitRefused;
  }

  uint16_t jobId = 0;
  uint8_t reportCode = 0;
  // The id is needed at the end to recognise a report of this same job. If it cannot be read now,
  // a cancel is not looked for later.
  const bool reported = ReadJobReport(&jobId, &reportCode);  // report 2 of this job

  SwathCounter swaths(o.boardLog);
  Progress progress(o.progress, raster.height, &swaths);
  std::vector<uint8_t> line(job.BytesPerLine);
  // Counts lines whose planes were all taken; a line that fails at its third plane is not
  // included.
  uint32_t fed = 0;
  bool failed = false, aborted = false, paused = false, badInput = false;
  for (uint32_t y = 0; y < raster.height && !failed && !aborted; ++y) {
    const uint8_t* dots = feed.Next();
    if (dots == nullptr) {  // a damaged file: the job must not end as if complete
      badInput = true;
      // Aborting takes the place of EndPrint here, and ClosePrint below still runs as on every
      // path out of the loop.
      lib.AbortPrint();
      break;
    }
    for (uint32_t c = 0; c < raster.colors; ++c) {
      // Plane c starts at c x width in the dots; the packed buffer is overwritten for each plane.
      PackDots(dots + size_t(c) * raster.width, raster.width, bits, line.data());
      if (lib.PrintALine(line.data(), job.BytesPerLine) < 0) {
        failed = true;
        break;
      }
    }
    if (failed) break;
    ++fed;
    progress.Update(fed);
    // fed grows by one each time, so this matches once at most. The pause comes before the abort
    // test: with both at the same line the job pauses, resumes and is then aborted.
    if (o.pauseAt >= 0 && fed == uint64_t(o.pauseAt)) {
      lib.PausePrint();
      paused = true;
      // Feeding happens in this same thread, so no line is handed over while it sleeps.
      std::this_thread::sleep_for(std::chrono::milliseconds(o.pauseMs));
      lib.ContinuePrint();
    }
    if (o.abortAt >= 0 && fed == uint64_t(o.abortAt)) {
      lib.AbortPrint();
      aborted = true;
    }
  }
  // EndPrint is only for a raster fed in full; a job that broke off goes straight to ClosePrint.
  if (!failed && !aborted && !badInput) lib.EndPrint();
  // ClosePrint says whether the job printed to its end.
  const bool whole = lib.ClosePrint() == 1;
  progress.Done(fed);
  // Runs after ClosePrint, so the job does not wait while lines it never reached are read for the
  // reference.
  const bool referenceWritten = feed.FinishReference();
  // Taken after the reference is finished, so reading those remaining lines counts in the time
  // shown.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("kvprint: %u of %u lines fed (%llu bytes)%s%s in %.1f s", fed, raster.height,
              static_cast<unsigned long long>(uint64_t(fed) * raster.colors * job.BytesPerLine),
              paused ? ", paused once" : "", aborted ? ", aborted as asked" : "", seconds);
  // One last poll after ClosePrint, which includes swaths logged since the final progress line.
  if (swaths.Known()) std::printf(", %u swaths accepted by the board", swaths.Poll());
  std::printf("\n");
  // The head fires Y, M, C and K only: the light planes are taken and dropped.
  if (raster.colors > 4)
    std::printf("kvprint: %s not printable on this head (it has no channels for %s); %s "
                "fed but never reach the paper\n",
                raster.colors > 5 ? "planes LC, LM" : "plane LC",
                raster.colors > 5 ? "them" : "it", raster.colors > 5 ? "they were" : "it was");
  if (!o.reference.empty() && referenceWritten)
    std::printf("kvprint: reference raster in %s\n", o.reference.c_str());
  // From here the most specific cause decides the status. A failed link comes first, because
  // ClosePrint may then report an incomplete job as well, which would hide the real reason.
  if (failed) {
    std::fprintf(stderr, "kvprint: the link to the board failed after %u lines\n", fed);
    return kExitLink;
  }
  // Tested before whole: a damaged file led to AbortPrint, and without this line the input error
  // would be reported as a stop by the board.
  if (badInput) return kExitUsage;
  if (!whole) {
    uint16_t endId = 0;
    uint8_t endCode = 0;
    const char* why = "the board stopped it (a cancel at the board or its panel, the print "
                      "width exceeded, or a swath sequence error; the library's message, if "
                      "any, is above)";
    // An abort by this program needs no look at the file. Otherwise code 22 counts only with the
    // id noted at the start, so a report left by another job is not taken for this one.
    if (aborted)
      why = "aborted as asked (AbortPrint)";
    else if (reported && ReadJobReport(&endId, &endCode) && endId == jobId && endCode == 22)
      why = "cancelled from the control program";
    std::fprintf(stderr, "kvprint: the job did not print to its end: %s\n", why);
    return kExitNotPrinted;
  }
  // The job itself printed to its end, but a caller that asked for a reference must learn that the
  // file cannot be relied on.
  if (!referenceWritten) return kExitUsage;
  return kExitOk;
}
