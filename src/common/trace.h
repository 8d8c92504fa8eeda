// Trace hooks every subsystem calls. They never change what the library
// does; by default they cost one relaxed atomic load. Lines go to the sink
// when one is set, and to stderr when the environment has KVPRINT_TRACE=1.
#pragma once

#if defined(__GNUC__)
#define KVPRINT_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KVPRINT_PRINTF(fmt, args)
#endif

void LogTrace(const char* fmt, ...) KVPRINT_PRINTF(1, 2);  // a detail line of a routine
void LogEvent(const char* fmt, ...) KVPRINT_PRINTF(1, 2);  // a job or link event line

// sink = receiver of every formatted line, without newline (null: none);
// ctx is handed to it. The sink runs under a lock and must not trace.
using TraceSinkFn = void (*)(const char* line, void* ctx);
void SetTraceSink(TraceSinkFn sink, void* ctx);
