// Running the tools of this build as child processes: their paths beside the
// test executable, a spawn with its own environment and output files, and a
// wait with a deadline.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace proc {

// build/tests/<test> -> build/tools/<name>/<name>
inline std::string ToolPath(const std::string& name) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return name;
  self[n] = '\0';
  std::string dir(self);
  dir.erase(dir.rfind('/'));
  return dir + "/../tools/" + name + "/" + name;
}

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

// args[0] = program; env = NAME=VALUE items added to this environment.
inline Child Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& out, const std::string& err) {
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) envs.push_back(*e);
  for (const std::string& e : env) envs.push_back(e);
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Child c;
  if (posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return c;
}

// -> true when the child ended within timeoutMs (c->status set); else it is
// killed and false.
inline bool Wait(Child* c, uint32_t timeoutMs) {
  if (c->pid < 0) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int st = 0;
    pid_t r = waitpid(c->pid, &st, WNOHANG);
    if (r == c->pid) {
      c->status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      c->pid = -1;
      return true;
    }
    if (std::chrono::steady_clock::now() > end) {
      kill(c->pid, SIGKILL);
      waitpid(c->pid, &st, 0);
      c->pid = -1;
      c->status = 128 + SIGKILL;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Runs args to the end -> exit status (128 + signal; -1 not started or timed out).
inline int Run(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& out, const std::string& err, uint32_t timeoutMs) {
  Child c = Spawn(args, env, out, err);
  if (c.pid < 0) return -1;
  return Wait(&c, timeoutMs) ? c.status : -1;
}

}  // namespace proc
