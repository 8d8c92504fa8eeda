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

namespace {

std::atomic<bool> gQuit{false};

void OnSignal(int) { gQuit.store(true); }

void Usage(FILE* out) {
  std::fprintf(out,
      "Usage: kvboard [options]\n"
      "Substitute control board for the KVPrintAPI library: listens on 127.0.0.1,\n"
      "answers job create (with the settings below), print start and end, DEBUG\n"
      "commands and every swath, and logs every packet in order.\n"
      "\n"
      "  --port N               TCP port (4000; 0 = any free port, printed at start)\n"
      "  --log FILE             write the packet log to FILE\n"
      "  --swaths FILE          store every accepted swath (64-byte header + data)\n"
      "  --exit-on-end          exit once print end has been answered\n"
      "  --settings TEXT        settings reply description, \"key=value ...\"\n"
      "  --layout old|new --version N --dir N --speed N --soften N --chanmap LLLLLLLL\n"
      "  --step N --vert LIST --hori1 LIST --hori2 LIST\n"
      "                         single settings keys (same as key=value in --settings)\n"
      "Faults (n counts from 1 over the board's life; swaths count resends too):\n"
      "  --drop-cmd N           no answer to the nth command\n"
      "  --drop-swath N[:K]     no answer to the nth swath, nor to the K-1 headers\n"
      "                         after it (its resends; K = 1)\n"
      "  --fail-cmd N[:S]       answer the nth command with status S (1)\n"
      "  --fail-swath N[:S]     answer the nth swath with status S (1)\n"
      "  --never-answer CODE    never answer commands with this code (e.g. 2)\n"
      "  --cancel-at N          nth swath: status 8, the board cancelled the job\n"
      "  --width-exceeded-at N  nth swath: status 6, print width exceeded\n"
      "  --seq-error-at N       nth swath: swath-create state 3, sequence error\n"
      "  --panel-cancel-at N    nth swath: print status 1, cancelled at the panel\n"
      "  --close-after N        close the connection after answering the nth swath\n"
      "  --close-unanswered N   close the connection after reading the nth swath\n"
      "  --refuse N             reset the first N connections at once\n"
      "  --stall-swath N        nth swath: half its data arrives, then nothing more on\n"
      "                         that connection, its close neither (a broken cable)\n"
      "  --no-cancel-confirm answer|silent\n"
      "                         never confirm a cancel: answer it without print\n"
      "                         status 1 (answer), or not at all (silent)\n"
      "A new connection replaces the current one at once, even inside a packet;\n"
      "the job goes on over the new connection.\n"
      "Print preview, written when the board exits:\n"
      "  --preview PREFIX       PREFIX.png (the paper), PREFIX.txt (summary) and, with a\n"
      "                         reference, PREFIX-diff.png; exit status 1 on a mismatch\n"
      "  --reference FILE       the raster fed (kvprint --reference) to compare with\n"
      "  --preview-xdpi N       the job's XDPI when the commands leave it open (720)\n"
      "  --help                 this text\n"
      "\nSettings keys:\n%s",
      BoardSettingsHelp());
}

bool Count(const char* text, uint32_t* out) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || v > 0xFFFFFFFFul) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// "N" or "N:M" with M <= maxSecond -> *n, and *second when given.
bool CountPair(const char* text, uint32_t* n, uint32_t* second, uint32_t maxSecond) {
  std::string s = text;
  size_t colon = s.find(':');
  if (colon == std::string::npos) return Count(text, n);
  uint32_t m = 0;
  if (!Count(s.substr(0, colon).c_str(), n) || !Count(s.substr(colon + 1).c_str(), &m) ||
      m > maxSecond)
    return false;
  *second = m;
  return true;
}

bool CountStatus(const char* text, uint32_t* n, uint8_t* status) {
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
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    }
    if (arg == "--exit-on-end") {
      exitOnEnd = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "kvboard: %s needs a value (see --help)\n", arg.c_str());
      return 2;
    }
    const char* v = argv[++i];
    BoardFaults& f = options.faults;
    uint32_t n = 0;
    bool ok = true;
    if (arg == "--port") {
      ok = Count(v, &n) && n <= 65535;
      options.port = static_cast<uint16_t>(n);
    } else if (arg == "--log") {
      options.logPath = v;
    } else if (arg == "--swaths") {
      options.swathPath = v;
    } else if (arg == "--preview") {
      preview.prefix = v;
    } else if (arg == "--reference") {
      preview.reference = v;
    } else if (arg == "--preview-xdpi") {
      ok = Count(v, &preview.xdpi);
    } else if (arg == "--settings") {
      settingsText += std::string(" ") + v;
    } else if (arg == "--layout" || arg == "--version" || arg == "--dir" || arg == "--speed" ||
               arg == "--soften" || arg == "--chanmap" || arg == "--step" || arg == "--vert" ||
               arg == "--hori1" || arg == "--hori2") {
      settingsText += " " + arg.substr(2) + "=" + v;
    } else if (arg == "--drop-cmd") {
      ok = Count(v, &f.dropCmd);
    } else if (arg == "--drop-swath") {
      ok = CountPair(v, &f.dropSwath, &f.dropSwathTimes, 0xFFFFFFFFu) && f.dropSwathTimes != 0;
    } else if (arg == "--fail-cmd") {
      ok = CountStatus(v, &f.failCmd, &f.failCmdStatus);
    } else if (arg == "--fail-swath") {
      ok = CountStatus(v, &f.failSwath, &f.failSwathStatus);
    } else if (arg == "--never-answer") {
      ok = Count(v, &n) && n <= 255;
      f.neverAnswerCode = static_cast<int32_t>(n);
    } else if (arg == "--cancel-at") {
      ok = Count(v, &f.cancelAt);
    } else if (arg == "--width-exceeded-at") {
      ok = Count(v, &f.widthAt);
    } else if (arg == "--seq-error-at") {
      ok = Count(v, &f.seqErrorAt);
    } else if (arg == "--panel-cancel-at") {
      ok = Count(v, &f.panelCancelAt);
    } else if (arg == "--close-after") {
      ok = Count(v, &f.closeAfter);
    } else if (arg == "--close-unanswered") {
      ok = Count(v, &f.closeUnanswered);
    } else if (arg == "--refuse") {
      ok = Count(v, &f.refuse);
    } else if (arg == "--stall-swath") {
      ok = Count(v, &f.stallSwath);
    } else if (arg == "--no-cancel-confirm") {
      std::string mode = v;
      ok = mode == "answer" || mode == "silent";
      f.noCancelConfirm = mode == "answer" ? 1 : mode == "silent" ? 2 : 0;
    } else {
      std::fprintf(stderr, "kvboard: unknown option %s (see --help)\n", arg.c_str());
      return 2;
    }
    if (!ok) {
      std::fprintf(stderr, "kvboard: bad value for %s: %s\n", arg.c_str(), v);
      return 2;
    }
  }
  std::string error;
  if (!ParseBoardSettings(settingsText, &options.settings, &error)) {
    std::fprintf(stderr, "kvboard: %s\n", error.c_str());
    return 2;
  }

  options.keepSwaths = !preview.prefix.empty();
  KvBoard board(options);
  if (!board.Start(&error)) {
    std::fprintf(stderr, "kvboard: cannot listen on %s\n", error.c_str());
    return 1;
  }
  std::printf("kvboard listening on 127.0.0.1:%u\n", board.Port());
  std::fflush(stdout);
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  while (!gQuit.load() && !(exitOnEnd && board.PrintEnded()))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  board.Stop();
  std::printf("kvboard: %u connections, %u commands, %u swaths\n", board.Connections(),
              board.Commands(), board.SwathsReceived());
  if (!preview.prefix.empty()) return RunBoardPreview(board, options.settings, preview, stdout);
  return 0;
}
