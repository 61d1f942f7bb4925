#include "engine/selsync/selsync_links.h"

#include "engine/content_manager/comp_tree.h"
#include "engine/database/database_sync.h"
#include "engine/database/engine_constants.h"

namespace engine {

selsync_links::~selsync_links() = default;

DatabaseSync* selsync_links::db() {
  return DatabaseSync::GetInstance();
}

comp_tree* selsync_links::journal() {
  return comp_tree::GetInstance();
}

local_path selsync_links::sync_root() {
  return sync_root_path();
}

void selsync_links::take_legacy_lists(std::vector<std::u16string>*,
                                      std::vector<std::u16string>*) {}
void selsync_links::clear_legacy_lists() {}

bool selsync_links::request_redownload_tree(const server_path&, uint8_t) {
  return false;
}
void selsync_links::cancel_redownload_tree() {}

void selsync_links::forget_journal_paths(
    const std::vector<server_path>& paths) {
  comp_tree* tree = journal();
  if (!tree)
    return;
  for (const server_path& p : paths)
    tree->delete_subtree(p);
}

void selsync_links::update_icon_state(const file_journal_entry&, uint8_t) {}
void selsync_links::report_sel_sync_used() {}
void selsync_links::fire_sel_sync_list(const std::vector<sel_sync_item>&) {}
std::u16string selsync_links::locale_text(int32_t) {
  return {};
}

}  // namespace engine
