// Scratch folders for every test: a private folder that goes with all it
// holds (read-only files and folders included), an environment value put
// back as it was, and a private c:\Prnlog named by KVPRINT_PRNLOG_DIR, so no
// test touches $HOME/.Prnlog or another test's files. Header only: the
// substitute board's test kit (tools/kvboard/testkit.h) builds on it too.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

// Sets (value) or unsets (null) one environment variable until it goes,
// then puts back what was there.
class KvScopedEnv {
 public:
  KvScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    Set(value);
  }
  ~KvScopedEnv() { Set(had_ ? old_.c_str() : nullptr); }
  KvScopedEnv(const KvScopedEnv&) = delete;
  KvScopedEnv& operator=(const KvScopedEnv&) = delete;

  void Set(const char* value) {
    if (value != nullptr) {
      setenv(name_.c_str(), value, 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// A new folder $TMPDIR/<name>.XXXXXX (or under /tmp) for one test, removed
// with everything in it when it goes.
class KvScratchDir {
 public:
  explicit KvScratchDir(const char* name) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/" +
                       name + ".XXXXXX";
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~KvScratchDir() { Remove(path_); }
  KvScratchDir(const KvScratchDir&) = delete;
  KvScratchDir& operator=(const KvScratchDir&) = delete;

  const std::string& path() const { return path_; }  // empty when it could not be made
  // -> name inside the folder; inside one that cannot be made when there is
  // no folder, so nothing lands beside it.
  std::string operator/(const std::string& name) const {
    return (path_.empty() ? std::string(kNoScratch) : path_) + "/" + name;
  }
  static constexpr const char* kNoScratch = "/proc/kvprint-no-scratch";

  // Removes path and all below it, giving write permission back first (a
  // test may leave read-only files and folders). An empty path is no folder.
  static void Remove(const std::string& path) {
    if (path.empty()) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      ec.clear();
    }
    fs::remove_all(path, ec);
  }

 private:
  std::string path_;
};

// A private c:\Prnlog: <scratch>/Prnlog, named by KVPRINT_PRNLOG_DIR until
// it goes. made = false leaves the folder for the library (or the test) to
// make, as on a machine where the driver never ran. Should no scratch folder
// be had, the variable names a folder that cannot be made, so the library's
// files still never land in $HOME/.Prnlog.
class KvPrnlogDir {
 public:
  explicit KvPrnlogDir(const char* name, bool made = true)
      : root_(name), dir_(root_.path().empty() ? "" : root_ / "Prnlog"),
        env_("KVPRINT_PRNLOG_DIR", dir_.empty() ? KvScratchDir::kNoScratch : dir_.c_str()) {
    std::error_code ec;
    if (made && !dir_.empty()) std::filesystem::create_directory(dir_, ec);
  }

  const std::string& dir() const { return dir_; }  // empty when it could not be made
  const std::string& root() const { return root_.path(); }  // the scratch folder around it
  std::string operator/(const std::string& name) const { return dir_ + "/" + name; }

 private:
  KvScratchDir root_;
  std::string dir_;
  KvScopedEnv env_;
};
