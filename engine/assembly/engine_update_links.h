// engine_update_links: the update agent's results handed to the sync
// dispatcher. The agent sends its pages through the update command's handler
// (update_agent_links does that); a complete result becomes the dispatcher's
// tree update, with the account's space figures as they stand.
//
// A failed update keeps the neutral answer (nothing happens; the agent's own
// retries have run out by then); docs/engine_assembly.md lists it.
//
// Thread-safety: the sync thread, as update_agent_links.
#pragma once

#include "engine/update/update_agent.h"

namespace engine {

class engine_update_links : public update_agent_links {
 public:
  void apply_update_result(update_agent* agent,
                           const uint64_t* second_value,
                           const std::vector<std::string>& texts,
                           update_folder_map& folders) override;
};

}  // namespace engine
