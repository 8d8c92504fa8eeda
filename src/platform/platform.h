// Door of the platform layer: the few operating-system services the library
// uses (locale, message boxes, the Prnlog folder and file attributes, wall
// time, the one sleep and clock, the global memory block), on Linux. Every
// wait in the library goes through PlatSleepMs/PlatTickMs so tests can run
// the library's timings fast without changing them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// ---- Locale ----

constexpr uint32_t PLAT_LOCALE_ZH_CN = 2052;
constexpr uint32_t PLAT_LOCALE_EN_US = 1033;

// -> the system default locale id: $KVPRINT_LOCALE when it is a decimal
// number, else 2052 when the first non-empty of $LC_ALL, $LC_MESSAGES, $LANG
// starts with "zh_CN", else 1033.
uint32_t PlatGetLocaleId();
// The same rule over explicit values (null or "" = unset), for tests.
uint32_t PlatLocaleFromValues(const char* kvLocale, const char* lcAll, const char* lcMessages,
                              const char* lang);

// ---- Message boxes ----

// Shows title and text to the operator: one line "title: text" on stderr,
// or the message sink when one is set. Returns when shown (one OK button).
void PlatMessageBox(const char* title, const char* text);
// sink = receiver of every later box instead of stderr (null: stderr again);
// ctx is handed to it. The sink runs under a lock and must not show a box.
using PlatMessageSinkFn = void (*)(const char* title, const char* text, void* ctx);
void PlatSetMessageSink(PlatMessageSinkFn sink, void* ctx);

// ---- Prnlog folder and files ----

// -> the folder that stands for c:\Prnlog: $KVPRINT_PRNLOG_DIR when set and
// non-empty, else $HOME/.Prnlog (else ./.Prnlog). Read anew on every call;
// the text stays valid until this thread's next call.
const char* PlatPrnlogDir();
// fileName = a name inside c:\Prnlog ("printcfg.cfg") -> its full path.
std::string PlatPrnlogPath(const char* fileName);

constexpr int32_t PLAT_DIR_FAILED = 0;
constexpr int32_t PLAT_DIR_CREATED = 1;
constexpr int32_t PLAT_DIR_EXISTS = 2;
// path = folder to create, missing parents included -> PLAT_DIR_CREATED,
// PLAT_DIR_EXISTS (already a folder), or PLAT_DIR_FAILED.
int32_t PlatCreateDir(const char* path);
// path = file to delete -> 1 deleted, 0 failed (missing, a folder, no access).
int32_t PlatDeleteFile(const char* path);
// path -> true when it names an existing file that is not a folder.
bool PlatFileExists(const char* path);

// Whole-file reads and writes of the library's small files. None of them can
// block: a FIFO, device, socket or folder in a file's place is never waited
// on; it is reported as not a regular file.
constexpr int32_t PLAT_FILE_OK = 1;           // read or written
constexpr int32_t PLAT_FILE_MISSING = 0;      // no such file, or it cannot be opened
constexpr int32_t PLAT_FILE_NOT_REGULAR = -1; // something else stands at the path
// path, buffer <- up to n bytes of the file, *got = how many -> PLAT_FILE_OK,
// PLAT_FILE_MISSING or PLAT_FILE_NOT_REGULAR (then *got = 0).
int32_t PlatReadFileBytes(const char* path, void* buffer, uint32_t n, uint32_t* got);
// path <- the n bytes of buffer, in place: created when missing, else cut to
// them -> PLAT_FILE_OK, PLAT_FILE_MISSING (cannot be opened, or a write
// failed) or PLAT_FILE_NOT_REGULAR (nothing written).
int32_t PlatWriteFileBytes(const char* path, const void* buffer, uint32_t n);
// path <- the n bytes of buffer as one step for every reader: written whole
// to a new file in the same folder, which is then renamed over path (a
// symbolic link keeps pointing at the file it names; the file keeps its
// permission bits) -> as PlatWriteFileBytes; on failure path is unchanged.
int32_t PlatReplaceFileBytes(const char* path, const void* buffer, uint32_t n);
// path = a file PlatReplaceFileBytes writes: deletes the new files of its
// writers that ended before their rename (none is left unless a process
// died mid-write), when older than ageSeconds -> how many were deleted.
uint32_t PlatRemoveStaleReplaceFiles(const char* path, uint32_t ageSeconds);

// File attributes as the control program knows them. Read-only is the write
// permission: set clears every w bit, clear gives the owner w back; it is read
// from the mode bits, so it reads back set even for root. Hidden and system
// have no Linux meaning; they are kept beside the file in the extended
// attribute "user.kvprint.attrib" (decimal flags), or, where the file system
// refuses user attributes, in a table of this process keyed by real path.
// Setting PLAT_ATTR_NORMAL (or any value without them) clears both.
constexpr uint32_t PLAT_ATTR_READONLY = 0x1;
constexpr uint32_t PLAT_ATTR_HIDDEN = 0x2;
constexpr uint32_t PLAT_ATTR_SYSTEM = 0x4;
constexpr uint32_t PLAT_ATTR_DIRECTORY = 0x10;
constexpr uint32_t PLAT_ATTR_NORMAL = 0x80;
constexpr uint32_t PLAT_ATTR_INVALID = 0xFFFFFFFF;
constexpr const char* PLAT_ATTR_XATTR_NAME = "user.kvprint.attrib";

// path -> its flags (PLAT_ATTR_NORMAL alone for a plain file, with
// PLAT_ATTR_DIRECTORY for a folder), or PLAT_ATTR_INVALID when it is missing.
uint32_t PlatGetFileAttributes(const char* path);
// path, attrs = flags to hold from now on (DIRECTORY and NORMAL are ignored)
// -> 1 done, 0 failed (missing path, no access).
int32_t PlatSetFileAttributes(const char* path, uint32_t attrs);

// ---- Wall time ----

// One moment as the control board and the state file carry it.
struct PlatTime {
  uint16_t year;          // e.g. 2025
  uint16_t month;         // 1..12
  uint16_t dayOfWeek;     // 0 Sunday .. 6 Saturday
  uint16_t day;           // 1..31
  uint16_t hour;          // 0..23
  uint16_t minute;        // 0..59
  uint16_t second;        // 0..59
  uint16_t milliseconds;  // 0..999
};
static_assert(sizeof(PlatTime) == 16, "PlatTime is eight 16-bit fields");

void PlatGetLocalTime(PlatTime* out);  // out <- local time now (or the pinned one)
void PlatGetUtcTime(PlatTime* out);    // out <- UTC now (or the pinned one)
// Pins the times returned from now on, for tests; each null releases its clock.
void PlatSetFixedTime(const PlatTime* local, const PlatTime* utc);

// ---- The one sleep and clock ----

// Sleeps ms of library time: ms / scale real milliseconds, never less than a
// few microseconds so the other threads get to run; 0 only yields.
void PlatSleepMs(uint32_t ms);
// -> library milliseconds since an arbitrary start, monotonic, wrapping at
// 32 bits; runs scale times faster than real time, so a wait measured with
// it keeps its ratio to PlatSleepMs.
uint32_t PlatTickMs();
// scale = how much faster library time runs (1 = real time; 0 counts as 1).
// Without a call, $KVPRINT_TIME_SCALE (read at first use) or 1.
void PlatSetTimeScale(uint32_t scale);
uint32_t PlatGetTimeScale();  // -> the scale in force

// ---- Global memory block ----

// bytes = size of the block -> zero-filled block, or null when there is no
// memory (or while failures are forced).
void* PlatGlobalAlloc(size_t bytes);
void PlatGlobalFree(void* block);  // block from PlatGlobalAlloc, or null
// fail = true: every PlatGlobalAlloc fails until called with false (tests).
void PlatSetAllocFailure(bool fail);
