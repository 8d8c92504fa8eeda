// kvboard: the substitute control board as a program.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "board.h"
#include "preview.h"
#include "tool_options.h"

namespace {

// Turns the command line into BoardOptions, starts a KvBoard and waits until a signal arrives or,
// with exit-on-end, the print has ended. The settings options are gathered into one text in
// command-line order and parsed once the whole command line has been read. The board serves on its
// own thread while main polls two flags, one of them set by the signal handler. The board is
// stopped before its counts are printed and before the preview is made, whose result becomes the
// exit status.
std::atomic<bool> gQuit{false};

// Does no more than set a flag, since little else is allowed inside a signal handler; the loop in
// main sees it within about 20 ms.
void OnSignal(int) { gQuit.store(true); }

// Ids from 256 up lie above any character code, so they cannot clash with 'h' (104).
enum OptionId {
  kOptHelp = 'h',
  kOptPort = 256, kOptLog, kOptSwaths, kOptExitOnEnd,
  kOptSettings, kOptLayout, kOptFwVersion, kOptDir, kOptSpeed, kOptSoften, kOptChanmap,
  kOptStep, kOptVert, kOptHori1, kOptHori2,
  kOptDropCmd, kOptDropSwath, kOptFailCmd, kOptFailSwath, kOptNeverAnswer, kOptCancelAt,
  kOptWidthExceededAt, kOptSeqErrorAt, kOptPanelCancelAt, kOptCloseAfter, kOptCloseUnanswered,
  kOptRefuse, kOptStallSwath, kOptNoCancelConfirm,
  kOptPreview, kOptReference, kOptPreviewXdpi,
  kOptVersion,
};

// The options, in the order --help lists them; the parser takes the same table.
const ToolOption kOptions[] = {
    {nullptr, nullptr, 0, "board:"},
    {"port", "N", kOptPort, "TCP port (4000; 0 = any free port, printed at start)"},
    {"log", "FILE", kOptLog, "write the packet log to FILE"},
    {"swaths", "FILE", kOptSwaths, "store every accepted swath (64-byte header + data)"},
    {"exit-on-end", nullptr, kOptExitOnEnd, "exit once print end has been answered"},
    {nullptr, nullptr, 0, "settings (the job create reply; keys listed below):"},
    {"settings", "TEXT", kOptSettings, "settings reply description, \"key=value ...\""},
    {"layout", "old|new", kOptLayout, "the same as layout= in --settings"},
    {"fw-version", "N", kOptFwVersion, "the board's firmware version, the same as version="},
    {"dir", "N", kOptDir, "the same as dir="},
    {"speed", "N", kOptSpeed, "the same as speed="},
    {"soften", "N", kOptSoften, "the same as soften="},
    {"chanmap", "LLLLLLLL", kOptChanmap, "the same as chanmap="},
    {"step", "N", kOptStep, "the same as step="},
    {"vert", "LIST", kOptVert, "the same as vert="},
    {"hori1", "LIST", kOptHori1, "the same as hori1="},
    {"hori2", "LIST", kOptHori2, "the same as hori2="},
    {nullptr, nullptr, 0,
     "faults (n counts from 1 over the board's life; swaths count resends too):"},
    {"drop-cmd", "N", kOptDropCmd, "no answer to the nth command"},
    {"drop-swath", "N[:K]", kOptDropSwath,
     "no answer to the nth swath, nor to the K-1 headers\nafter it (its resends; K = 1)"},
    {"fail-cmd", "N[:S]", kOptFailCmd, "answer the nth command with status S (1)"},
    {"fail-swath", "N[:S]", kOptFailSwath, "answer the nth swath with status S (1)"},
    {"never-answer", "CODE", kOptNeverAnswer, "never answer commands with this code (e.g. 2)"},
    {"cancel-at", "N", kOptCancelAt, "nth swath: status 8, the board cancelled the job"},
    {"width-exceeded-at", "N", kOptWidthExceededAt, "nth swath: status 6, print width exceeded"},
    {"seq-error-at", "N", kOptSeqErrorAt, "nth swath: swath-create state 3, sequence error"},
    {"panel-cancel-at", "N", kOptPanelCancelAt,
     "nth swath: print status 1, cancelled at the panel"},
    {"close-after", "N", kOptCloseAfter, "close the connection after answering the nth swath"},
    {"close-unanswered", "N", kOptCloseUnanswered,
     "close the connection after reading the nth swath"},
    {"refuse", "N", kOptRefuse, "reset the first N connections at once"},
    {"stall-swath", "N", kOptStallSwath,
     "nth swath: half its data arrives, then nothing more on\n"
     "that connection, its close neither (a broken cable)"},
    {nullptr, nullptr, 0, "print preview, written when the board exits:"},
    {"preview", "PREFIX", kOptPreview,
     "PREFIX.png (the paper), PREFIX.txt (summary) and, with a\n"
     "reference, PREFIX-diff.png; exit status 1 on a mismatch"},
    {"reference", "FILE", kOptReference, "the raster fed (kvprint --reference) to compare with"},
    {"preview-xdpi", "N", kOptPreviewXdpi, "the job's XDPI when the commands leave it open (720)"},
    {nullptr, nullptr, 0, "general:"},
    {"help", nullptr, kOptHelp, "this text"},
    {"version", nullptr, kOptVersion, "the tool's name and the library version it was built for"},
};

// The single settings options and the settings key each one stands for.
struct SettingsOption {
  int id;
  // Spelled as ParseBoardSettings expects it, which may differ from the option's name:
  // --fw-version stands for version, because --version prints the tool's own.
  const char* key;
};
// An option listed here needs no case in the switch in main; the default branch looks it up and
// passes it on.
const SettingsOption kSettingsOptions[] = {
    {kOptLayout, "layout"}, {kOptFwVersion, "version"}, {kOptDir, "dir"},
    {kOptSpeed, "speed"},   {kOptSoften, "soften"},     {kOptChanmap, "chanmap"},
    {kOptStep, "step"},     {kOptVert, "vert"},         {kOptHori1, "hori1"},
    {kOptHori2, "hori2"},
};

void Usage(FILE* out) {
  std::fputs("usage: kvboard [options]\n"
             "\n"
             "Substitute control board for the KVPrintAPI library: listens on 127.0.0.1,\n"
             "answers job create (with the settings below), print start and end, DEBUG\n"
             "commands and every swath, and logs every packet in order. A new connection\n"
             "replaces the current one at once, even inside a packet; the job goes on\n"
             "over the new connection.\n"
             "\n",
             out);
  ToolPrintOptions(out, kOptions);
  // The key list comes from BoardSettingsHelp, beside the parser, so a new settings key is
  // described there and not here.
  std::fprintf(out,
               "\n"
               "settings keys (--settings \"key=value ...\", separated by spaces or ';'):\n%s"
               "\n"
               "exit status: 0 the board stopped (a signal, or --exit-on-end) and the preview,\n"
               "if asked for, matches; 1 it cannot listen, or the preview differs from the\n"
               "reference; 2 bad options, or no preview could be made.\n",
               BoardSettingsHelp());
}

// Reads decimal only, so 010 is ten here but eight in a settings value. On failure *out keeps its
// value.
bool Count(const char* text, uint32_t* out) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  // end == text catches text without digits, the empty string included. The upper bound matters
  // where unsigned long has 64 bits, as the cast would cut a larger number.
  if (end == text || *end != '\0' || v > 0xFFFFFFFFul) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// "N" or "N:M" with M <= maxSecond -> *n, and *second when given.
bool CountPair(const char* text, uint32_t* n, uint32_t* second, uint32_t maxSecond) {
  std::string s = text;
  size_t colon = s.find(':');
  // Without a colon *second is not touched, so the caller's default stands.
  if (colon == std::string::npos) return Count(text, n);
  uint32_t m = 0;
  // Both halves must be numbers, so "3:" fails. *n may already be set when the second half is
  // refused; callers must go by the result alone.
  if (!Count(s.substr(0, colon).c_str(), n) || !Count(s.substr(colon + 1).c_str(), &m) ||
      m > maxSecond)
    return false;
  *second = m;
  return true;
}

bool CountStatus(const char* text, uint32_t* n, uint8_t* status) {
  // Starts from the present status, so "5" keeps the default of 1 while "5:6" sets 6. The wider
  // temporary is needed because CountPair writes 32 bits; the limit of 255 makes the cast back
  // exact.
  uint32_t st = *status;
  if (!CountPair(text, n, &st, 255)) return false;
  *status = static_cast<uint8_t>(st);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  BoardOptions options;
  options.keepSwaths = false;
  bool exitOnEnd = false;
  std::string settingsText;
  PreviewRequest preview;
  // Called with one option at a time. kToolGoOn means carry on with the next; another value ends
  // the program with that exit status, so help and version return 0 and a bad value returns 2.
  auto take = [&](int id, const char* v) -> int {
    BoardFaults& f = options.faults;
    uint32_t n = 0;
    bool ok = true;
    switch (id) {
      case kOptHelp:
        Usage(stdout);
        return 0;
      case kOptVersion:
        ToolPrintVersion("kvboard");
        return 0;
      case kOptExitOnEnd:
        exitOnEnd = true;
        break;
      case kOptPort:
        // The range is tested before the cast, as 65536 would otherwise turn into 0, which asks
        // for any free port.
        ok = Count(v, &n) && n <= 65535;
        options.port = static_cast<uint16_t>(n);
        break;
      case kOptLog: options.logPath = v; break;
      case kOptSwaths: options.swathPath = v; break;
      case kOptPreview: preview.prefix = v; break;
      case kOptReference: preview.reference = v; break;
      case kOptPreviewXdpi: ok = Count(v, &preview.xdpi); break;
      // The leading blank separates this text from what came before. Repeated options add up, and
      // for the same key the last one wins.
      case kOptSettings: settingsText += std::string(" ") + v; break;
      case kOptDropCmd: ok = Count(v, &f.dropCmd); break;
      case kOptDropSwath:
        // The count includes the nth header itself, so 5:3 means headers 5, 6 and 7, and a count
        // of 0 is refused.
        ok = CountPair(v, &f.dropSwath, &f.dropSwathTimes, 0xFFFFFFFFu) && f.dropSwathTimes != 0;
        break;
      case kOptFailCmd: ok = CountStatus(v, &f.failCmd, &f.failCmdStatus); break;
      case kOptFailSwath: ok = CountStatus(v, &f.failSwath, &f.failSwathStatus); break;
      case kOptNeverAnswer:
        ok = Count(v, &n) && n <= 255;
        // The field is signed because -1 means off, which leaves 0 usable as a command code.
        f.neverAnswerCode = static_cast<int32_t>(n);
        break;
      case kOptCancelAt: ok = Count(v, &f.cancelAt); break;
      case kOptWidthExceededAt: ok = Count(v, &f.widthAt); break;
      case kOptSeqErrorAt: ok = Count(v, &f.seqErrorAt); break;
      case kOptPanelCancelAt: ok = Count(v, &f.panelCancelAt); break;
      case kOptCloseAfter: ok = Count(v, &f.closeAfter); break;
      case kOptCloseUnanswered: ok = Count(v, &f.closeUnanswered); break;
      case kOptRefuse: ok = Count(v, &f.refuse); break;
      case kOptStallSwath: ok = Count(v, &f.stallSwath); break;
      case kOptNoCancelConfirm: {
        const std::string mode = v;
        ok = mode == "answer" || mode == "silent";
        f.noCancelConfirm = mode == "answer" ? 1 : mode == "silent" ? 2 : 0;
        break;
      }
      default:
        // --step 4800 becomes " step=4800". The value is not checked here, so a bad one is
        // reported later by ParseBoardSettings, with the key and not the option name in the
        // message.
        for (const SettingsOption& s : kSettingsOptions)
          if (s.id == id) settingsText += std::string(" ") + s.key + "=" + v;
        break;
    }
    if (!ok) {
      const char* name = "";
      // Heading rows in the table have a null name and must be passed over.
      for (const ToolOption& t : kOptions)
        if (t.name != nullptr && t.id == id) name = t.name;
      std::fprintf(stderr, "kvboard: bad value for --%s: %s\n", name, v);
      return 2;
    }
    return kToolGoOn;
  };
  if (int status = ToolParseOptions("kvboard", argc, argv, kOptions, false, take);
      status != kToolGoOn)
    return status;
  std::string error;
  // Starts from the defaults in BoardSettings, so keys that were not given keep them.
  if (!ParseBoardSettings(settingsText, &options.settings, &error)) {
    std::fprintf(stderr, "kvboard: %s\n", error.c_str());
    return 2;
  }

  // Swaths are held in memory only when a preview will need them; without one a long run does not
  // gather their data.
  options.keepSwaths = !preview.prefix.empty();
  KvBoard board(options);
  if (!board.Start(&error)) {
    std::fprintf(stderr, "kvboard: cannot listen on %s\n", error.c_str());
    return 1;
  }
  // The port is asked of the board, not taken from the options, since with port 0 it is known only
  // after Start.
  std::printf("kvboard listening on 127.0.0.1:%u\n", board.Port());
  // Output to a pipe or file is buffered, so without the flush a script waiting for this line
  // would not see it while the board runs.
  std::fflush(stdout);
  // Until these calls a signal has its default action and ends the program at once, with no
  // preview.
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  // The end of a print counts only with exit-on-end; otherwise the board goes on serving further
  // jobs until a signal comes.
  while (!gQuit.load() && !(exitOnEnd && board.PrintEnded()))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Stop joins the server thread, so the counts below are final and no swath can arrive while the
  // preview is made.
  board.Stop();
  std::printf("kvboard: %u connections, %u commands, %u swaths\n", board.Connections(),
              board.Commands(), board.SwathsReceived());
  if (!preview.prefix.empty()) return RunBoardPreview(board, options.settings, preview, stdout);
  return 0;
}
