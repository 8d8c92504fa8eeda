// The operator's message boxes of a job start, in the system's language.
#include <cstdio>

#include "api/api_internal.h"
#include "common/common.h"
#include "platform/platform.h"

namespace {

struct OperatorText {
  const char* title;
  const char* chinese;  // shown when gLanguage is 2052
  const char* english;
};

// Rows 1..5 of StartPrint; index 0 is unused.
constexpr OperatorText kStartMessages[] = {
    {"", "", ""},
    {"Error", "720XDPI只支持720x720和720x1080", "unsupport resolution"},
    {"Error", "Memory fail", "Memory Fail"},
    {"Error Tip", "connect fail !", "Connect fail !"},
    {"Error Tip", "当前的打印模式不支持大于v720xX精度,请选择其他精度!", "unsupport resolution !"},
    {"Error Tip", "当前的打印模式不支持vXx540精度,请选择其他精度!", "unsupport resolution !"},
};

// Records StartPrint refuses before anything is allocated or connected.
constexpr OperatorText kLimitMessages[JOB_LIMIT_COUNT] = {
    {"Error", "", ""},
    {"Error", "没有作业参数", "no job record"},
    {"Error", "图像宽度不能小于8点", "image width below 8 pixels"},
    {"Error", "纵向精度须在360到11879之间", "vertical resolution must be 360 to 11879 dpi"},
    {"Error", "颜色数须为1到6", "colour count must be 1 to 6"},
    {"Error", "每行字节数小于图像宽度所需", "bytes per line too few for the image width"},
    {"Error", "数据行过长(颜色数 x 每行字节数超过170757)",
     "raster line too long (colours x bytes per line above 170757)"},
    {"Error", "色条、间隙与图像超出打印宽度", "colour bars, gaps and image wider than the print row"},
    {"Error", "打印宽度超出喷头数据缓冲区", "print width too large for the swath buffer"},
    // Shown with the record's resolution (ShowLimitMessage); this is its text without one.
    {"Error", "纵向精度须为360的整数倍", "vertical resolution must be a multiple of 360 dpi"},
};

bool Chinese() { return gLanguage == PLAT_LOCALE_ZH_CN; }

void Show(const OperatorText& m) { PlatMessageBox(m.title, Chinese() ? m.chinese : m.english); }

// The refusals that tell the caller what to send name the record's values.
// -> true when text holds such a text for fault
bool FormatLimitText(uint32_t fault, const JobProp& job, char* text, size_t size) {
  switch (fault) {
    case JOB_LIMIT_LINE_BYTES: {
      const auto oneBit = unsigned((uint64_t(job.Width) + 7) / 8);
      const auto twoBit = unsigned((uint64_t(job.Width) + 3) / 4);
      std::snprintf(text, size,
                    Chinese() ? "每行字节数小于图像宽度所需: %u点需%u字节(1位)或%u字节(2位), 实为%u字节"
                              : "bytes per line too few for the image width: %u pixels need "
                                "%u bytes (1-bit) or %u bytes (2-bit), %u given",
                    unsigned(job.Width), oneBit, twoBit, unsigned(job.BytesPerLine));
      return true;
    }
    case JOB_LIMIT_YDPI_PITCH:
      std::snprintf(text, size,
                    Chinese() ? "纵向精度%udpi不是360dpi的整数倍"
                              : "vertical resolution %u dpi is not a multiple of 360 dpi",
                    unsigned(job.YDPI));
      return true;
    default:
      return false;
  }
}

}  // namespace

void ShowStartMessage(uint32_t row) {
  if (row < 1 || row > START_MSG_YDPI540) return;
  LogEvent("StartPrint refused, message %u", row);
  Show(kStartMessages[row]);
}

void ShowLimitMessage(uint32_t fault, const JobProp* job) {
  if (fault == JOB_LIMIT_OK || fault >= JOB_LIMIT_COUNT) return;
  LogEvent("StartPrint refused the job record, fault %u", fault);
  char text[256];
  if (job != nullptr && FormatLimitText(fault, *job, text, sizeof text)) {
    PlatMessageBox(kLimitMessages[fault].title, text);
    return;
  }
  Show(kLimitMessages[fault]);
}
