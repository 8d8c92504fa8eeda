// Shared set-up of the job-control tests: a clean library state, captured
// message boxes, and small jobs planned without a board.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/api_internal.h"

struct CapturedBox {
  std::string title;
  std::string text;
};

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The boxes shown since SetUp.
  const std::vector<CapturedBox>& Boxes() const;

  // A 2-bit job record: xdpi x ydpi, width pixels, colors planes.
  static JobProp MakeJob(uint32_t xdpi, uint32_t ydpi, uint32_t width, uint32_t colors);

  // Starts job as StartPrint would after the board accepted it, with
  // settings standing in for the board's reply. -> true when planned.
  static bool StartOfflineJob(const JobProp& job, const UISetupPara& settings = {});
};

// Clears every job-control global that a test may have touched.
void ResetJobControlState();
