/*
 * Keeps the frame thread's id in process-wide atomics.
 */
#include "host/frame_thread.h"

#include <atomic>
#include <thread>

namespace host {

namespace {
std::atomic<bool> g_known{false};
std::atomic<std::thread::id> g_frame_thread{};
}  // namespace

void record_frame_thread() {
  // The id goes in before the flag, so whoever sees the flag set also sees a recorded id.
  g_frame_thread.store(std::this_thread::get_id());
  g_known.store(true);
}

bool frame_thread_known() {
  return g_known.load();
}

bool is_other_than_frame_thread() {
  return g_known.load() && g_frame_thread.load() != std::this_thread::get_id();
}

}  // namespace host
