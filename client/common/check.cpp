/*
 * Turns a failed check into one line of text and sends it to the log, to a test's capture, or to
 * both. Report returns to the caller, while Fatal logs and stops the process. The enabled flag is
 * atomic and the capture list has a mutex, so checks can fail on several threads at once.
 */
#include "client/common/check.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/log/log.h"

namespace client_check {

namespace {

#ifdef NDEBUG
std::atomic<bool> g_enabled{false};
#else
std::atomic<bool> g_enabled{true};
#endif

std::mutex g_capture_lock;
std::vector<std::string>* g_capture = nullptr;  // guarded by g_capture_lock

// Condition "false" with message "Bad key" gives "Check failed: false. Bad key".
std::string Text(std::string_view condition, std::string_view message) {
  std::string text = "Check failed: ";
  text.append(condition);
  text.append(". ");
  text.append(message);
  return text;
}

}  // namespace

bool DebugChecksEnabled() {
  return g_enabled.load();
}

void SetDebugChecksEnabled(bool enabled) {
  g_enabled.store(enabled);
}

void Report(const char* file,
            int line,
            std::string_view condition,
            std::string_view message) {
  const std::string text = Text(condition, message);
  {
    std::lock_guard<std::mutex> hold(g_capture_lock);
    if (g_capture)
      g_capture->push_back(text);
  }
  if (g_enabled.load())
    platform::log_write(platform::log_level::error, file, line, text);
}

void Fatal(const char* file,
           int line,
           std::string_view condition,
           std::string_view message) {
  const std::string text = Text(condition, message);
  // Written whether or not debug checks are enabled.
  platform::log_write(platform::log_level::fatal, file, line, text);
  platform::fatal_stop(text);
}

ScopedCheckCapture::ScopedCheckCapture() {
  std::lock_guard<std::mutex> hold(g_capture_lock);
  if (!g_capture)
    g_capture = new std::vector<std::string>();
}

ScopedCheckCapture::~ScopedCheckCapture() {
  std::lock_guard<std::mutex> hold(g_capture_lock);
  delete g_capture;
  g_capture = nullptr;
}

// Returns a copy made under the lock, so the caller can walk it while other threads keep
// reporting.
std::vector<std::string> ScopedCheckCapture::lines() const {
  std::lock_guard<std::mutex> hold(g_capture_lock);
  return g_capture ? *g_capture : std::vector<std::string>();
}

// Counts lines, not occurrences: a line holding the fragment twice adds one.
int ScopedCheckCapture::Count(std::string_view fragment) const {
  std::lock_guard<std::mutex> hold(g_capture_lock);
  if (!g_capture)
    return 0;
  return static_cast<int>(std::count_if(
      g_capture->begin(), g_capture->end(), [&](const std::string& l) {
        return l.find(fragment) != std::string::npos;
      }));
}

// Empties the list but keeps it in place, so capturing goes on.
void ScopedCheckCapture::Clear() {
  std::lock_guard<std::mutex> hold(g_capture_lock);
  if (g_capture)
    g_capture->clear();
}

}  // namespace client_check
