// The Prnlog folder, files in it and their attributes.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/platform.h"

namespace {

constexpr uint32_t kExtraAttrs = PLAT_ATTR_HIDDEN | PLAT_ATTR_SYSTEM;

// Hidden/system flags of files whose file system refuses user attributes.
std::mutex gAttrTableLock;
std::map<std::string, uint32_t> gAttrTable;

std::string TableKey(const char* path) {
  char real[PATH_MAX];
  if (realpath(path, real) != nullptr) return real;
  return path;
}

bool LookUpTable(const std::string& key, uint32_t* attrs) {
  std::lock_guard<std::mutex> hold(gAttrTableLock);
  auto it = gAttrTable.find(key);
  if (it == gAttrTable.end()) return false;
  *attrs = it->second;
  return true;
}

void StoreTable(const std::string& key, uint32_t attrs) {
  std::lock_guard<std::mutex> hold(gAttrTableLock);
  if (attrs == 0) {
    gAttrTable.erase(key);
  } else {
    gAttrTable[key] = attrs;
  }
}

// -> the hidden/system flags kept for path (0 when none).
uint32_t ReadExtraAttrs(const char* path) {
  char value[16] = {};
  ssize_t got = getxattr(path, PLAT_ATTR_XATTR_NAME, value, sizeof(value) - 1);
  if (got > 0) return static_cast<uint32_t>(std::strtoul(value, nullptr, 10)) & kExtraAttrs;
  uint32_t attrs = 0;
  if (LookUpTable(TableKey(path), &attrs)) return attrs;
  return 0;
}

// -> true when the flags were kept (in the file system or the table).
bool WriteExtraAttrs(const char* path, uint32_t attrs) {
  int rc;
  if (attrs != 0) {
    char value[16];
    int len = std::snprintf(value, sizeof(value), "%u", attrs);
    rc = setxattr(path, PLAT_ATTR_XATTR_NAME, value, static_cast<size_t>(len), 0);
  } else {
    rc = removexattr(path, PLAT_ATTR_XATTR_NAME);
    if (rc != 0 && errno == ENODATA) rc = 0;
  }
  if (rc == 0) {
    StoreTable(TableKey(path), 0);
    return true;
  }
  if (errno == ENOTSUP || errno == EPERM) {
    StoreTable(TableKey(path), attrs);
    return true;
  }
  return false;
}

}  // namespace

const char* PlatPrnlogDir() {
  thread_local std::string dir;
  const char* custom = std::getenv("KVPRINT_PRNLOG_DIR");
  if (custom != nullptr && custom[0] != '\0') {
    dir = custom;
  } else {
    const char* home = std::getenv("HOME");
    dir = (home != nullptr && home[0] != '\0') ? home : ".";
    dir += "/.Prnlog";
  }
  return dir.c_str();
}

std::string PlatPrnlogPath(const char* fileName) {
  std::string path = PlatPrnlogDir();
  path += '/';
  if (fileName != nullptr) path += fileName;
  return path;
}

int32_t PlatCreateDir(const char* path) {
  if (path == nullptr || path[0] == '\0') return PLAT_DIR_FAILED;
  struct stat st {};
  if (stat(path, &st) == 0) return S_ISDIR(st.st_mode) ? PLAT_DIR_EXISTS : PLAT_DIR_FAILED;
  // Parents first, so a redirected folder under a fresh temp dir works too.
  std::string partial(path);
  for (size_t slash = partial.find('/', 1); slash != std::string::npos;
       slash = partial.find('/', slash + 1)) {
    std::string parent = partial.substr(0, slash);
    if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return PLAT_DIR_FAILED;
  }
  if (mkdir(path, 0755) == 0) return PLAT_DIR_CREATED;
  if (errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return PLAT_DIR_EXISTS;
  return PLAT_DIR_FAILED;
}

int32_t PlatDeleteFile(const char* path) {
  if (path == nullptr) return 0;
  struct stat st {};
  if (lstat(path, &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  if (unlink(path) != 0) return 0;
  StoreTable(TableKey(path), 0);
  return 1;
}

bool PlatFileExists(const char* path) {
  struct stat st {};
  return path != nullptr && stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

uint32_t PlatGetFileAttributes(const char* path) {
  struct stat st {};
  if (path == nullptr || stat(path, &st) != 0) return PLAT_ATTR_INVALID;
  uint32_t attrs = ReadExtraAttrs(path);
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attrs |= PLAT_ATTR_READONLY;
  if (S_ISDIR(st.st_mode)) attrs |= PLAT_ATTR_DIRECTORY;
  return attrs != 0 ? attrs : PLAT_ATTR_NORMAL;
}

int32_t PlatSetFileAttributes(const char* path, uint32_t attrs) {
  struct stat st {};
  if (path == nullptr || stat(path, &st) != 0) return 0;
  mode_t mode = st.st_mode & 07777;
  if (attrs & PLAT_ATTR_READONLY) {
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    mode |= S_IWUSR;
  }
  if (mode != (st.st_mode & 07777) && chmod(path, mode) != 0) return 0;
  return WriteExtraAttrs(path, attrs & kExtraAttrs) ? 1 : 0;
}
