// Child processes for every test: the tools of this build (or any program)
// started with an environment and output files of their own, a piece of a
// test forked off as a second program on the same files would be, and one
// wait with a deadline, so a child that hangs is killed and reported instead
// of holding the suite. Also the probe for a private network namespace.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace proc {

// What Wait, Run and RunForked give for a child that never started or was
// killed at its deadline.
constexpr int kTimedOut = -1;

// -> the path of this test program ("" when /proc cannot tell).
inline std::string SelfPath() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return "";
  self[n] = '\0';
  return self;
}

// name -> the tool of this build: build/tests/<test> -> build/tools/<name>/<name>.
inline std::string ToolPath(const std::string& name) {
  std::string dir = SelfPath();
  if (dir.empty()) return name;
  dir.erase(dir.rfind('/'));
  return dir + "/../tools/" + name + "/" + name;
}

// -> the whole text of path ("" when it cannot be read).
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Child {
  pid_t pid = -1;
  int status = -1;  // exit status once ended; 128 + signal when killed
};

// This process's environment with the NAME=VALUE items of env set over it:
// an item replaces a value of the same name rather than following it, since
// a program sees only the first of two.
inline std::vector<std::string> ChildEnvironment(const std::vector<std::string>& env) {
  auto nameOf = [](const std::string& item) { return item.substr(0, item.find('=')); };
  std::vector<std::string> all;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const std::string& item : env) replaced = replaced || nameOf(item) == nameOf(*e);
    if (!replaced) all.push_back(*e);
  }
  all.insert(all.end(), env.begin(), env.end());
  return all;
}

// args[0] = the program (looked up on PATH when it names no folder); env =
// NAME=VALUE items for its environment; out, err = files for its stdout and
// stderr (err == out: both into one file, in the order written). Its stdin
// is /dev/null. -> the running child (pid -1 when it could not start).
inline Child Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& out, const std::string& err) {
  const std::vector<std::string> envs = ChildEnvironment(env);
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (err == out) {
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  Child c;
  if (args.empty() || posix_spawnp(&c.pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0)
    c.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return c;
}

// body -> a child process running it, whose exit status is body's result.
// Call only while this process runs no other thread.
inline Child Fork(const std::function<int()>& body) {
  std::fflush(nullptr);
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    int status = body();
    std::fflush(nullptr);
    _exit(status);
  }
  return c;
}

// -> the child's exit status (128 + signal), also left in c->status; or
// kTimedOut when it had not ended after timeoutMs (it is killed then).
inline int Wait(Child* c, uint32_t timeoutMs) {
  if (c->pid < 0) return kTimedOut;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int st = 0;
    pid_t r = waitpid(c->pid, &st, WNOHANG);
    if (r == c->pid) {
      c->status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      c->pid = -1;
      return c->status;
    }
    if (std::chrono::steady_clock::now() > end) {
      kill(c->pid, SIGKILL);
      waitpid(c->pid, &st, 0);
      c->pid = -1;
      c->status = 128 + SIGKILL;
      return kTimedOut;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Spawn and Wait in one -> Wait's result.
inline int Run(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& out, const std::string& err, uint32_t timeoutMs) {
  Child c = Spawn(args, env, out, err);
  return Wait(&c, timeoutMs);
}

// Fork and Wait in one -> Wait's result.
inline int RunForked(const std::function<int()>& body, uint32_t timeoutMs) {
  Child c = Fork(body);
  return Wait(&c, timeoutMs);
}

struct Output {
  int status = kTimedOut;  // as Run gives it
  std::string text;        // stdout and stderr together
};

// Runs args to the end as Run does, catching what it writes.
inline Output Capture(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      uint32_t timeoutMs) {
  const char* base = std::getenv("TMPDIR");
  std::string path = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                     "/kvprint-output.XXXXXX";
  Output o;
  int fd = mkstemp(path.data());
  if (fd < 0) return o;
  close(fd);
  o.status = Run(args, env, path, path, timeoutMs);
  o.text = ReadFile(path);
  unlink(path.c_str());
  return o;
}

// -> "" when this machine gives a private network namespace (unshare -rn),
// else what the probe said. Asked once per program.
inline std::string NetNamespaceProblem() {
  static const std::string problem = [] {
    Output probe = Capture({"unshare", "-rn", "true"}, {}, 10000);
    if (probe.status == 0) return std::string();
    if (probe.status == kTimedOut) return std::string("unshare -rn did not run or did not end");
    return "unshare -rn gave status " + std::to_string(probe.status) + ": " + probe.text;
  }();
  return problem;
}

// Runs this test program again inside a network namespace of its own
// (unshare -rn), with only the tests filter selects and env added -> its
// status and output, as Capture gives them.
inline Output RunSelfInNetNamespace(const std::string& filter, const std::vector<std::string>& env,
                                    uint32_t timeoutMs) {
  const std::string self = SelfPath();
  if (self.empty()) return Output{kTimedOut, "this program's path is unknown"};
  return Capture({"unshare", "-rn", self, "--gtest_filter=" + filter}, env, timeoutMs);
}

// -> true when the CI variable is set: a missing capability that CI
// machines have must fail there, not skip.
inline bool InCi() { return std::getenv("CI") != nullptr; }

}  // namespace proc

// Ends the calling test (or its SetUp) when the machine lacks a capability
// the test needs: a failure under CI, a skip saying why elsewhere.
#define KV_REQUIRE_CAPABILITY(have, why)                                   \
  do {                                                                     \
    if (!(have)) {                                                         \
      if (proc::InCi()) FAIL() << "CI machines must have this: " << why;   \
      GTEST_SKIP() << why;                                                 \
    }                                                                      \
  } while (0)

// The test needs a network namespace of its own (unshare -rn).
#define KV_REQUIRE_NET_NAMESPACE()                                                  \
  KV_REQUIRE_CAPABILITY(proc::NetNamespaceProblem().empty(),                        \
                        "this machine gives no private network namespace ("         \
                            << proc::NetNamespaceProblem() << ")")
