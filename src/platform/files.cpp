// The Prnlog folder, files in it and their attributes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// Opens path without ever waiting (a FIFO without a writer or reader would
// hold open() or the first read for ever) -> the descriptor, -1 with
// *notRegular = false when it cannot be opened, or -1 with *notRegular = true
// when it is no regular file.
int OpenRegular(const char* path, int flags, bool* notRegular) {
  *notRegular = false;
  int fd;
  do {
    fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A folder refuses a write open; a FIFO without a reader refuses O_NONBLOCK.
    *notRegular = errno == EISDIR || errno == ENXIO;
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *notRegular = true;
    close(fd);
    return -1;
  }
  // Regular files never block; later reads and writes behave as usual.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool WriteAll(int fd, const void* buffer, uint32_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < n) {
    ssize_t w = write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += uint32_t(w);
  }
  return true;
}

// Tells the temporary files of this process's writers apart.
std::atomic<uint32_t> gTempFileCount{0};
constexpr const char* kTempMark = ".tmp";  // target + ".tmp" + pid + "." + count

// target = the real path of a replaced file -> its folder and file name.
void SplitPath(const std::string& target, std::string* dir, std::string* name) {
  size_t slash = target.rfind('/');
  *dir = slash == std::string::npos ? "." : target.substr(0, slash);
  *name = slash == std::string::npos ? target : target.substr(slash + 1);
}

// name = an entry of the folder, base = the replaced file's name -> true when
// it is one of base's temporary files ("<base>.tmp<digits>.<digits>").
bool IsTempName(const std::string& name, const std::string& base) {
  std::string prefix = base + kTempMark;
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  bool dot = false, digits = false;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    char c = name[i];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && digits && !dot) {
      dot = true;
      digits = false;
    } else {
      return false;
    }
  }
  return dot && digits;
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

int32_t PlatReadFileBytes(const char* path, void* buffer, uint32_t n, uint32_t* got) {
  *got = 0;
  if (path == nullptr) return PLAT_FILE_MISSING;
  bool notRegular = false;
  int fd = OpenRegular(path, O_RDONLY, &notRegular);
  if (fd < 0) return notRegular ? PLAT_FILE_NOT_REGULAR : PLAT_FILE_MISSING;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  while (*got < n) {
    ssize_t r = read(fd, p + *got, n - *got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    *got += uint32_t(r);
  }
  close(fd);
  return PLAT_FILE_OK;
}

int32_t PlatWriteFileBytes(const char* path, const void* buffer, uint32_t n) {
  if (path == nullptr) return PLAT_FILE_MISSING;
  bool notRegular = false;
  // No O_TRUNC: only a file known to be regular is cut.
  int fd = OpenRegular(path, O_WRONLY | O_CREAT, &notRegular);
  if (fd < 0) return notRegular ? PLAT_FILE_NOT_REGULAR : PLAT_FILE_MISSING;
  bool ok = ftruncate(fd, 0) == 0 && WriteAll(fd, buffer, n);
  if (close(fd) != 0) ok = false;
  return ok ? PLAT_FILE_OK : PLAT_FILE_MISSING;
}

int32_t PlatReplaceFileBytes(const char* path, const void* buffer, uint32_t n) {
  if (path == nullptr) return PLAT_FILE_MISSING;
  std::string target = path;
  char real[PATH_MAX];
  if (realpath(path, real) != nullptr) target = real;
  struct stat old {};
  bool had = stat(target.c_str(), &old) == 0;
  if (had && !S_ISREG(old.st_mode)) return PLAT_FILE_NOT_REGULAR;
  // A name of its own per writer, so two writers never share a half-written file.
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = target + kTempMark + std::to_string(getpid()) + "." +
           std::to_string(gTempFileCount.fetch_add(1));
    do {
      fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno != EEXIST) return PLAT_FILE_MISSING;
  }
  if (fd < 0) return PLAT_FILE_MISSING;
  bool ok = WriteAll(fd, buffer, n);
  if (ok && had) ok = fchmod(fd, old.st_mode & 07777) == 0;
  if (close(fd) != 0) ok = false;
  if (ok && rename(temp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) {
    unlink(temp.c_str());
    return PLAT_FILE_MISSING;
  }
  return PLAT_FILE_OK;
}

uint32_t PlatRemoveStaleReplaceFiles(const char* path, uint32_t ageSeconds) {
  if (path == nullptr) return 0;
  std::string target = path;
  char real[PATH_MAX];
  if (realpath(path, real) != nullptr) target = real;
  std::string dir, base;
  SplitPath(target, &dir, &base);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  uint32_t removed = 0;
  const time_t now = time(nullptr);
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (!IsTempName(name, base)) continue;
    std::string full = dir + "/" + name;
    struct stat st {};
    // A writer that is still at work is a few microseconds old.
    if (lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - st.st_mtime < time_t(ageSeconds)) continue;
    if (unlink(full.c_str()) == 0) ++removed;
  }
  closedir(d);
  return removed;
}
