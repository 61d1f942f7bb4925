// update_agent: fetches the server-side changes of a set of cloud folders
// page by page (cmd_plexa_update), gathers the pages into one folder map and
// hands the whole result to the sync dispatcher. Failed requests are retried
// after 30 s, growing by 30 s a failure up to 300 s; a fixed set of server
// codes abandons the update. After a first listing of more than one page the
// deletion thread prunes the entries the server reported deleted before the
// hand-over: the pass's end is posted to the sync thread, which hands the
// result over then; a 2000 ms poll of the busy flag stays behind it.
//
//   update_agent::GetInstance()->Start(login_text, items);   // sync thread
//
// Thread-safety: everything runs on the sync thread (its timers use that
// thread's loop), except the pruning pass, which runs on the deletion
// thread. While `busy` is set the sync thread's operations return at once
// and leave the folder map to that thread alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine_singleton.h"
#include "engine/protocol/cmd_plexa_update.h"
#include "engine/protocol/sync_command_links.h"
#include "engine/update/remove_delete_thread.h"
#include "platform/base/message_loop.h"
#include "platform/base/timer.h"

namespace engine {

// One folder asked for.
struct update_request_item {
  uint8_t skip = 0;  // the dispatcher's own copy of the item is consulted
  uint8_t flag = 0;
  uint32_t from_version = 0;
  uint32_t to_version = 0;  // from_version + 10000
  uint64_t folder_id = 0;
  std::u16string folder_name;
};

// One folder of the result: complete once reached_version equals
// latest_version. Entries by their name as the reply keys them.
struct update_folder_record {
  uint64_t folder_id = 0;
  uint32_t reached_version = 0;
  uint32_t latest_version = 0;
  uint8_t flag = 0;
  std::map<std::u16string, update_change> entry_map;
};

using update_folder_map = std::map<uint64_t, update_folder_record>;

class update_agent;

// What the agent sends and whom it reports to: the update command's handler
// and the sync dispatcher. Every member is pure: the engine's links
// (engine_update_links) send through the update command's handler
// (send_update_command, cancel_update_command below) and report to the
// dispatcher. Until links are set the agent uses its standalone object
// (update_agent.cpp), which sends through the handler too and reports to
// no one: no folder skipped, results and failures go nowhere.
class update_agent_links {
 public:
  virtual ~update_agent_links();
  virtual bool send_update(const std::string& login_text,
                           const std::vector<update_request_item>& items) = 0;
  virtual void cancel_update() = 0;
  virtual bool is_update_folder_skipped(uint64_t folder_id) = 0;
  virtual void apply_update_result(update_agent* agent,
                                   const uint64_t* second_value,
                                   const std::vector<std::string>& texts,
                                   update_folder_map& folders) = 0;
  virtual void on_update_failed(int32_t code) = 0;
};

// The update command's handler (cmd_plexa_update_handler): starts the
// update of `items` (false when it was not sent), and cancels the update in
// flight.
bool send_update_command(const std::string& login_text,
                         const std::vector<update_request_item>& items);
void cancel_update_command();

class update_agent final : public update_agent_results {
 public:
  static update_agent* GetInstance() {
    return engine_singleton<update_agent>::get();
  }

  // Null: the standalone links. Not owned.
  void set_links(update_agent_links* links);

  // Ignored while an update runs or a pass prunes.
  void Start(const std::string& login_text,
             std::vector<update_request_item> items);
  void OnUpdateResult(cmd_plexa_update_resp& reply);
  // kind 23 with the reply for a server refusal; 13 or 21 without one for a
  // failed request.
  void OnUpdateFailed(int32_t kind, cmd_plexa_update_resp* reply);
  void Stop();
  void StopTimers();
  void OnRetryTimer();
  void OnPrunePoll();

  // update_agent_results
  void on_update_success(cmd_plexa_update_resp& reply) override;
  void on_update_failed(int32_t code, cmd_plexa_update_resp* reply) override;

  bool is_busy() const { return busy.load(std::memory_order_acquire); }
  void clear_busy() { busy.store(false, std::memory_order_release); }
  // The deletion thread, at the end of its pass: clears `busy` and posts
  // the poll's work to the sync thread, so the hand-over follows the pass
  // at once instead of on the next 2000 ms tick (the tick stays, should
  // the post not get through).
  void end_pass();

  uint64_t first_value = 0;
  uint64_t second_value = 0;
  std::vector<std::string> texts;
  std::vector<update_request_item> items;
  std::string login_text;
  uint32_t pages = 0;
  uint32_t retry_delay_ms = 30000;
  bool running = false;
  bool full_listing = false;
  remove_delete_thread deletion_thread{this};
  platform::one_shot_timer retry_timer;
  platform::repeating_timer prune_poll_timer;
  uint64_t entries_received = 0;
  update_folder_map folders;
  // Set by the sync thread before a pass starts, cleared by the deletion
  // thread at its end.
  std::atomic<bool> busy{false};

 private:
  friend class engine_singleton<update_agent>;
  update_agent();
  ~update_agent();
  // The items' ranges moved on to what the folders of `page` reached, and
  // the next page asked for.
  void ask_next_page(const std::map<uint64_t, update_namespace>& page);

  void Reset();
  void hand_over();
  update_agent_links& links();

  update_agent_links* links_ = nullptr;
  // The sync thread's loop, taken when a pass starts (null without one);
  // the pass posts its end there. Set before the pass's thread starts.
  std::shared_ptr<platform::task_runner> pass_end_runner_;
  // Lets a posted end that outlives the agent do nothing.
  std::shared_ptr<update_agent*> alive_ = std::make_shared<update_agent*>(this);
};

}  // namespace engine
