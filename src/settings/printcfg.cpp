// The printer-state file c:\Prnlog\printcfg.cfg: the mailbox between the
// library and the control program. Both sides read and rewrite the whole
// 288-byte record; every access is one open, one read or write, one close.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/common.h"
#include "platform/platform.h"
#include "settings/settings_internal.h"

const uint8_t CfgBusyTag[16] = {0x63, 0x26, 0x04, 0x1C, 0x03, 0x05, 0x09, 0x2D,
                                0x04, 0x20, 0x09, 0x04, 0x03, 0x5E, 0x02, 0x03};
const uint8_t CfgIdleTag[16] = {0x63, 0x26, 0x09, 0x08, 0x57, 0x08, 0x62, 0x4B,
                                0x4A, 0x22, 0x43, 0x00, 0x05, 0x30, 0x03, 0x2A};

std::atomic<int32_t> gCfgReady{0};
std::atomic<uint16_t> gCfgReqSeqSeen{0};
std::atomic<uint16_t> gCfgReportSeq{0};
std::atomic<uint16_t> gCfgPeerReqSeq{0};
std::atomic<uint16_t> gCfgPeerReportSeen{0};

namespace {

// The running job as handed in for the report; the calibration divisor is
// never 0, so neither is its report before a job hands one in.
JobProp gCfgJob{};
uint8_t gCfgXdpiIndex = 0;
std::atomic<uint16_t> gCfgStepPara{1};

constexpr uint32_t kStuckAttrs = PLAT_ATTR_READONLY | PLAT_ATTR_HIDDEN | PLAT_ATTR_SYSTEM;

const uint8_t* Bytes(const PrintCfgRecord* rec) { return reinterpret_cast<const uint8_t*>(rec); }

uint16_t CfgSum(const PrintCfgRecord* rec) {
  return CalcCheckSum(Bytes(rec), CFG_SUM_LENGTH, CFG_SUM_SEED);
}

void SetCfgSum(PrintCfgRecord* rec) { rec->CheckSum = CfgSum(rec); }

bool HasTag(const PrintCfgRecord* rec, const uint8_t tag[16]) {
  return std::memcmp(rec->Tag, tag, sizeof rec->Tag) == 0;
}

// What a read of the file found.
constexpr int32_t CFG_LOAD_MISSING = -1;  // no file (or it cannot be opened)
constexpr int32_t CFG_LOAD_DAMAGED = 0;   // wrong checksum, or no regular file there
constexpr int32_t CFG_LOAD_VALID = 1;

// A reader that meets a wrong checksum reads again before it calls the file
// damaged: a writer that rewrites it in place (an older control program)
// may be half-way through.
constexpr int32_t CFG_READ_TRIES = 4;
constexpr uint32_t CFG_READ_RETRY_MS = 2;
// A new file of a writer that is older than this was left by a process that died.
constexpr uint32_t CFG_STALE_WRITE_SECONDS = 60;

// rec <- the file's bytes over a zero record (a short file reads as padded
// with zeros; a folder, FIFO or device in the file's place reads as all
// zeros, never waited on) -> CFG_LOAD_VALID, _DAMAGED or _MISSING.
int32_t LoadCfgBytes(const char* path, PrintCfgRecord* rec) {
  for (int32_t attempt = 1;; ++attempt) {
    std::memset(rec, 0, sizeof *rec);
    uint32_t got = 0;
    int32_t r = PlatReadFileBytes(path, rec, sizeof *rec, &got);
    if (r == PLAT_FILE_MISSING) return CFG_LOAD_MISSING;
    if (r == PLAT_FILE_NOT_REGULAR) return CFG_LOAD_DAMAGED;
    if (IsCfgRecordValid(rec)) return CFG_LOAD_VALID;
    if (attempt >= CFG_READ_TRIES) return CFG_LOAD_DAMAGED;
    PlatSleepMs(CFG_READ_RETRY_MS);
  }
}

// -> 1 the 288 bytes replaced the file as one step, -1 not written (the
// file as it was stays; a folder or FIFO in its place is left alone).
int32_t StoreCfgBytes(const char* path, const PrintCfgRecord* rec) {
  return PlatReplaceFileBytes(path, rec, sizeof *rec) == PLAT_FILE_OK ? 1 : -1;
}

// seq = a 16-bit sequence counter, advanced past 0 -> its new value.
uint16_t NextSeq(std::atomic<uint16_t>& seq) {
  uint16_t next = uint16_t(seq.load(std::memory_order_relaxed) + 1);
  if (next == 0) next = 1;
  seq.store(next, std::memory_order_relaxed);
  return next;
}

// Settings bytes the Tx thread may change while another thread reports them.
uint16_t LoadSettingByte(uint8_t& byte) {
  return std::atomic_ref<uint8_t>(byte).load(std::memory_order_relaxed);
}

int32_t MarkCfgBusy(uint16_t* reqSeq);

}  // namespace

std::string GetCfgFilePath() { return PlatPrnlogPath(CFG_FILE_NAME); }

bool IsCfgRecordValid(const PrintCfgRecord* rec) { return rec->CheckSum == CfgSum(rec); }

bool IsUsableIPv4(uint32_t value) {
  uint32_t first = value >> 24;
  // 0.0.0.0/8 names no peer, 224/4 is multicast, 240/4 reserved and broadcast.
  return first != 0 && first < 224;
}

int32_t FixCfgFileAttr(const char* path) {
  uint32_t attrs = PlatGetFileAttributes(path);
  if (attrs == PLAT_ATTR_INVALID || (attrs & kStuckAttrs) == 0) return 1;
  if (PlatSetFileAttributes(path, PLAT_ATTR_NORMAL) == 1) return 1;
  // A file we can neither write nor show is worse than none: start afresh.
  PlatDeleteFile(path);
  return -1;
}

void InitCfgMailbox() {
  gCfgReady.store(0);
  std::string dir = PlatPrnlogDir();
  int32_t made = PlatCreateDir(dir.c_str());
  if (made == PLAT_DIR_FAILED) return;
  if (made == PLAT_DIR_CREATED) {
    if (PlatSetFileAttributes(dir.c_str(), PLAT_ATTR_HIDDEN) != 1) return;
  } else {
    uint32_t attrs = PlatGetFileAttributes(dir.c_str());
    if (attrs == PLAT_ATTR_INVALID) return;
    bool wrong = (attrs & (PLAT_ATTR_READONLY | PLAT_ATTR_SYSTEM)) != 0 ||
                 (attrs & PLAT_ATTR_HIDDEN) == 0;
    if (wrong && PlatSetFileAttributes(dir.c_str(), PLAT_ATTR_HIDDEN) != 1) return;
  }
  // A request still in the file was placed for an earlier job (or an earlier
  // run of the library): it counts as taken, so no later job carries it out.
  uint16_t reqSeq = 0;
  gCfgReady.store(MarkCfgBusy(&reqSeq));
  // A writer that died between writing its new file and renaming it left
  // that file behind.
  PlatRemoveStaleReplaceFiles(GetCfgFilePath().c_str(), CFG_STALE_WRITE_SECONDS);
  gCfgReqSeqSeen.store(reqSeq);
  gCfgReportSeq.store(0);
}

namespace {

// InitCfgState, with *reqSeq <- the ReqSeq the file held (0 when it held no
// valid record).
int32_t MarkCfgBusy(uint16_t* reqSeq) {
  const std::string cfgPath = GetCfgFilePath();
  const char* path = cfgPath.c_str();
  PrintCfgRecord rec{};
  *reqSeq = 0;
  if (FixCfgFileAttr(path) != 1) return -1;
  if (LoadCfgBytes(path, &rec) != CFG_LOAD_VALID) std::memset(&rec, 0, sizeof rec);
  *reqSeq = rec.ReqSeq;
  std::memcpy(rec.Tag, CfgBusyTag, sizeof rec.Tag);
  SetCfgSum(&rec);
  return StoreCfgBytes(path, &rec);
}

}  // namespace

int32_t InitCfgState() {
  uint16_t reqSeq = 0;
  return MarkCfgBusy(&reqSeq);
}

int32_t SetCfgIdle() {
  const std::string cfgPath = GetCfgFilePath();
  const char* path = cfgPath.c_str();
  PrintCfgRecord rec{};
  if (FixCfgFileAttr(path) != 1) return -1;
  int32_t loaded = LoadCfgBytes(path, &rec);
  if (loaded == CFG_LOAD_MISSING) return -1;  // nothing to mark: create nothing
  if (loaded != CFG_LOAD_VALID) std::memset(&rec, 0, sizeof rec);
  std::memcpy(rec.Tag, CfgIdleTag, sizeof rec.Tag);
  rec.State = CFG_STATE_IDLE;
  SetCfgSum(&rec);
  return StoreCfgBytes(path, &rec);
}

int32_t ReadCfgFile(PrintCfgRecord* rec) {
  const std::string cfgPath = GetCfgFilePath();
  const char* path = cfgPath.c_str();
  std::memset(rec, 0, sizeof *rec);
  if (FixCfgFileAttr(path) != 1) return -1;
  return LoadCfgBytes(path, rec) == CFG_LOAD_VALID ? 1 : 0;
}

namespace {

// loaded = LoadCfgBytes's result for file -> PollCfgFile's result; a busy or
// idle record is copied to rec.
int32_t SortCfgRecord(int32_t loaded, const PrintCfgRecord* file, PrintCfgRecord* rec) {
  if (loaded == CFG_LOAD_MISSING) return -1;
  if (loaded != CFG_LOAD_VALID) return -2;
  if (HasTag(file, CfgIdleTag)) {
    *rec = *file;
    return 0;
  }
  if (HasTag(file, CfgBusyTag)) {
    *rec = *file;
    return 1;
  }
  LogTrace("------------------------------\n");
  return -2;
}

}  // namespace

int32_t PollCfgFile(PrintCfgRecord* rec) {
  const std::string cfgPath = GetCfgFilePath();
  const char* path = cfgPath.c_str();
  PrintCfgRecord file{};
  if (FixCfgFileAttr(path) != 1) return -1;
  return SortCfgRecord(LoadCfgBytes(path, &file), &file, rec);
}

int32_t PeekCfgFile(PrintCfgRecord* rec) {
  const std::string cfgPath = GetCfgFilePath();
  PrintCfgRecord file{};
  return SortCfgRecord(LoadCfgBytes(cfgPath.c_str(), &file), &file, rec);
}

int32_t WriteCfgFile(PrintCfgRecord* rec) {
  const std::string cfgPath = GetCfgFilePath();
  const char* path = cfgPath.c_str();
  std::memcpy(rec->Tag, CfgBusyTag, sizeof rec->Tag);
  SetCfgSum(rec);
  if (FixCfgFileAttr(path) != 1) return -1;
  return StoreCfgBytes(path, rec);
}

int32_t PutCfgReport(PrintCfgRecord* rec, NetLink* link) {
  rec->ReportSeq = NextSeq(gCfgReportSeq);
  rec->JobId = link->JobId.load();
  return WriteCfgFile(rec);
}

int32_t ReadCfgIPAddr(uint32_t* host, uint32_t* board) {
  PrintCfgRecord rec;
  *host = CFG_DEFAULT_HOST_IP;
  *board = CFG_DEFAULT_BOARD_IP;
  // Only a readable, valid record counts as having been read; a file the
  // attribute step had to delete holds nothing.
  if (ReadCfgFile(&rec) != 1) return 0;
  if (rec.IPMagic != CfgIPMagic) return 1;
  // The control program's addresses end up in the host's network settings
  // and in a system command: hand on only a pair that names real peers.
  if (!IsUsableIPv4(rec.HostIP) || !IsUsableIPv4(rec.BoardIP)) {
    LogTrace("printcfg: unusable addresses %08X/%08X, built-in ones used\n",
             unsigned(rec.HostIP), unsigned(rec.BoardIP));
    return 1;
  }
  *host = rec.HostIP;
  *board = rec.BoardIP;
  return 1;
}

void SetCfgJobValues(const CfgJobValues& values) {
  gCfgJob = values.job;
  gCfgXdpiIndex = values.xdpiIndex;
  gCfgStepPara.store(values.stepPara);
}

void SetCfgStepPara(uint16_t value) { gCfgStepPara.store(value); }

void SendCmd(uint32_t code) {
  uint8_t xi = gCfgXdpiIndex;
  PrintCfgRecord rec;
  if (ReadCfgFile(&rec) != 1) std::memset(&rec, 0, sizeof rec);
  // The job start report gives the file this job's id; a request it still
  // holds was placed for an earlier job and must not act on this one.
  if (code == CFG_REPORT_STARTED) gCfgReqSeqSeen.store(rec.ReqSeq);
  if (code == CFG_REPORT_CANCEL) {
    LogTrace("NET_DEBUG_STOP\n");
  } else {
    rec.State = CFG_STATE_PRINTING;
  }
  rec.ReportCode = uint8_t(code);
  rec.XDPI = uint16_t(gCfgJob.XDPI);
  rec.YDPI = uint16_t(gCfgJob.YDPI);
  rec.BytesPerLine = uint16_t(gCfgJob.BytesPerLine);
  rec.Width = uint16_t(gCfgJob.Width);
  rec.Height = uint16_t(gCfgJob.Height);
  rec.Colors = uint16_t(gCfgJob.Colors);
  rec.Bits = uint16_t(gCfgJob.Bits);
  rec.Pass = uint16_t(gCfgJob.Pass);
  rec.VsdMode = uint16_t(gCfgJob.VsdMode);
  rec.PrintSpeed = LoadSettingByte(UI_CurSetting.PrintSpeed);
  rec.Dir = LoadSettingByte(UI_CurSetting.Dir);
  HeadBlock& head = UI_CurSetting.head[xi & 7];
  rec.ingroup = LoadSettingByte(head.ingroup);
  rec.outgroup = LoadSettingByte(head.outgroup);
  rec.hori2vsd1 = LoadSettingByte(head.hori2vsd1);
  rec.hori2vsd2 = LoadSettingByte(head.hori2vsd2);
  rec.StepPara = gCfgStepPara.load();
  PutCfgReport(&rec, pLink);
  LogEvent("SendCmd %d.......\n", int(code));
}

int32_t GetCfgRequest(PrintCfgRecord* out, NetLink* link) {
  if (PollCfgFile(out) != 1) return 0;
  if (out->ReqSeq == gCfgReqSeqSeen.load()) return 0;
  if (out->JobId != link->JobId.load()) return 0;
  // Not remembered: a request for another job or an empty one is looked at
  // again at the next poll.
  if (out->Request == CFG_REQ_NONE) return 0;
  gCfgReqSeqSeen.store(out->ReqSeq);
  return 1;
}

void SetIDLE() {
  if (gCfgReady.load() == 0) return;
  SetCfgIdle();
  LogEvent("SetIDLE\n");
}

// ---- Control program side ----

int32_t GetCfgState() {
  PrintCfgRecord rec;
  switch (PollCfgFile(&rec)) {
    case 1:
      return 0;
    case 0:
      return 1;
    case -1:
      return -1;
    default:
      return -2;
  }
}

int32_t GetCfgReport(PrintCfgRecord* out) {
  if (PollCfgFile(out) != 1) return 0;
  if (out->ReportSeq == gCfgPeerReportSeen.load() || out->State == 0) return 0;
  gCfgPeerReportSeen.store(out->ReportSeq);
  return 1;
}

int32_t PutCfgRequest(PrintCfgRecord* rec) {
  rec->ReqSeq = NextSeq(gCfgPeerReqSeq);
  return WriteCfgFile(rec);
}

int32_t WriteCfgIPAddr(uint32_t host, uint32_t board) {
  PrintCfgRecord rec;
  int32_t read = ReadCfgFile(&rec);
  if (read == 0) return 0;
  // The attribute step deleted the file: writing now would leave a record
  // without a tag that neither side can use.
  if (read < 0) return -1;
  rec.HostIP = host;
  rec.BoardIP = board;
  rec.IPMagic = CfgIPMagic;
  SetCfgSum(&rec);
  return StoreCfgBytes(GetCfgFilePath().c_str(), &rec);
}

void ResetCfgSeq() {
  gCfgPeerReqSeq.store(0);
  gCfgPeerReportSeen.store(0);
}
