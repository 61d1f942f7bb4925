/*
 * Carries calls between selective sync and the rest of the engine in both directions. One class
 * passes cloud_oper's requests on to the database, journal, dispatcher and preference store; the
 * other hands the database's calls back to cloud_oper. The engine's objects are looked up on each
 * call and not kept. The one pointer held, pref_, is borrowed and must outlive its links object.
 */
#include "engine/assembly/engine_selsync_links.h"

#include "common/dll_factory/locale_resources.h"
#include "engine/assembly/engine_pref_store.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/database/database_sync.h"
#include "engine/database/engine_constants.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/selsync/cloud_oper.h"

namespace engine {

// --- engine_selsync_links ---

DatabaseSync* engine_selsync_links::db() {
  return DatabaseSync::GetInstance();
}

comp_tree* engine_selsync_links::journal() {
  return comp_tree::GetInstance();
}

local_path engine_selsync_links::sync_root() {
  return sync_root_path();
}

void engine_selsync_links::take_legacy_lists(
    std::vector<std::u16string>* ignore_list,
    std::vector<std::u16string>* to_update_list) {
  pref_->take_legacy_lists(ignore_list, to_update_list);
}

void engine_selsync_links::clear_legacy_lists() {
  pref_->clear_legacy_lists();
}

void engine_selsync_links::forget_journal_paths(
    const std::vector<server_path>& paths) {
  comp_tree* tree = journal();
  std::vector<std::u16string> removed;
  for (const server_path& p : paths) {
    // Only paths that had a record and were deleted get their icons refreshed. Given /A and then
    // /A/b, deleting /A takes its subtree along, so /A/b has no record left and only /A is
    // reported.
    if (tree->has_entry(p) && tree->delete_subtree(p))
      removed.push_back(p.str());
  }
  if (!removed.empty())
    sync_dispatcher::GetInstance()->update_icon_states(std::move(removed));
}

void engine_selsync_links::update_icon_state(const file_journal_entry& entry,
                                             uint8_t bits) {
  sync_dispatcher::GetInstance()->update_icon_state(entry, bits);
}

void engine_selsync_links::report_sel_sync_used() {
  sync_dispatcher::GetInstance()->report_event_e1133();
}

std::u16string engine_selsync_links::locale_text(int32_t id) {
  dll_factory::locale_resources* r =
      dll_factory::locale_resources::GetInstance();
  // Missing locale resources give an empty text instead of a null dereference.
  return r ? r->LoadString(static_cast<uint32_t>(id)) : std::u16string();
}

// --- engine_selsync_db_links ---

void engine_selsync_db_links::take_pref_lists(selsync_object object) {
  // sel_sync and cloud_oper are one object here: it takes the lists once.
  if (object == selsync_object::cloud_oper)
    cloud_oper::GetInstance()->take_over_pref_lists();
}

void engine_selsync_db_links::commit_selective_sync_state() {
  cloud_oper::GetInstance()->apply_stored_selection();
}

void engine_selsync_db_links::apply_full_cloud(bool full_cloud) {
  cloud_oper::GetInstance()->set_full_cloud(full_cloud);
}

// The same instance that engine_selsync_links::journal returns, so both directions work on one
// tree.
comp_tree* engine_selsync_db_links::journal() {
  return comp_tree::GetInstance();
}

}  // namespace engine
