/*
 * Keeps the names passed to ShellStep while a ScopedShellTrace has a list in place. The list
 * pointer doubles as the on switch: when it is null, steps are dropped and the readers return
 * empty results. Every access takes g_lock.
 */
#include "client/common/shell_trace.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex g_lock;
std::vector<std::string>* g_steps = nullptr;  // guarded by g_lock

}  // namespace

void ShellStep(std::string_view name) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_steps)
    g_steps->emplace_back(name);
}

ScopedShellTrace::ScopedShellTrace() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_steps)
    g_steps = new std::vector<std::string>();
}

ScopedShellTrace::~ScopedShellTrace() {
  std::lock_guard<std::mutex> hold(g_lock);
  delete g_steps;
  g_steps = nullptr;
}

std::vector<std::string> ScopedShellTrace::steps() const {
  std::lock_guard<std::mutex> hold(g_lock);
  // Copied under the lock, so the caller can compare it while other threads add steps.
  return g_steps ? *g_steps : std::vector<std::string>();
}

int ScopedShellTrace::Count(std::string_view name) const {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_steps ? static_cast<int>(
                       std::count(g_steps->begin(), g_steps->end(), name))
                 : 0;
}

void ScopedShellTrace::Clear() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_steps)
    g_steps->clear();
}
