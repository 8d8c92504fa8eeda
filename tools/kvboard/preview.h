// Print preview of the substitute board: from the swaths it accepted (data,
// Pstart, direction, mode, feed) and the settings it announced, rebuilds
// what its head puts on paper, compares that with the raster that was fed,
// and writes the picture (PNG) and a text summary.
//
// The board's model of itself, fixed here because the real board's is not
// written down anywhere the library relies on:
// - Channel ch fires the colour its announced channel map gives (the
//   built-in defaults when the map is not valid); nozzle r of an odd channel
//   lies on head row 2r, of an even channel on head row 2r + 1; head row j
//   lies j x YDPI / 360 raster lines below the head's top row.
// - Data slice i of a swath fires at carriage slice Pstart x f + i (left to
//   right) or Pstart x f - i (right to left), f the slices per 1/180 inch of
//   the XDPI. Channel ch sits B + G(ch) slices behind the carriage reference
//   and its announced trims place it: forward x = P - (B + G) + lalign,
//   reverse x = P - (B + G) + sel + ralign - C.
// - A 720-dpi job's swath prints the even or the odd 720-dpi columns: the
//   odd ones when its mode is 2 in one-way printing, the even ones when its
//   mode is 2 in bidirectional printing (the board's reverse swaths count
//   the half slice from the other edge). Where the header carries no mode
//   (hold-fire swaths), one-way printing takes it from the data swaths'
//   order and bidirectional printing from the direction.
// - After each swath the paper moves STEP x calibration / 35860 inch / 2880,
//   rounded to whole raster lines; the calibration is the announced step
//   value of the job's pass count.
// - Hold-fire windows are not simulated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec.h"
#include "common/records.h"
#include "raster.h"

// What the board learnt of the job from its job create and print start.
struct PreviewJob {
  uint32_t xdpi = 0;    // the caller's XDPI (720 for a 720-dpi job)
  uint32_t ydpi = 0;
  uint32_t passes = 0;  // pass count of the print start
  uint32_t colors = 0;  // colour planes of the print start
  uint8_t vsdMode = 1;  // VSD mode the job's alignment value belongs to
};

// log = the board's log lines -> job from the last job create and print
// start ("cmd ... hex=" lines); false when there is none. The resolution
// codes name a class of XDPIs: code 2 is taken as 360 (pass 720 in xdpiHint
// for a 720-dpi job), code 4 as 600; xdpiHint, when not 0, wins.
bool PreviewJobFromLog(const std::vector<std::string>& log, uint32_t xdpiHint, PreviewJob* job);

// The board's head for one job, from the settings record it announced.
struct PreviewHead {
  uint32_t fNum = 2, fDen = 1;  // slices per carriage position, as a fraction
  int32_t fwd[8] = {};          // forward: paper x = carriage slice - fwd[ch]
  int32_t rev[8] = {};          // reverse: paper x = carriage slice - rev[ch]
  int32_t fwdStart[8] = {};     // forward X start of each channel (B + G - lalign)
  uint8_t plane[8] = {};        // input plane (0 Y .. 3 K) channel ch fires
  bool highSpeed = false;       // 720-dpi job: every swath prints half the columns
  bool bidir = false;           // announced direction mode 11
  bool lowSpeed = false;        // announced print speed 5
  uint32_t stepAlign = 1;       // feed calibration of the job's pass count
  uint32_t imageLeft = 0;       // pixels of left colour bar and gap before the image
};
// settings = the record as the job create reply announced it, job -> head.
PreviewHead MakePreviewHead(const UISetupPara& settings, const PreviewJob& job);
// board settings -> the record its job create reply carries (as the library reads it).
UISetupPara AnnouncedSettings(const BoardSettings& settings);

// The rebuilt paper: 2-bit values per input plane 0..3, from the first line
// that carries ink. Columns are paper columns (720 dpi for a 720-dpi job).
struct PreviewPaper {
  uint32_t width = 0, lines = 0;
  int32_t originX = 0;         // paper column of canvas column 0
  int64_t firstInkLine = 0;    // paper line (0 = head top at the first swath) of canvas line 0
  std::vector<uint8_t> value;  // [plane 0..3][line][x]: OR of the dots that landed
  std::vector<uint8_t> count;  // [plane][line][x]: dots that landed (saturating)
  size_t At(uint32_t plane, uint32_t line, uint32_t x) const {
    return (size_t(plane) * lines + line) * width + x;
  }
};

struct PreviewStats {
  uint32_t swaths = 0, dataSwaths = 0, feedOnlySwaths = 0;
  uint32_t resends = 0;          // headers received beyond the swaths accepted
  uint64_t dataBytes = 0;
  uint64_t dots = 0;             // dots fired
  uint64_t feedLines = 0;        // paper advance of the whole job in raster lines
  uint32_t feedMismatches = 0;   // swaths whose STEP and 1/2880-inch feed disagree
  uint32_t rightToLeft = 0;
  uint64_t paperWidth = 0, paperLines = 0;  // span of the ink, rendered or not
};

// Pixels of one plane of the paper or of the reference that a preview
// holds at most: about 25 bytes each in all (paper, comparison, pictures,
// reference), so some 3 GB. Larger ones are refused before anything is
// allocated for them.
constexpr uint64_t PREVIEW_MAX_PIXELS = uint64_t(1) << 27;

// swaths in the order accepted -> paper and stats; false when the ink spans
// more than PREVIEW_MAX_PIXELS (then *paper is empty and stats->paperWidth
// and paperLines give the span).
bool RenderPreview(const std::vector<StoredSwath>& swaths, const PreviewJob& job,
                   const PreviewHead& head, PreviewPaper* paper, PreviewStats* stats);

// Pixels that deviate from the reference raster.
struct PreviewCompare {
  uint64_t twice = 0;       // two or more dots on one reference pixel
  uint64_t never = 0;       // reference ink that no dot printed
  uint64_t extra = 0;       // dots where the reference has none (outside it too)
  uint64_t wrongValue = 0;  // printed once with another dot size
  uint64_t explained = 0;   // deviations inside the pass splitting's hold windows
  uint64_t unexplained = 0; // every other deviation
  uint64_t compared = 0;    // reference pixels compared
  uint32_t unprintedPlanes = 0;  // reference planes the head has no channel for (LC, LM)
  int64_t lineOffset = 0;   // canvas line of reference line 0
  bool Clean() const { return unexplained == 0; }
};

// Deviations of paper from ref. Those the 720-dpi decode is known to leave
// in its compensation windows (pixels printed a column or a line beside
// their place) count as explained, up to 1.76 % of the compared pixels;
// everything else, and every deviation of a two-pass job, is unexplained.
PreviewCompare ComparePreview(const PreviewPaper& paper, const Raster& ref,
                              const PreviewJob& job, const PreviewHead& head);
// True when a deviation at reference column x of plane lies in a window
// that the pass splitting leaves uneven.
bool DeviationExplained(const PreviewHead& head, uint32_t plane, uint32_t x);

// Outputs of one preview: prefix + ".png" (the paper, inks mixed on white),
// prefix + "-diff.png" (with a reference: grey ink as fed, red never
// printed, blue placed twice, extra or of another dot size; light tints for
// deviations inside hold-section windows) and prefix + ".txt" (the summary).
struct PreviewFiles {
  std::string png, diffPng, summary;
};
// -> *summary = the summary text; false with *error when a file cannot be written.
bool WritePreview(const std::string& prefix, const PreviewPaper& paper, const PreviewStats& stats,
                  const PreviewJob& job, const PreviewHead& head, const Raster* ref,
                  const PreviewCompare* cmp, PreviewFiles* files, std::string* summary,
                  std::string* error);

class KvBoard;
// What kvboard's --preview, --reference and --preview-xdpi asked for.
struct PreviewRequest {
  std::string prefix;     // "" = no preview
  std::string reference;  // "" = no comparison
  uint32_t xdpi = 0;      // 0 = from the job's commands
};
// After the board stopped: renders its accepted swaths, compares them with
// the reference, writes the files and prints the summary and the paths on
// out. -> 0 written (and matching, when compared), 1 a mismatch, 2 an error.
int RunBoardPreview(KvBoard& board, const BoardSettings& settings, const PreviewRequest& request,
                    FILE* out);
