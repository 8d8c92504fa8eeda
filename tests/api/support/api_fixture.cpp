/*
 * Gives each job-control test the same starting state and a way to plan a job without a
 * connection. Set-up resets the job globals, empties the box list, then installs the sink that
 * fills it; tear-down removes the sink and resets again. One environment for the whole run holds
 * the log folder and speeds up the clock.
 */
#include "api/support/api_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "link/link.h"
#include "pass/pass.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "swath/swath.h"
#include "support/scratch_kit.h"

namespace {

std::mutex gBoxLock;
std::vector<CapturedBox> gBoxes;

// The strings are copied under the lock, so a box outlives its caller's buffers.
void CaptureBox(const char* title, const char* text, void* /*ctx*/) {
  std::lock_guard<std::mutex> hold(gBoxLock);
  gBoxes.push_back({title, text});
}

// The library's files go to a folder of this run; its timings run fast.
class ApiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    prnlog_ = std::make_unique<KvPrnlogDir>("kvapi");
    PlatSetTimeScale(1000);
  }
  void TearDown() override { prnlog_.reset(); }

 private:
  std::unique_ptr<KvPrnlogDir> prnlog_;
};

// googletest owns the environment and deletes it.
const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new ApiEnvironment);

}  // namespace

void ResetJobControlState() {
  FreeJobBuffer();
  PlatSetAllocFailure(false);
  gJobActive.store(0);
  // What every job start resets.
  ResetIntakeState();
  ResetPassState();
  ResetSwathState();
  ResetLinkState(pLink);
  ResetJobFlags(pLink);
  LoadHeadProfile(&gHeadProfile, 0);
  // What a test may have set that a job start takes from elsewhere.
  gLanguage = PLAT_LOCALE_EN_US;
  UI_CurSetting = UISetupPara{};
}

void ApiTest::SetUp() {
  ResetJobControlState();
  {
    std::lock_guard<std::mutex> hold(gBoxLock);
    gBoxes.clear();
  }
  PlatSetMessageSink(CaptureBox, nullptr);
}

void ApiTest::TearDown() {
  // The sink goes first, so boxes raised by the reset are not recorded.
  PlatSetMessageSink(nullptr, nullptr);
  ResetJobControlState();
}

const std::vector<CapturedBox>& ApiTest::Boxes() const { return gBoxes; }

JobProp ApiTest::MakeJob(uint32_t xdpi, uint32_t ydpi, uint32_t width, uint32_t colors) {
  JobProp job{};
  job.XDPI = xdpi;
  job.YDPI = ydpi;
  job.Width = width;
  // Four 2-bit pixels fill a byte, rounded up: width 5 gives 8 / 4 = 2 bytes.
  job.BytesPerLine = (width + 3) / 4;
  job.Height = 100;
  job.Colors = colors;
  return job;
}

// A refused job returns before the settings are copied or the job is marked active.
bool ApiTest::StartOfflineJob(const JobProp& job, const UISetupPara& settings) {
  if (CheckJobLimits(&job, &settings) != JOB_LIMIT_OK) return false;
  if (!PrepareJob(&job)) return false;
  UI_CurSetting = settings;
  SelectPassNum(&UI_CurSetting);
  PlanPrintJob();
  gJobActive.store(1);
  return true;
}
