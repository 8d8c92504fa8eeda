// System locale and operator message boxes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/platform.h"

namespace {

bool IsSet(const char* value) { return value != nullptr && value[0] != '\0'; }

std::mutex gMessageLock;
PlatMessageSinkFn gMessageSink = nullptr;
void* gMessageCtx = nullptr;

}  // namespace

uint32_t PlatLocaleFromValues(const char* kvLocale, const char* lcAll, const char* lcMessages,
                              const char* lang) {
  if (IsSet(kvLocale)) {
    char* end = nullptr;
    unsigned long id = std::strtoul(kvLocale, &end, 10);
    // A value that is not a plain number is ignored rather than read as 0.
    if (*end == '\0' && kvLocale[0] >= '0' && kvLocale[0] <= '9' && id <= 0xFFFFFFFFul) {
      return static_cast<uint32_t>(id);
    }
  }
  // The same precedence as the C library: the first non-empty one decides.
  const char* name = IsSet(lcAll) ? lcAll : IsSet(lcMessages) ? lcMessages : lang;
  if (IsSet(name) && std::strncmp(name, "zh_CN", 5) == 0) return PLAT_LOCALE_ZH_CN;
  return PLAT_LOCALE_EN_US;
}

uint32_t PlatGetLocaleId() {
  return PlatLocaleFromValues(std::getenv("KVPRINT_LOCALE"), std::getenv("LC_ALL"),
                              std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

void PlatMessageBox(const char* title, const char* text) {
  if (title == nullptr) title = "";
  if (text == nullptr) text = "";
  std::lock_guard<std::mutex> hold(gMessageLock);
  if (gMessageSink != nullptr) {
    gMessageSink(title, text, gMessageCtx);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", title, text);
  std::fflush(stderr);
}

void PlatSetMessageSink(PlatMessageSinkFn sink, void* ctx) {
  std::lock_guard<std::mutex> hold(gMessageLock);
  gMessageSink = sink;
  gMessageCtx = sink != nullptr ? ctx : nullptr;
}
