// A whole job through the library's own pipeline (line intake, pass
// splitting, formatting, swath building, the queue) without a connection:
// a consumer thread takes each ready swath as the Tx thread would, builds
// its header, and keeps what the board would have stored.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "codec.h"
#include "preview.h"
#include "raster.h"

struct OfflineJob {
  std::vector<StoredSwath> swaths;
  std::vector<std::string> log;  // the print start as the board logs a command
  uint32_t passes = 0;
  bool started = false;
};

// chart fed at its resolution and 2 bits; settings = what the board
// announces; tamper (optional) runs after the planning, to break the job.
OfflineJob RunOfflineJob(const Raster& chart, const BoardSettings& settings,
                         const std::function<void()>& tamper = {});

// The preview of job against chart -> comparison (and the paper and stats).
PreviewCompare PreviewOfflineJob(const OfflineJob& job, const Raster& chart,
                                 const BoardSettings& settings, PreviewPaper* paper = nullptr,
                                 PreviewStats* stats = nullptr);
