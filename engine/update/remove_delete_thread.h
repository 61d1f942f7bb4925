// remove_delete_thread: the update agent's pruning pass. It erases from the
// agent's folder map every entry the server reported deleted (operation
// byte 2) and then ends the pass (update_agent::end_pass: the busy flag
// cleared, the sync thread told). It
// rests 1 ms after every 10000 entries visited so that a pass over a large
// tree leaves the processor to the other threads.
//
// Thread-safety: Start and Stop belong to the agent's thread (the sync
// thread); the pass owns the folder map while the agent's busy flag is set.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "common/utils/thread.h"

namespace engine {

class update_agent;

class remove_delete_thread : public thread {
 public:
  explicit remove_delete_thread(update_agent* agent);
  ~remove_delete_thread() override;

  void Start();
  // Asks the pass to stop and waits for its end (when ever started).
  void Stop();

  // Written by the agent's thread, read by the pass between entries.
  std::atomic<bool> stop_requested{false};
  // Runs on the pass's thread at every rest (tests count them); the
  // default sleeps 1 ms.
  std::function<void()> rest;

 protected:
  void run() override;
  void Run();

 private:
  update_agent* const agent_;
};

}  // namespace engine
