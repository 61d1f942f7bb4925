/*
 * Works out the overlay state of a journal entry from its record and the selective-sync answer,
 * and queues states through the links singly or as a batch; an entry without a path or an empty
 * batch queues nothing.
 */
#include "engine/database/file_journal_entry.h"
#include "engine/dispatcher/overlay_icon_state.h"
#include "engine/dispatcher/sync_dispatcher.h"

namespace engine {

// On false the state is left untouched, so test the result before using it.
bool sync_dispatcher::icon_state_of(const file_journal_entry& entry,
                                    uint8_t excluded_bits,
                                    uint8_t* state) {
  if (entry.path.empty())
    return false;
  const bool excluded =
      links().excluded_by_selective_sync(entry.path, overlay_is_dir(entry));
  *state = overlay_icon_state(entry, excluded_bits, excluded);
  return true;
}

void sync_dispatcher::update_icon_state(const file_journal_entry& entry,
                                        uint8_t excluded_bits) {
  uint8_t state = 0;
  if (icon_state_of(entry, excluded_bits, &state))
    links().queue_icon_state(entry.path, state);
}

void sync_dispatcher::queue_icon_states(
    const std::vector<std::pair<server_path, uint8_t>>& states) {
  if (!states.empty())
    links().queue_icon_states(states);
}

}  // namespace engine
