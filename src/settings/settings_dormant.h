// Dormant names of the settings stage: the calibration push from the
// settings snapshot file, the probe of the RIP's installation folder and a
// small number formatter. No job path calls them.
#pragma once

#include <cstdint>

#include "common/common.h"
#include "settings/settings.h"

// ---------------------------------------------------------------------------
// Dormant settings readers (no job path calls them)
// ---------------------------------------------------------------------------
// file = snapshot read, current = the in-memory snapshot, settings = record
// to update -> 1 the file was newer for this job and its calibration copied
// (current->changeSn follows), 0 nothing changed.
int32_t ApplySaveParaFile(const SPara* file, SPara* current, UISetupPara* settings);

// The RIP's companion library and the files probed in the RIP's folder.
constexpr const char* RIP_COMPANION_LIB = "libKVRipPath.so";
constexpr const char* RIP_PATH_FUNCTION = "SetSwathOverlapHeight";  // const char* (void)
constexpr const char* RIP_PLUGIN_FILE = "libKVRipPlugin.so";
constexpr const char* RIP_MODE_FILE = "KVDriverMode.bin";
constexpr uint32_t RIP_TEXT_SIZE = 260;
extern uint8_t gDriverMode;
// path <- the RIP's folder or "NULL", message <- why not (RIP_TEXT_SIZE
// bytes each) -> 1 found, 0 not.
int32_t GetRipPath(char* path, char* message);
// The same with the companion library lib and its path function function.
int32_t GetRipPathFrom(const char* lib, const char* function, char* path, char* message);
void CheckRipPlugin();  // traces the RIP folder's plug-in and mode; may set gDriverMode
// folder = RIP's folder: the plug-in and mode-file probe of CheckRipPlugin.
void CheckRipFolder(const char* folder);

// text <- decimal of value, "-" first when negative, NUL-terminated (12 bytes
// are enough).
void FormatDecimal(char* text, int32_t value);
