// kvboard's print preview at exit: everything the board kept of the job.
#include <cstdio>

#include "board.h"
#include "preview.h"

// Draws what the board kept of a job as a picture of the paper, compares it with a reference
// raster when the request names one, and writes the result files. Each step that cannot go on
// prints its reason to out and returns 2, so the later ones can rely on a logged print start, kept
// swaths and sizes within the limit. Past them the return value speaks of the picture: 1 when a
// reference was given and the comparison is not clean, otherwise 0.
int RunBoardPreview(KvBoard& board, const BoardSettings& settings, const PreviewRequest& request,
                    FILE* out) {
  PreviewJob job;
  if (!PreviewJobFromLog(board.Log(), request.xdpi, &job)) {
    std::fprintf(out, "kvboard: no print start received, so there is no print preview\n");
    return 2;
  }
  if (board.SwathsLetGo()) {
    std::fprintf(out,
                 "kvboard: no print preview: the job's swaths passed the %llu bytes the board "
                 "keeps for one\n",
                 static_cast<unsigned long long>(board.KeptSwathLimit()));
    return 2;
  }
  Raster ref;
  bool haveRef = false;
  if (!request.reference.empty()) {
    std::string error;
    // Its size first, so a reference too large is refused before it is read.
    if (!ReadReferenceHeader(request.reference, &ref, &error)) {
      std::fprintf(out, "kvboard: %s\n", error.c_str());
      return 2;
    }
    // Multiplied in 64 bits, because a 32-bit product can wrap: 65536 x 65536 would become 0 and
    // pass the limit.
    if (uint64_t(ref.width) * ref.height > PREVIEW_MAX_PIXELS) {
      std::fprintf(out,
                   "kvboard: no print preview: the reference %s is %u x %u pixels (%llu), above "
                   "the preview's limit of %llu pixels\n",
                   request.reference.c_str(), ref.width, ref.height,
                   static_cast<unsigned long long>(uint64_t(ref.width) * ref.height),
                   static_cast<unsigned long long>(PREVIEW_MAX_PIXELS));
      return 2;
    }
    if (!ReadReference(request.reference, &ref, &error)) {
      std::fprintf(out, "kvboard: %s\n", error.c_str());
      return 2;
    }
    haveRef = true;
    if (request.xdpi == 0) job.xdpi = ref.xdpi;  // the reference knows the caller's XDPI
    job.ydpi = ref.ydpi;
  }
  // Made after the reference has set its resolutions in job, which the rendering, the comparison
  // and the writer then share.
  const PreviewHead head = MakePreviewHead(AnnouncedSettings(settings), job);
  const std::vector<StoredSwath> swaths = board.Swaths();
  PreviewPaper paper;
  PreviewStats stats;
  if (!RenderPreview(swaths, job, head, &paper, &stats)) {
    std::fprintf(out,
                 "kvboard: no print preview: the paper is %llu x %llu pixels (%llu), above the "
                 "preview's limit of %llu pixels\n",
                 static_cast<unsigned long long>(stats.paperWidth),
                 static_cast<unsigned long long>(stats.paperLines),
                 static_cast<unsigned long long>(stats.paperWidth * stats.paperLines),
                 static_cast<unsigned long long>(PREVIEW_MAX_PIXELS));
    return 2;
  }
  const uint32_t received = board.SwathsReceived();
  // Swaths received beyond the kept ones count as resends: 12 received and 10 kept give 2. The
  // test keeps the unsigned subtraction from wrapping when fewer were received than kept.
  stats.resends = received > swaths.size() ? received - uint32_t(swaths.size()) : 0;
  PreviewCompare cmp;
  if (haveRef) cmp = ComparePreview(paper, ref, job, head);
  PreviewFiles files;
  std::string summary, error;
  if (!WritePreview(request.prefix, paper, stats, job, head, haveRef ? &ref : nullptr,
                    haveRef ? &cmp : nullptr, &files, &summary, &error)) {
    std::fprintf(out, "kvboard: %s\n", error.c_str());
    return 2;
  }
  std::fputs(summary.c_str(), out);
  std::fprintf(out, "  preview: %s\n", files.png.c_str());
  if (!files.diffPng.empty()) std::fprintf(out, "  differences: %s\n", files.diffPng.c_str());
  std::fprintf(out, "  summary: %s\n", files.summary.c_str());
  return haveRef && !cmp.Clean() ? 1 : 0;
}
