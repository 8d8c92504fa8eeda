// The preview summary's result line: MATCH or MISMATCH first (scripts look
// for the word), then in words what deviates inside and outside the
// hold-section windows.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "preview.h"
#include "support/scratch_kit.h"

namespace {

// Runs WritePreview once for each pair of deviation counts, cuts the result line out of the
// returned summary and compares it whole, so that a change in wording, plural or clause order
// fails.
TEST(PreviewResult, SaysInWordsWhatTheWindowDeviationsAre) {
  KvScratchDir dir("kvpreview-result");
  ASSERT_FALSE(dir.path().empty());
  // The unexplained count alone turns MATCH into MISMATCH; a count of 1 takes the singular in
  // either clause.
  const struct {
    uint64_t explained, unexplained;
    const char* line;
  } cases[] = {
      {0, 0, "  result: MATCH: every fed pixel printed once, as fed\n"},
      {12, 0,
       "  result: MATCH: every fed pixel outside hold-section windows printed once, as fed; "
       "12 pixels inside hold-section windows printed beside their place (allowed)\n"},
      {1, 0,
       "  result: MATCH: every fed pixel outside hold-section windows printed once, as fed; "
       "1 pixel inside hold-section windows printed beside their place (allowed)\n"},
      {0, 40,
       "  result: MISMATCH: 40 pixels outside hold-section windows not printed as fed (placed "
       "twice, never, extra or in another dot size; counts above)\n"},
      {7, 1,
       "  result: MISMATCH: 1 pixel outside hold-section windows not printed as fed (placed "
       "twice, never, extra or in another dot size; counts above); 7 pixels inside "
       "hold-section windows printed beside their place (allowed)\n"},
  };
  for (const auto& c : cases) {
    PreviewPaper paper;
    PreviewStats stats;
    PreviewJob job;
    PreviewHead head;
    Raster ref;
    ref.Resize(8, 1, 1);
    PreviewCompare cmp;
    // The counts are set by hand and no comparison runs, so a case can pair two numbers freely
    // over the same blank paper.
    cmp.explained = c.explained;
    cmp.unexplained = c.unexplained;
    cmp.compared = 8;
    PreviewFiles files;
    std::string summary, error;
    ASSERT_TRUE(WritePreview(dir / "p", paper, stats, job, head, &ref, &cmp, &files, &summary,
                             &error))
        << error;
    const size_t at = summary.find("  result: ");
    ASSERT_NE(at, std::string::npos) << summary;
    // The length takes in the newline. Were there none, npos + 1 would wrap to 0 and the piece
    // would lack the newline c.line ends with, so the check would fail.
    EXPECT_EQ(summary.substr(at, summary.find('\n', at) + 1 - at), c.line);
  }
}

}  // namespace
