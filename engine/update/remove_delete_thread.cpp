/*
 * Walks the agent's folder map on a thread of its own, erasing entries flagged deleted but keeping
 * folders left empty. Finished or stopped early, a pass ends through end_pass, which gives the map
 * back to the sync thread.
 */
#include "engine/update/remove_delete_thread.h"

#include <chrono>
#include <thread>

#include "engine/update/update_agent.h"

namespace engine {

namespace {

constexpr uint32_t kVisitsPerRest = 10000;
constexpr uint8_t kDeleted = 2;

}  // namespace

remove_delete_thread::remove_delete_thread(update_agent* agent)
    : agent_(agent) {}

remove_delete_thread::~remove_delete_thread() {
  Stop();
}

void remove_delete_thread::Start() {
  // The last pass has cleared the busy flag but may not have returned yet.
  stop_and_wait();
  // Cleared only after the wait; sooner, it could withdraw a stop the old pass has yet to see.
  stop_requested = false;
  start();
}

void remove_delete_thread::Stop() {
  stop_requested = true;
  stop_and_wait();
}

void remove_delete_thread::run() {
  Run();
}

void remove_delete_thread::Run() {
  uint32_t visits = 0;
  for (auto& [id, folder] : agent_->folders) {
    if (stop_requested)
      break;
    auto& entries = folder.entry_map;
    for (auto it = entries.begin(); it != entries.end();) {
      if (stop_requested) {
        agent_->end_pass();
        return;
      }
      // Visits add up across folders. A stop during the rest still lets the current entry through:
      // of 15000 deleted entries, 10001 go.
      if (visits > kVisitsPerRest - 1) {
        if (rest)
          rest();
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        visits = 0;
      }
      if (it->second.first_flag == kDeleted)
        it = entries.erase(it);
      else
        ++it;
      ++visits;
    }
  }
  agent_->end_pass();
}

}  // namespace engine
