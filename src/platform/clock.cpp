// Wall time, and the one sleep and clock every wait of the library uses.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace {

// ---- wall time ----

std::mutex gFixedTimeLock;
bool gHasFixedLocal = false;
bool gHasFixedUtc = false;
PlatTime gFixedLocal{};
PlatTime gFixedUtc{};

void FillTime(PlatTime* out, bool local) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  if (local) {
    localtime_r(&now.tv_sec, &parts);
  } else {
    gmtime_r(&now.tv_sec, &parts);
  }
  out->year = static_cast<uint16_t>(parts.tm_year + 1900);
  out->month = static_cast<uint16_t>(parts.tm_mon + 1);
  out->dayOfWeek = static_cast<uint16_t>(parts.tm_wday);
  out->day = static_cast<uint16_t>(parts.tm_mday);
  out->hour = static_cast<uint16_t>(parts.tm_hour);
  out->minute = static_cast<uint16_t>(parts.tm_min);
  out->second = static_cast<uint16_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
  out->milliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
}

void GetTime(PlatTime* out, bool local) {
  if (out == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(gFixedTimeLock);
    if (local ? gHasFixedLocal : gHasFixedUtc) {
      *out = local ? gFixedLocal : gFixedUtc;
      return;
    }
  }
  FillTime(out, local);
}

// ---- time scale ----

// 0 until first use, then the scale in force (>= 1).
std::atomic<uint32_t> gTimeScale{0};

uint32_t ScaleFromEnv() {
  const char* text = std::getenv("KVPRINT_TIME_SCALE");
  if (text == nullptr || text[0] < '1' || text[0] > '9') return 1;
  char* end = nullptr;
  unsigned long scale = std::strtoul(text, &end, 10);
  if (*end != '\0' || scale == 0 || scale > 1000000ul) return 1;
  return static_cast<uint32_t>(scale);
}

// Library time is kept as a base and the real time it was taken at, so a
// change of scale bends the clock instead of making it jump back.
std::mutex gClockLock;
bool gClockStarted = false;
uint64_t gBaseRealNs = 0;
uint64_t gBaseLibNs = 0;

uint64_t RealNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

// Caller holds gClockLock.
uint64_t LibNsLocked(uint64_t realNs, uint32_t scale) {
  if (!gClockStarted) {
    gClockStarted = true;
    gBaseRealNs = realNs;
    gBaseLibNs = realNs;  // at scale 1 the clock reads like the system's
  }
  return gBaseLibNs + (realNs - gBaseRealNs) * scale;
}

}  // namespace

void PlatGetLocalTime(PlatTime* out) { GetTime(out, true); }
void PlatGetUtcTime(PlatTime* out) { GetTime(out, false); }

void PlatSetFixedTime(const PlatTime* local, const PlatTime* utc) {
  std::lock_guard<std::mutex> hold(gFixedTimeLock);
  gHasFixedLocal = local != nullptr;
  gHasFixedUtc = utc != nullptr;
  if (local != nullptr) gFixedLocal = *local;
  if (utc != nullptr) gFixedUtc = *utc;
}

uint32_t PlatGetTimeScale() {
  uint32_t scale = gTimeScale.load(std::memory_order_relaxed);
  if (scale != 0) return scale;
  uint32_t expected = 0;
  uint32_t fromEnv = ScaleFromEnv();
  gTimeScale.compare_exchange_strong(expected, fromEnv, std::memory_order_relaxed);
  return gTimeScale.load(std::memory_order_relaxed);
}

void PlatSetTimeScale(uint32_t scale) {
  if (scale == 0) scale = 1;
  std::lock_guard<std::mutex> hold(gClockLock);
  uint64_t realNs = RealNs();
  uint64_t libNs = LibNsLocked(realNs, PlatGetTimeScale());
  gBaseRealNs = realNs;
  gBaseLibNs = libNs;
  gTimeScale.store(scale, std::memory_order_relaxed);
}

uint32_t PlatTickMs() {
  std::lock_guard<std::mutex> hold(gClockLock);
  return static_cast<uint32_t>(LibNsLocked(RealNs(), PlatGetTimeScale()) / 1000000ull);
}

void PlatSleepMs(uint32_t ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  uint64_t ns = static_cast<uint64_t>(ms) * 1000000ull / PlatGetTimeScale();
  if (ns < 5000) ns = 5000;  // still a real sleep, so polling threads yield
  timespec wait{static_cast<time_t>(ns / 1000000000ull), static_cast<long>(ns % 1000000000ull)};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}
