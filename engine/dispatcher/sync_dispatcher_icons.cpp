#include "engine/database/file_journal_entry.h"
#include "engine/dispatcher/overlay_icon_state.h"
#include "engine/dispatcher/sync_dispatcher.h"

namespace engine {

void sync_dispatcher::update_icon_state(const file_journal_entry& entry,
                                        uint8_t excluded_bits) {
  if (entry.path.empty())
    return;
  const bool excluded =
      links().excluded_by_selective_sync(entry.path, overlay_is_dir(entry));
  links().queue_icon_state(entry.path,
                           overlay_icon_state(entry, excluded_bits, excluded));
}

}  // namespace engine
