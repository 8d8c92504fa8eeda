/*
 * Proves that trace calls reach a sink, already formatted, only between its setting and its
 * clearing.
 */
#include "common/trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void Collect(const char* line, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(line); }

TEST(Trace, SinkGetsFormattedLinesOnlyWhileSet) {
  std::vector<std::string> lines;
  LogTrace("before %d", 1);
  SetTraceSink(&Collect, &lines);
  LogTrace("API_StartPrint xdpi=%u ydpi=%u", 720u, 1080u);
  // The expected line has no newline: the sink gets the text with the trailing one removed.
  LogEvent("swath %s\n", "sent");
  SetTraceSink(nullptr, nullptr);
  LogEvent("after");
  EXPECT_EQ(lines, (std::vector<std::string>{"API_StartPrint xdpi=720 ydpi=1080", "swath sent"}));
}

}  // namespace
