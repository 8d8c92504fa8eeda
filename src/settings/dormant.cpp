// Settings readers that no job path runs: the snapshot file's calibration
// check (the link's ReadSaveParaFile pushes it to the board), the probe of
// the RIP's installation folder, and a small number formatter.
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/text.h"
#include "common/common.h"
#include "platform/platform.h"
#include "settings/settings_dormant.h"

// Written by CheckRipFolder when it finds a marked mode file; otherwise it keeps its last value.
uint8_t gDriverMode = 0;

namespace {

// Each store is atomic by itself, but relaxed order ties no two fields together: a reader may see
// some new values beside old ones for a moment.
template <typename T>
void StoreSetting(T& field, T value) {
  // The Tx thread reads these fields for its swaths and reports.
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

}  // namespace

// Takes over the calibration from a snapshot of the same job, once per change number. With
// current->changeSn at 4, a file with 5 is applied and returns 1; the same file read again returns
// 0, as does one with changeSn 0 or another JobId.
int32_t ApplySaveParaFile(const SPara* file, SPara* current, UISetupPara* settings) {
  LogTrace("tmpSPara.JobId:%d, SPara.JobId:%d, tmpSPara.changeSn:%d, SPara.changeSn:%d\n",
           int(file->JobId), int(current->JobId), int(file->changeSn), int(current->changeSn));
  if (file->JobId != current->JobId || file->changeSn == 0 || file->changeSn <= current->changeSn)
    return 0;
  // Only the number is updated in current; the calibration values themselves go to settings.
  current->changeSn = file->changeSn;
  const UISetupPara& from = file->setting;
  StoreSetting(settings->head[1].hori2vsd1, from.head[1].hori2vsd1);
  StoreSetting(settings->head[1].hori2vsd2, from.head[1].hori2vsd2);
  StoreSetting(settings->vertch1, from.vertch1);
  StoreSetting(settings->vertch2, from.vertch2);
  StoreSetting(settings->vertch3, from.vertch3);
  StoreSetting(settings->vertch4, from.vertch4);
  StoreSetting(settings->vertch5, from.vertch5);
  LogTrace("xpara.hori2vsd1:%d, xpara.hori2vsd2:%d", int(settings->head[1].hori2vsd1),
           int(settings->head[1].hori2vsd2));
  // Read back from settings after the stores. vertch0, vertch6 and vertch7 are logged too, though
  // the snapshot doesn't change them.
  const uint16_t vert[8] = {settings->vertch0, settings->vertch1, settings->vertch2,
                            settings->vertch3, settings->vertch4, settings->vertch5,
                            settings->vertch6, settings->vertch7};
  for (int ch = 0; ch < 8; ++ch) LogTrace("UI_CurSetting.vertch%d:%d\n", ch, int(vert[ch]));
  return 1;
}

// Both buffers must hold RIP_TEXT_SIZE bytes. On failure path holds the text "NULL" and message
// the reason; on success message is empty.
int32_t GetRipPathFrom(const char* lib, const char* function, char* path, char* message) {
  CopyText(path, RIP_TEXT_SIZE, "NULL");
  message[0] = '\0';
  // RTLD_NOW makes a library with unresolved functions fail here, where it can be reported, and
  // not later inside the call. RTLD_LOCAL keeps its symbols from serving libraries loaded
  // afterwards.
  void* handle = dlopen(lib, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::snprintf(message, RIP_TEXT_SIZE, "DLL %s Load fail\n", lib);
    return 0;
  }
  using PathFn = const char* (*)();
  PathFn fn = reinterpret_cast<PathFn>(dlsym(handle, function));
  if (fn == nullptr) {
    std::snprintf(message, RIP_TEXT_SIZE, "function %s() load fail\n", function);
    dlclose(handle);
    return 0;
  }
  const char* folder = fn();
  int32_t found = folder != nullptr ? 1 : 0;
  if (found) {
    // Copied before dlclose, since the text may live in the library's own memory and vanish when
    // it is unloaded.
    CopyText(path, RIP_TEXT_SIZE, folder);
  } else {
    CopyText(message, RIP_TEXT_SIZE, "RIP folder not found\n");
  }
  dlclose(handle);
  return found;
}

int32_t GetRipPath(char* path, char* message) {
  return GetRipPathFrom(RIP_COMPANION_LIB, RIP_PATH_FUNCTION, path, message);
}

void CheckRipFolder(const char* folder) {
  std::string dir = folder;
  // Lets the folder come with or without its final slash; both give the same file paths.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  std::string plugin = dir + RIP_PLUGIN_FILE;
  struct stat st {};
  // Without the plugin file the mode file isn't looked at, so gDriverMode stays as it was.
  if (stat(plugin.c_str(), &st) != 0) {
    LogTrace("DLL(%s,%s)not exsit\n", folder, RIP_PLUGIN_FILE);
    return;
  }
  std::tm local{};
  time_t written = st.st_mtime;
  localtime_r(&written, &local);
  LogTrace("%s %d.%d.%d %d:%d:%d\n", RIP_PLUGIN_FILE, local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string modeFile = dir + RIP_MODE_FILE;
  if (FILE* f = std::fopen(modeFile.c_str(), "rb")) {
    // Zeroed first, so an empty or short file leaves zeros behind and an empty one fails the
    // marker test below.
    uint8_t mode[3] = {};
    std::fread(mode, 1, sizeof mode, f);
    std::fclose(f);
    // The first byte must be 0xFF for the second to count as the mode: FF 05 sets mode 0x05, while
    // 00 05 changes nothing.
    if (mode[0] == 0xFF) gDriverMode = mode[1];
  }
  LogTrace("driver mode: 0X%02X\n", unsigned(gDriverMode));
  // The bits are tested independently, so mode 0x05 logs both this line and the DLLMask line.
  if (gDriverMode & 0x01) LogTrace("slefpass:SLFE_PASS_PROCESS\n");
  if (gDriverMode & 0x02) LogTrace(": MINI_STEP_ADJUST_DEBUG\n");
  if (gDriverMode & 0x08) LogTrace(": AUTO_MARGE_PRINT_ENABLE\n");
  if (gDriverMode & 0x04) LogTrace("DLLMask\n");
  LogTrace("driver mode(setup): 0X%02X\n", unsigned(gDriverMode));
}

void CheckRipPlugin() {
  PlatTime now{};
  PlatGetLocalTime(&now);
  LogTrace("NewJob * %d.%d.%d %d:%d:%d\n", int(now.year), int(now.month), int(now.day),
           int(now.hour), int(now.minute), int(now.second));
  char path[RIP_TEXT_SIZE];
  char message[RIP_TEXT_SIZE];
  // On failure path holds only the placeholder text, so it must not go on to CheckRipFolder.
  if (GetRipPath(path, message) != 1) {
    LogTrace("%s", message);
    return;
  }
  CheckRipFolder(path);
}

// text needs room for 12 bytes: a sign, ten digits and the closing zero, as for -2147483648.
void FormatDecimal(char* text, int32_t value) {
  // The magnitude as unsigned, so INT32_MIN prints too.
  uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
  char digits[10];
  int n = 0;
  // Digits come out lowest first and are copied back in reverse: -305 collects 5, 0, 3 and is
  // written as "-305". The body runs at least once, so 0 gives "0".
  do {
    digits[n++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  char* out = text;
  if (value < 0) *out++ = '-';
  while (n > 0) *out++ = digits[--n];
  *out = '\0';
}
