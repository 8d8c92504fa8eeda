// Trace hooks: formatted only when someone listens.
#include "common/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Turns printf-style calls into finished lines for a registered sink, stderr or both. One atomic
// word records which outputs are on, so with no listener a call leaves before formatting; the sink
// and its context change only under the mutex that Emit holds while delivering.
constexpr unsigned kTraceChecked = 0x1;  // the environment was read
constexpr unsigned kTraceSink = 0x2;
constexpr unsigned kTraceStderr = 0x4;

std::atomic<unsigned> gTraceMode{0};
std::mutex gTraceLock;
TraceSinkFn gTraceSink = nullptr;
void* gTraceCtx = nullptr;

// The first call reads the environment and later ones use the stored bits. Racing first calls are
// harmless, as both OR in the same bits.
unsigned TraceMode() {
  unsigned mode = gTraceMode.load(std::memory_order_relaxed);
  if (mode & kTraceChecked) return mode;
  const char* env = std::getenv("KVPRINT_TRACE");
  unsigned add = kTraceChecked;
  if (env != nullptr && std::strcmp(env, "1") == 0) add |= kTraceStderr;
  return gTraceMode.fetch_or(add, std::memory_order_relaxed) | add;
}

void Emit(const char* fmt, va_list args) {
  // Text beyond 1023 characters is cut off.
  char line[1024];
  std::vsnprintf(line, sizeof(line), fmt, args);
  size_t len = std::strlen(line);
  while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
  // Held during the sink call, so once SetTraceSink(nullptr, ...) returns, the old sink is no
  // longer running and its ctx can go.
  std::lock_guard<std::mutex> hold(gTraceLock);
  if (gTraceSink != nullptr) gTraceSink(line, gTraceCtx);
  if (gTraceMode.load(std::memory_order_relaxed) & kTraceStderr) std::fprintf(stderr, "%s\n", line);
}

}  // namespace

void LogTrace(const char* fmt, ...) {
  if ((TraceMode() & (kTraceSink | kTraceStderr)) == 0 || fmt == nullptr) return;
  va_list args;
  va_start(args, fmt);
  Emit(fmt, args);
  va_end(args);
}

void LogEvent(const char* fmt, ...) {
  if ((TraceMode() & (kTraceSink | kTraceStderr)) == 0 || fmt == nullptr) return;
  va_list args;
  va_start(args, fmt);
  Emit(fmt, args);
  va_end(args);
}

void SetTraceSink(TraceSinkFn sink, void* ctx) {
  TraceMode();
  std::lock_guard<std::mutex> hold(gTraceLock);
  gTraceSink = sink;
  gTraceCtx = sink != nullptr ? ctx : nullptr;
  if (sink != nullptr) {
    gTraceMode.fetch_or(kTraceSink, std::memory_order_relaxed);
  } else {
    gTraceMode.fetch_and(~kTraceSink, std::memory_order_relaxed);
  }
}
