#include "engine/assembly/engine_tree_links.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/database/history_events.h"

namespace engine {

void engine_tree_links::record_history(
    const std::vector<file_journal_entry>& entries,
    int32_t operation) {
  set_history_event(entries, static_cast<uint8_t>(operation), nullptr);
}

// The commit has recorded the file in the journal before its upload is
// released, so the entry carries what reached the cloud: the record the
// commit wrote when the caller has it, else the one the journal holds.
void engine_tree_links::record_upload(const server_path& path,
                                      const file_journal_entry* record) {
  if (record && record->path.str() == path.str()) {
    set_history_event(*record, kHistoryUpload, false, std::u16string());
    return;
  }
  file_journal_entry entry;
  if (comp_tree::GetInstance()->get_entry(path, &entry))
    set_history_event(entry, kHistoryUpload, false, std::u16string());
}

}  // namespace engine
