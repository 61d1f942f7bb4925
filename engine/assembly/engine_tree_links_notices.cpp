// The dispatcher's tree handling hands its notices to the dispatcher's own
// notice operations.
#include <vector>

#include "engine/assembly/assembly_dispatcher.h"
#include "engine/assembly/engine_tree_links.h"
#include "engine/dispatcher/sync_dispatcher.h"

namespace engine {

void engine_tree_links::notify_net_disk_status(int64_t total,
                                               int64_t used,
                                               int32_t flag) {
  // Any nonzero flag counts as set: 2 and -1 both arrive as true.
  dispatcher()->notify_net_disk_status_changed(total, used, flag != 0);
}

void engine_tree_links::refresh_entry_icons(
    const std::vector<file_journal_entry>& entries) {
  // An empty list ends here, without a call to the dispatcher.
  if (!entries.empty())
    dispatcher()->refresh_entry_icons(entries);
}

void engine_tree_links::notify_operation_items(
    const std::vector<file_journal_entry>& entries,
    uint32_t kind) {
  // Only the low 8 bits of the kind get through: 0x101 would arrive as 1.
  if (!entries.empty())
    dispatcher()->notify_operation_items(entries, static_cast<uint8_t>(kind));
}

void engine_tree_links::set_icon_state(const file_journal_entry& entry,
                                       uint32_t bits) {
  // The cast drops state bits above the eighth: 0x100 would arrive as 0, so a caller's bits must
  // lie within 0 to 255.
  dispatcher()->update_icon_state(entry, static_cast<uint8_t>(bits));
}

void engine_tree_links::show_path_notice(const local_path& path) {
  dispatcher()->show_path_notice(path.str());
}

}  // namespace engine
