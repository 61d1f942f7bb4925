/*
 * Sends each line to the hook when one is set, otherwise prints and flushes it, all under one lock
 * so lines from different threads do not mix.
 */
#include "client/common/user_lines.h"

#include <cstdio>
#include <mutex>

namespace user_lines {

namespace {

std::mutex& SayLock() {
  static std::mutex lock;
  return lock;
}

std::function<void(const std::string&)>& SayHook() {  // SayLock()
  static std::function<void(const std::string&)> hook;
  return hook;
}

}  // namespace

void Say(const std::string& line) {
  std::lock_guard<std::mutex> hold(SayLock());
  if (SayHook()) {
    // Runs with the lock held, so the hook must not call back into this namespace.
    SayHook()(line);
    return;
  }
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

void SetSayForTesting(std::function<void(const std::string&)> take) {
  std::lock_guard<std::mutex> hold(SayLock());
  SayHook() = std::move(take);
}

}  // namespace user_lines
