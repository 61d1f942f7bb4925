// engine_update_links: the update agent's results handed to the sync
// dispatcher. The agent sends its pages through the update command's handler
// (send_update_command, cancel_update_command); a complete result becomes
// the dispatcher's tree update, with the account's space figures as they
// stand.
//
// A failed update (the agent's retries have run out, or a fatal code) clears
// the dispatcher's request in flight, and the halt code halts the sync. A
// folder the dispatcher's queued request marks is left out of the result.
//
// Thread-safety: the sync thread, as update_agent_links.
#pragma once

#include "engine/update/update_agent.h"

namespace engine {

class engine_update_links : public update_agent_links {
 public:
  bool send_update(const std::string& login_text,
                   const std::vector<update_request_item>& items) override;
  void cancel_update() override;
  void apply_update_result(update_agent* agent,
                           const uint64_t* second_value,
                           const std::vector<std::string>& texts,
                           update_folder_map& folders) override;
  bool is_update_folder_skipped(uint64_t folder_id) override;
  void on_update_failed(int32_t code) override;
};

}  // namespace engine
