// advance_usbimport: the USB import's scan worker, a plain thread with a
// message loop named "advance_usbimport" on which the import's scan tasks
// run. Nothing of it exists until an import asks for a scan
// (get_advance_usbimport); the sync's stop ends it (Shutdown) and a later
// scan makes a new one.
//
// scan_worker_running is true between Start and Stop; the scan loops poll it
// to end early.
//
// Thread-safety: get_advance_usbimport and post_task from any thread;
// Start, Stop and Shutdown on the sync thread, never on the worker itself
// (Stop waits for the worker to end).
#pragma once

#include <atomic>

#include "platform/base/location.h"
#include "platform/base/task.h"
#include "platform/base/task_thread.h"

namespace engine {

class advance_usbimport : public platform::task_thread {
 public:
  advance_usbimport();
  ~advance_usbimport() override;

  // Starts the worker unless it runs already.
  void Start();
  // Queues `work` when the worker's loop runs; otherwise drops it (the
  // caller is not told).
  void PostTask(const platform::location& from, platform::closure work);
  // Clears scan_worker_running and ends the thread, waiting for it.
  void Stop();
  // Stop, then deletes the process-wide worker; the next
  // get_advance_usbimport makes a new one. Nothing when none exists.
  static void Shutdown();

  static bool scan_worker_running() { return running_.load(); }

 protected:
  // The device scanner lives on this thread and ends with it.
  void clean_up() override;

 private:
  static std::atomic<bool> running_;
};

// The process-wide worker, made on first use (not started); null only when
// it cannot be allocated, and the next call tries again.
advance_usbimport* get_advance_usbimport();

}  // namespace engine
