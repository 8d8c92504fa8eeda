// kvctl: the control program's side of the printer driver's state file
// printcfg.cfg. It shows what the driver reports, stores the host and board
// addresses, and places pause, continue, cancel and live alignment requests
// that the driver's transmit thread picks up.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/net.h"
#include "platform/platform.h"
#include "settings/settings_internal.h"
#include "tool_options.h"

namespace {

// Carries out one command per process on the driver's files: main checks the arguments, hands over
// to the command's function and returns its result as the exit status. Show only peeks at the
// state file, while SetAddr and PlaceRequest pass FixAttributes before they use it. A request is
// made by polling the record, checking that a job is printing, changing the request fields and
// putting the whole record back. Usage and Fail print the reason and return the status, so a
// caller reports and leaves in one statement.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Options without a letter are numbered from 256, above the range of a character, so they cannot
// collide with one such as 'h'.
enum OptionId { kOptHelp = 'h', kOptVersion = 256 };

// The options before the command; the parser takes the same table.
const ToolOption kOptions[] = {
    {nullptr, nullptr, 0, "options:"},
    {"help", nullptr, kOptHelp, "this text"},
    {"version", nullptr, kOptVersion, "the tool's name and the library version it was built for"},
};

struct CommandHelp {
  const char* synopsis;
  const char* help;
};
const CommandHelp kCommands[] = {
    {"show", "the driver's state, its last report and the addresses"},
    {"set-addr HOST BOARD",
     "store the host PC and control board IPv4 addresses\n"
     "(dotted form, e.g. 192.168.1.10); the driver takes them\n"
     "at its next InitPrinter"},
    {"pause", "ask the driver to pause the job that is printing"},
    {"continue", "ask the driver to resume the paused job"},
    {"cancel", "ask the driver to cancel the job that is printing"},
    {"align HORI2 STEP",
     "live update of the job's bidirectional alignment\n"
     "(HORI2 0..255) and paper step calibration (STEP 1..65535)"},
    {"set-dotsize N", "dot size 1..3 that 1-bit jobs print with"},
    {"help", "this text"},
};

// Goes to stdout when help was asked for and to stderr when the command is absent, so a script
// reading stdout gets no usage text by mistake.
void PrintUsage(FILE* out) {
  std::fputs("usage: kvctl [options] COMMAND [ARGUMENTS]\n"
             "\n"
             "Talks to the KVPrintAPI printer driver through its state file printcfg.cfg\n"
             "in the driver's folder ($KVPRINT_PRNLOG_DIR, else $HOME/.Prnlog).\n"
             "\n"
             "commands:\n",
             out);
  for (const CommandHelp& c : kCommands) ToolHelpLine(out, c.synopsis, c.help);
  ToolPrintOptions(out, kOptions);
  std::fputs("\n"
             "The driver looks at requests while it sends a swath or while it is paused,\n"
             "and takes each request once, only for the job it was placed for; a request\n"
             "left from an earlier job is never carried out.\n"
             "The file holds one request: a request placed before the driver took the\n"
             "previous one replaces it (the earlier one is lost).\n"
             "show only reads the file. The other commands first reset a read-only, hidden\n"
             "or system state file; one whose attributes cannot be reset is removed, as the\n"
             "driver does, and kvctl says so.\n"
             "\n"
             "exit status: 0 done, 1 the state file did not allow it, 2 wrong usage.\n",
             out);
}

// fmt is used as the printf format and must hold one %s for arg; text typed by the user belongs in
// arg, where a percent sign does no harm.
int Usage(const char* fmt, const char* arg) {
  std::fprintf(stderr, "kvctl: ");
  std::fprintf(stderr, fmt, arg);
  std::fprintf(stderr, " (see kvctl --help)\n");
  return kExitUsage;
}

// Takes fmt and arg as Usage does, but for a well-formed command that could not be carried out, so
// it gives status 1 and no pointer to the help.
int Fail(const char* fmt, const char* arg) {
  std::fprintf(stderr, "kvctl: ");
  std::fprintf(stderr, fmt, arg);
  std::fprintf(stderr, "\n");
  return kExitFailed;
}

// text = decimal number -> true and *value when it is max at most.
bool ParseNumber(const char* text, uint32_t max, uint32_t* value) {
  // Ten characters at most keep v below 10,000,000,000, so the 64-bit sum cannot overflow before
  // it is compared with max. Leading zeros count towards the ten.
  if (text == nullptr || *text == '\0' || std::strlen(text) > 10) return false;
  uint64_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    // Digits only: a sign, a space or a hex prefix makes the whole text invalid.
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + uint32_t(*p - '0');
  }
  // On every false return *value keeps what the caller had in it.
  if (v > max) return false;
  *value = uint32_t(v);
  return true;
}

// text = "a.b.c.d", four numbers 0..255 without leading zeros -> true and
// *value, a in the top byte: the driver's own rule for address texts.
bool ParseIPv4(const char* text, uint32_t* value) { return PlatParseIpv4(text, value); }

std::string IpText(uint32_t v) {
  char text[16];
  PlatFormatIpv4(v, text);
  return text;
}

// A code without a case reads as "none"; Show prints the number beside the text, so such a code
// can still be recognised.
const char* ReportText(uint8_t code) {
  switch (code) {
    case CFG_REPORT_STARTED:
      return "job started";
    case CFG_REPORT_UPDATED:
      return "alignment and step update applied";
    case CFG_REPORT_CANCEL:
      return "job being cancelled";
    default:
      return "none";
  }
}

// Unlike ReportText, this keeps "none" and "unknown" apart, since no request has a code of its
// own.
const char* RequestText(uint8_t code) {
  switch (code) {
    case CFG_REQ_NONE:
      return "none";
    case CFG_REQ_UPDATE:
      return "alignment and step update";
    case CFG_REQ_PAUSE:
      return "pause";
    case CFG_REQ_CONTINUE:
      return "continue";
    case CFG_REQ_CANCEL:
      return "cancel";
    default:
      return "unknown";
  }
}

// The attribute step every writer runs first -> 0 the file may be used (or
// is missing), else kvctl's exit status after saying what happened to it.
int FixAttributes(const std::string& path) {
  if (FixCfgFileAttr(path.c_str()) == 1) return 0;
  // After a failed reset, whether the file still exists tells the two outcomes apart: still there
  // means it could not be removed either, gone means it was removed. Both end the command with
  // status 1, so nothing is written after a removal.
  if (PlatFileExists(path.c_str()))
    return Fail("%s is read-only, hidden or system, and neither resetting that nor removing "
                "the file worked",
                path.c_str());
  return Fail("removed %s: its read-only, hidden or system attribute could not be reset; "
              "the driver makes a new one at its next start",
              path.c_str());
}

int Show() {
  std::string path = GetCfgFilePath();
  std::printf("state file: %s\n", path.c_str());
  // Only reads: the attribute step of the other commands may delete the file.
  PrintCfgRecord rec;
  int32_t polled = PeekCfgFile(&rec);
  // Turns the poll result into the state used below: 1 (busy) becomes 0 and 0 (idle) becomes 1,
  // while -1 (missing) and -2 (damaged) pass through unchanged.
  int32_t state = polled == 1 ? 0 : polled == 0 ? 1 : polled;
  uint32_t attrs = PlatGetFileAttributes(path.c_str());
  // The invalid value marks a failed query and is no set of attributes, so it is ruled out before
  // single bits are tested.
  if (attrs != PLAT_ATTR_INVALID &&
      (attrs & (PLAT_ATTR_READONLY | PLAT_ATTR_HIDDEN | PLAT_ATTR_SYSTEM)) != 0)
    std::printf("attributes: %s%s%s(the driver resets them at its next access, or removes the "
                "file when it cannot)\n",
                (attrs & PLAT_ATTR_READONLY) ? "read-only " : "",
                (attrs & PLAT_ATTR_HIDDEN) ? "hidden " : "",
                (attrs & PLAT_ATTR_SYSTEM) ? "system " : "");
  // A missing or damaged file ends the command here, before any field of rec is read.
  if (state == -1) {
    std::printf("state: missing\n");
    return Fail("no state file in %s: the driver has not run with this folder",
                PlatPrnlogDir());
  }
  if (state == -2) {
    std::printf("state: damaged\n");
    return Fail("%s is damaged (checksum or tag wrong); the driver rebuilds it at its next start",
                path.c_str());
  }
  // The record's own printing state counts only while the driver is busy; an idle driver is shown
  // as idle whatever State still holds.
  bool printing = state == 0 && rec.State == CFG_STATE_PRINTING;
  std::printf("state: %s\n", state == 1 ? "idle (no job)"
                             : printing ? "busy, printing"
                                        : "busy (driver loaded, no job printing)");
  // A sequence number of 0 means that no report was made. Any other is shown even when the driver
  // is idle, and then describes an earlier report.
  if (rec.ReportSeq != 0) {
    std::printf("last report: #%u, code %u (%s), job id %u\n", unsigned(rec.ReportSeq),
                unsigned(rec.ReportCode), ReportText(rec.ReportCode), unsigned(rec.JobId));
    std::printf("  job: %u x %u dpi, width %u, height %u, bytes per line %u, colours %u, "
                "bits %u, passes %u, vsd mode %u\n",
                unsigned(rec.XDPI), unsigned(rec.YDPI), unsigned(rec.Width), unsigned(rec.Height),
                unsigned(rec.BytesPerLine), unsigned(rec.Colors), unsigned(rec.Bits),
                unsigned(rec.Pass), unsigned(rec.VsdMode));
    std::printf("  head: print speed %u, direction mode %u, ingroup %u, outgroup %u, "
                "hori2vsd1 %u, hori2vsd2 %u, step calibration %u\n",
                unsigned(rec.PrintSpeed), unsigned(rec.Dir), unsigned(rec.ingroup),
                unsigned(rec.outgroup), unsigned(rec.hori2vsd1), unsigned(rec.hori2vsd2),
                unsigned(rec.StepPara));
  } else {
    std::printf("last report: none\n");
  }
  if (rec.ReqSeq != 0) {
    std::printf("last request: #%u, code %u (%s)", unsigned(rec.ReqSeq), unsigned(rec.Request),
                RequestText(rec.Request));
    if (rec.Request == CFG_REQ_UPDATE)
      std::printf(", hori2 %u, step %u", unsigned(rec.ReqHori2), unsigned(rec.ReqStep));
    std::printf("\n");
  } else {
    std::printf("last request: none\n");
  }
  // The addresses mean something only under the right magic value. Stored ones are printed even
  // when unusable, and one bad address of the two is enough for the note.
  if (rec.IPMagic == CfgIPMagic) {
    std::printf("addresses: host %s, board %s%s\n", IpText(rec.HostIP).c_str(),
                IpText(rec.BoardIP).c_str(),
                IsUsableIPv4(rec.HostIP) && IsUsableIPv4(rec.BoardIP)
                    ? ""
                    : " (not usable: the driver uses its built-in ones)");
  } else {
    std::printf("addresses: none stored (the driver uses %s and %s)\n",
                IpText(CFG_DEFAULT_HOST_IP).c_str(), IpText(CFG_DEFAULT_BOARD_IP).c_str());
  }
  return kExitOk;
}

int SetAddr(const char* hostText, const char* boardText) {
  uint32_t host = 0;
  uint32_t board = 0;
  // Both addresses are checked in full before the file is touched, because the attribute step may
  // remove the file and a typing error must not lead to that.
  if (!ParseIPv4(hostText, &host)) return Usage("HOST '%s' is not an IPv4 address a.b.c.d", hostText);
  if (!ParseIPv4(boardText, &board))
    return Usage("BOARD '%s' is not an IPv4 address a.b.c.d", boardText);
  if (!IsUsableIPv4(host)) return Usage("HOST %s cannot name a computer", hostText);
  if (!IsUsableIPv4(board)) return Usage("BOARD %s cannot name a control board", boardText);
  std::string path = GetCfgFilePath();
  if (int failed = FixAttributes(path); failed != 0) return failed;
  int32_t r = WriteCfgIPAddr(host, board);
  // 0 is kept apart from the other failures because the user can cure it by starting the driver;
  // anything else but 1 is reported as a failed write.
  if (r == 0)
    return Fail("%s is missing or damaged: start the driver once, then store the addresses",
                path.c_str());
  if (r != 1) return Fail("cannot write %s", path.c_str());
  std::printf("addresses stored: host %s, board %s\n", IpText(host).c_str(), IpText(board).c_str());
  return kExitOk;
}

// hori2 and step count only for CFG_REQ_UPDATE; for other codes they are ignored and the record's
// ReqHori2 and ReqStep stay as they were read.
int PlaceRequest(uint8_t code, uint16_t hori2, uint16_t step) {
  std::string path = GetCfgFilePath();
  if (int failed = FixAttributes(path); failed != 0) return failed;
  PrintCfgRecord rec;
  int32_t polled = PollCfgFile(&rec);
  if (polled == -1)
    return Fail("no state file in %s: the driver has not run with this folder", PlatPrnlogDir());
  if (polled == -2) return Fail("%s is damaged (checksum or tag wrong)", path.c_str());
  // Three conditions must hold: the driver is busy, its record says printing, and the job has an
  // id other than 0. A request without a job to belong to is refused here and not left in the
  // file.
  if (polled == 0 || rec.State != CFG_STATE_PRINTING || rec.JobId == 0)
    return Fail("no job is printing (%s)", polled == 0 ? "the driver is idle" : "the driver waits");
  // Each run is a new process: carry on the file's request sequence so the
  // driver sees a request number it has not taken yet.
  gCfgPeerReqSeq.store(rec.ReqSeq);
  // Only request fields are changed in the record just read, so JobId still names the job that was
  // found printing.
  rec.Request = code;
  if (code == CFG_REQ_UPDATE) {
    rec.ReqHori2 = hori2;
    rec.ReqStep = step;
  }
  // The record goes in by address and its ReqSeq is printed afterwards, so the message shows the
  // number as the call left it.
  if (PutCfgRequest(&rec) != 1) return Fail("cannot write %s", path.c_str());
  std::printf("request #%u (%s) placed for job %u\n", unsigned(rec.ReqSeq), RequestText(code),
              unsigned(rec.JobId));
  return kExitOk;
}

int SetDotSize(const char* text) {
  uint32_t d = 0;
  // ParseNumber has only an upper bound, so 0 needs its own test; the same holds for STEP in main.
  if (!ParseNumber(text, 3, &d) || d == 0) return Usage("dot size '%s' is not 1, 2 or 3", text);
  std::string path = PlatPrnlogPath(DOTSIZE_FILE_NAME);
  // Zeroed first, so whatever else the record holds is handed to WriteCheckFile as 0 and not as
  // leftovers of the stack.
  DotSizeRecord rec{};
  rec.DotSize = uint8_t(d);
  if (WriteCheckFile(path.c_str(), reinterpret_cast<uint8_t*>(&rec), sizeof rec) != 1)
    return Fail("cannot write %s", path.c_str());
  std::printf("dot size %u stored in %s\n", unsigned(d), path.c_str());
  return kExitOk;
}

// The requests that take no arguments.
struct PlainRequest {
  const char* name;
  uint8_t code;
};
// A row here is enough for main to accept the command; its help text stands separately in
// kCommands.
const PlainRequest kPlainRequests[] = {
    {"pause", CFG_REQ_PAUSE}, {"continue", CFG_REQ_CONTINUE}, {"cancel", CFG_REQ_CANCEL}};

}  // namespace

int main(int argc, char** argv) {
  auto take = [](int id, const char*) -> int {
    if (id == kOptVersion)
      ToolPrintVersion("kvctl");
    else
      PrintUsage(stdout);
    return kExitOk;
  };
  // Starts at argc, which is the "no command" case tested below.
  int first = argc;
  if (int status = ToolParseOptions("kvctl", argc, argv, kOptions, true, take, &first);
      status != kToolGoOn)
    return status;
  if (first >= argc) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  const char* cmd = argv[first];
  // For "kvctl align 40 1200" argc is 4 and first is 1, so rest is 2 and args[0] is "40". Each
  // command checks rest before it reads args.
  int rest = argc - first - 1;
  char** args = argv + first + 1;
  if (std::strcmp(cmd, "help") == 0) {
    PrintUsage(stdout);
    return kExitOk;
  }
  if (std::strcmp(cmd, "show") == 0) {
    if (rest != 0) return Usage("%s takes no arguments", cmd);
    return Show();
  }
  if (std::strcmp(cmd, "set-addr") == 0) {
    if (rest != 2) return Usage("%s needs HOST and BOARD", cmd);
    return SetAddr(args[0], args[1]);
  }
  for (const PlainRequest& req : kPlainRequests) {
    if (std::strcmp(cmd, req.name) != 0) continue;
    if (rest != 0) return Usage("%s takes no arguments", cmd);
    // The zeros are placeholders: none of the plain requests is an update, so they never reach the
    // record.
    return PlaceRequest(req.code, 0, 0);
  }
  if (std::strcmp(cmd, "align") == 0) {
    if (rest != 2) return Usage("%s needs HORI2 and STEP", cmd);
    uint32_t hori2 = 0;
    uint32_t step = 0;
    if (!ParseNumber(args[0], 255, &hori2)) return Usage("HORI2 '%s' is not a number 0..255", args[0]);
    if (!ParseNumber(args[1], 65535, &step) || step == 0)
      return Usage("STEP '%s' is not a number 1..65535", args[1]);
    return PlaceRequest(CFG_REQ_UPDATE, uint16_t(hori2), uint16_t(step));
  }
  if (std::strcmp(cmd, "set-dotsize") == 0) {
    if (rest != 1) return Usage("%s needs N (1, 2 or 3)", cmd);
    return SetDotSize(args[0]);
  }
  return Usage("unknown command '%s'", cmd);
}
