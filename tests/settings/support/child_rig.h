// Runs a piece of a test in a child process of its own, as a second program
// on the same files would be, with a deadline: a child that hangs is killed
// and reported as such instead of hanging the test.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace child {

constexpr int kTimedOut = -1;

struct Child {
  pid_t pid = -1;
};

// body -> the running child, whose exit status is body's result. Call only
// while this process runs no other thread.
inline Child Start(const std::function<int()>& body) {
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

// -> the child's exit status (128 + signal), or kTimedOut when it had not
// ended after timeoutMs (it is killed then).
inline int Wait(Child* c, uint32_t timeoutMs) {
  if (c->pid < 0) return kTimedOut;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int st = 0;
    pid_t r = waitpid(c->pid, &st, WNOHANG);
    if (r == c->pid) {
      c->pid = -1;
      return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    if (std::chrono::steady_clock::now() > end) {
      kill(c->pid, SIGKILL);
      waitpid(c->pid, &st, 0);
      c->pid = -1;
      return kTimedOut;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Start and Wait in one -> Wait's result.
inline int Run(const std::function<int()>& body, uint32_t timeoutMs) {
  Child c = Start(body);
  return Wait(&c, timeoutMs);
}

}  // namespace child
